#include "attach/docx_walker.h"

#include <algorithm>

namespace papyra::attach::word {
namespace {

bool is(QStringView n, const char* name) { return n == QLatin1String(name); }

// Content no reader of the document sees: deleted and moved-away text, the
// second copy of a drawing, and the old properties of tracked changes.
bool skipped(QStringView n) {
    static const char* const names[] = {
        "Fallback",   "del",        "moveFrom",     "rPrChange",       "pPrChange", "tblPrChange",
        "tcPrChange", "trPrChange", "sectPrChange", "numberingChange", "instrText", "delInstrText"};
    for (const char* name : names)
        if (n == QLatin1String(name)) return true;
    return false;
}

bool is_vml(BoundedXml& x) {
    return x.reader().namespaceUri() == QLatin1String("urn:schemas-microsoft-com:vml") ||
           x.reader().qualifiedName().startsWith(QLatin1String("v:"));
}

// A CSS length of VML in EMU; nothing when it is not one.
std::optional<double> vml_length(QStringView v) {
    v = v.trimmed();
    static const std::pair<const char*, double> units[] = {
        {"pt", 12700.0}, {"in", 914400.0}, {"cm", 360000.0}, {"mm", 36000.0}, {"px", 9525.0}, {"emu", 1.0}};
    double factor = 9525.0;  // a bare number is in pixels
    for (const auto& [unit, f] : units)
        if (v.endsWith(QLatin1String(unit))) {
            v.chop(qsizetype(qstrlen(unit)));
            factor = f;
            break;
        }
    bool ok = false;
    const double n = v.toDouble(&ok);
    if (!ok) return std::nullopt;
    return n * factor;
}

// VML's relative origin names as DrawingML's.
QString vml_origin(QStringView v, bool horizontal) {
    if (v == QLatin1String("page")) return QStringLiteral("page");
    if (v == QLatin1String("left-margin-area") || v == QLatin1String("top-margin-area"))
        return horizontal ? QStringLiteral("leftMargin") : QStringLiteral("topMargin");
    if (v == QLatin1String("right-margin-area")) return QStringLiteral("rightMargin");
    if (v == QLatin1String("bottom-margin-area")) return QStringLiteral("bottomMargin");
    if (v == QLatin1String("text") || v == QLatin1String("line") || v == QLatin1String("char"))
        return horizontal ? QStringLiteral("column") : QStringLiteral("paragraph");
    return QStringLiteral("margin");
}

}  // namespace

Walker::Walker(DocumentContext& doc, const QString& part, HtmlOut& out, Mode mode, Pieces* pieces)
    : doc_(doc), part_(part), out_(out), mode_(mode), pieces_(pieces), rels_(doc.pkg.rels(part)) {}

bool Walker::walk() {
    const QByteArray bytes = doc_.pkg.part(part_);
    if (bytes.isEmpty()) return true;  // an absent part holds nothing to miss
    BoundedXml x(bytes, doc_.pkg.budget());
    while (!out_.full() && x.next()) {
        if (x.start()) start(x);
        else if (x.end()) finish(x);
        else if (in_text_ && !paras_.empty() && run_ && !run_hidden()) text(x.reader().text());
    }
    // A part cut short keeps what was read of it: the open paragraphs,
    // cells and tables are closed as if their ends had come.
    run_.reset();
    in_text_ = false;
    ppr_depth_ = rpr_depth_ = 0;
    while (!paras_.empty()) paragraph_done();
    while (!layers_.empty()) {
        const Layer l = layers_.back();
        layers_.pop_back();
        if (l.flow) continue;
        if (l.kind == Layer::Kind::Cell) {
            out_.close("td");
        } else if (l.kind == Layer::Kind::Table) {
            out_.close("table");
            --table_depth_;
        }
    }
    close_lists();
    emit_pending_chunks();
    return !x.stopped() && !out_.full();
}

const RunProps& Walker::effective() {
    if (!run_->effective) {
        RunProps e = doc_.formats.run_base(paras_.empty() ? QString() : paras_.back().style, run_->style);
        e.take(run_->direct);
        run_->effective = e;
    }
    return *run_->effective;
}

std::optional<Rgb> Walker::background() {
    std::vector<Paint> layers;
    if (run_) {
        const RunProps& e = effective();
        if (e.highlight) layers.push_back(*e.highlight);
        if (e.shading) layers.push_back(*e.shading);
    }
    if (!paras_.empty()) {
        const Para& p = paras_.back();
        if (p.shading) layers.push_back(*p.shading);
        else if (const auto s = doc_.formats.paragraph_shading(p.style)) layers.push_back(*s);
    }
    for (auto it = layers_.rbegin(); it != layers_.rend(); ++it) layers.push_back(it->paint);
    layers.push_back(doc_.formats.page());
    return background_of(layers);
}

bool Walker::run_hidden() {
    if (!run_) return false;
    const RunProps& e = effective();
    if (e.vanish.value_or(false)) return true;
    // Word's size when nothing sets one is 10 points; a narrow character
    // width makes the letters as unreadable as a small size does.
    double points = e.half_points.value_or(20) / 2;
    if (e.width && *e.width < 100) points *= *e.width / 100;
    if (too_small_pt(points)) return true;
    if (!e.colour || e.colour->automatic) return false;  // "auto" is chosen to show
    return unseen_colour(e.colour->rgb, 1, background());
}

bool Walker::shape_hidden(const Shape& s) const {
    if (s.hidden || s.zero) return true;
    if (!s.anchor) return false;
    const double cx = std::max(0.0, s.cx), cy = std::max(0.0, s.cy);
    if (s.simple_pos) return doc_.page.off(true, u"page", s.x, cx) || doc_.page.off(false, u"page", s.y, cy);
    return (s.pos_h && doc_.page.off(true, s.from_h, s.x, cx)) ||
           (s.pos_v && doc_.page.off(false, s.from_v, s.y, cy));
}

void Walker::start(BoundedXml& x) {
    const QStringView n = x.name();
    if (skipped(n)) {
        x.skip();
        return;
    }
    if (is(n, "sectPr")) {
        section(x);
        return;
    }
    if (mode_ == Mode::Notes && x.depth() == 2) {
        const int kind = is(n, "footnote") ? 0 : is(n, "endnote") ? 1 : is(n, "comment") ? 2 : -1;
        const QStringView type = x.attr(QLatin1String("w:type"));
        if (kind < 0 || !(type.isEmpty() || type == QLatin1String("normal")) || notes_.size() >= 10000) {
            x.skip();  // separators and the like are the page's furniture, not notes
            return;
        }
        note_ = {kind, x.attr(QLatin1String("w:id")).toString()};
        notes_[note_].author = x.attr(QLatin1String("w:author")).toString();
        in_note_ = true;
        return;
    }
    if (mode_ == Mode::Notes && !in_note_) return;
    if (is(n, "altChunk")) {
        alt_chunk(x.attr(QLatin1String("r:id")).toString());
        x.skip();
        return;
    }
    if (ppr_depth_) {
        paragraph_property(x, n);
        return;
    }
    if (rpr_depth_) {
        if (x.depth() == rpr_depth_ + 1) {
            if (is(n, "rStyle")) run_->style = x.attr(QLatin1String("w:val")).toString();
            else doc_.formats.run_property(x, run_->direct);
            run_->effective.reset();
        }
        return;
    }
    if (is(n, "background") && paras_.empty() && table_depth_ == 0) {
        const auto& f = doc_.formats;
        std::optional<Rgb> c = f.theme_colour(x.attr(QLatin1String("w:themeColor")),
                                              x.attr(QLatin1String("w:themeTint")),
                                              x.attr(QLatin1String("w:themeShade")));
        if (!c) c = rgb_of_hex(x.attr(QLatin1String("w:color")));
        bool picture = false;  // a fill of its own (picture, gradient): unknown
        const int level = x.depth();
        while (x.next())
            if (x.end() && x.depth() < level) break;
            else if (x.start() && (is(x.name(), "fill") || is(x.name(), "background"))) picture = true;
        doc_.formats.set_page_background(picture || !c ? Paint::unknown() : Paint::solid(*c));
        return;
    }
    if (is(n, "p")) {
        paras_.emplace_back();
        return;
    }
    if (is(n, "pPr") && !paras_.empty()) {
        ppr_depth_ = x.depth();
        return;
    }
    if (is(n, "r")) {
        run_.emplace();
        return;
    }
    if (is(n, "rPr") && run_) {
        rpr_depth_ = x.depth();
        return;
    }
    if (is(n, "t")) {
        in_text_ = true;
        return;
    }
    if (is(n, "tbl")) {
        // A table inside a paragraph (a text box's) or a note flows on as text.
        const bool flow = !paras_.empty() || mode_ == Mode::Notes;
        layers_.push_back({Layer::Kind::Table, Paint(), flow, x.depth()});
        if (!flow) {
            close_lists();
            out_.open("table");
            ++table_depth_;
        } else if (!paras_.empty()) {
            paras_.back().html += QLatin1String("<br>");
        }
        return;
    }
    Layer* top = layers_.empty() ? nullptr : &layers_.back();
    if (top && top->kind == Layer::Kind::Table) {
        if (is(n, "tblStyle")) {
            // The style's shading lies under cells without their own.
            if (doc_.formats.table_style_shades(x.attr(QLatin1String("w:val")).toString()))
                top->paint = Paint::unknown();
            return;
        }
        if (is(n, "shd") && paras_.empty()) {
            const Paint p = doc_.formats.shading(x);
            if (!p.none()) top->paint = p;
            return;
        }
        if (is(n, "tr")) {
            if (!top->flow) out_.open("tr");
            return;
        }
        if (is(n, "tc")) {
            const bool flow = top->flow;
            layers_.push_back({Layer::Kind::Cell, Paint(), flow, x.depth()});
            if (!flow) {
                out_.raw(u"<td");
                cell_tag_ = out_.html().size();  // where a span, read next, goes
                out_.raw(u">");
                cell_paragraphs_ = 0;
            }
            return;
        }
    } else if (top && top->kind == Layer::Kind::Cell && paras_.empty()) {
        if (is(n, "shd")) {
            top->paint = doc_.formats.shading(x);  // the cell's own
            return;
        }
        if (is(n, "gridSpan") && !top->flow && cell_tag_ > 0) {
            const int span = std::clamp(x.attr(QLatin1String("w:val")).toInt(), 1, 64);
            if (span > 1) out_.insert(cell_tag_, QStringLiteral(" colspan=\"%1\"").arg(span));
            cell_tag_ = 0;
            return;
        }
    }
    if (paras_.empty()) return;
    if (run_hidden()) {
        // Nothing a hidden run holds can be seen: its drawings and breaks neither.
        if (is(n, "drawing") || is(n, "pict") || is(n, "object")) x.skip();
        return;
    }
    drawing_element(x, n);
}

void Walker::drawing_element(BoundedXml& x, QStringView n) {
    if ((is(n, "shape") || is(n, "rect") || is(n, "roundrect") || is(n, "oval")) && is_vml(x)) {
        vml_shape(x);
    } else if (is(n, "inline") || is(n, "anchor")) {
        Shape s;
        s.anchor = is(n, "anchor");
        s.hidden = on_value(x.attr(QLatin1String("hidden"))) && !x.attr(QLatin1String("hidden")).isEmpty();
        s.simple_pos = on_value(x.attr(QLatin1String("simplePos"))) &&
                       !x.attr(QLatin1String("simplePos")).isEmpty();
        s.depth = x.depth();
        shapes_.push_back(s);
    } else if (!shapes_.empty()) {
        shape_element(x, n);
    } else {
        inline_element(x, n);
    }
}

void Walker::shape_element(BoundedXml& x, QStringView n) {
    if (is(n, "simplePos") && shapes_.back().simple_pos) {
        shapes_.back().x = x.attr(QLatin1String("x")).toDouble();
        shapes_.back().y = x.attr(QLatin1String("y")).toDouble();
    } else if (is(n, "positionH") || is(n, "positionV")) {
        const bool h = is(n, "positionH");
        Shape& s = shapes_.back();
        (h ? s.from_h : s.from_v) = x.attr(QLatin1String("relativeFrom")).toString();
        const int level = x.depth();
        while (x.next()) {
            if (x.end() && x.depth() < level) break;
            if (x.start() && is(x.name(), "posOffset")) {
                bool ok = false;
                const double v = x.element_text().trimmed().toDouble(&ok);
                if (ok) (h ? s.x : s.y) = v, (h ? s.pos_h : s.pos_v) = true;
            }
        }
    } else if (is(n, "extent") && x.depth() == shapes_.back().depth + 1) {
        Shape& s = shapes_.back();
        s.cx = x.attr(QLatin1String("cx")).toDouble();
        s.cy = x.attr(QLatin1String("cy")).toDouble();
        s.zero = s.cx <= 0 || s.cy <= 0;
    } else if (is(n, "docPr") || is(n, "cNvPr")) {
        Shape& s = shapes_.back();
        if (!x.attr(QLatin1String("hidden")).isEmpty() && on_value(x.attr(QLatin1String("hidden"))))
            s.hidden = true;
        if (is(n, "docPr") && !shape_hidden(s)) {
            QString alt = x.attr(QLatin1String("descr")).toString().simplified();
            if (alt.isEmpty()) alt = x.attr(QLatin1String("title")).toString().simplified();
            if (!alt.isEmpty()) image(alt);
        }
    } else if (is(n, "graphic") && shape_hidden(shapes_.back())) {
        x.skip();  // a drawing nobody sees: its text boxes neither
    } else if (is(n, "spPr") || is(n, "style")) {
        Shape& s = shapes_.back();
        const int level = x.depth();
        const bool style = is(n, "style");
        while (x.next()) {
            if (x.end() && x.depth() < level) break;
            if (!x.start() || x.depth() != level + 1) continue;
            if (!style && is_fill_element(x.name())) {
                s.fill = read_fill(x, doc_.formats.theme(), doc_.formats.colour_map());
                s.fill_set = true;
            } else if (style && is(x.name(), "fillRef") && !s.fill_set) {
                const int index = x.attr(QLatin1String("idx")).toInt();
                std::optional<Rgb> colour;
                const int ref = x.depth();
                while (x.next()) {
                    if (x.end() && x.depth() < ref) break;
                    if (x.start() && is_colour_element(x.name()))
                        if (const auto c = read_colour(x, doc_.formats.theme(), doc_.formats.colour_map()))
                            colour = c->rgb;
                }
                s.fill = doc_.formats.theme().fill_style(index, colour);
            }
        }
    } else if (is(n, "fill") && is_vml(x)) {
        Shape& s = shapes_.back();
        const QStringView type = x.attr(QLatin1String("type"));
        const QStringView shown = x.attr(QLatin1String("on"));
        const bool off = shown == QLatin1String("f") || shown == QLatin1String("false") ||
                         x.attr(QLatin1String("opacity")) == QLatin1String("0");
        if (!type.isEmpty() && type != QLatin1String("solid") && !off) s.fill = Paint::unknown();
        else if (off) s.fill = Paint();
        else if (const auto c = rgb_of_hex(x.attr(QLatin1String("color")).mid(1))) s.fill = Paint::solid(*c);
    } else if (is(n, "txbxContent")) {
        const Shape& s = shapes_.back();
        const Paint page = doc_.formats.page().none() ? Paint::solid(kWhite) : doc_.formats.page();
        // A text box floats over the page: what lies under its paragraph is not under it.
        layers_.push_back({Layer::Kind::Box, s.fill.none() ? page : s.fill, true, x.depth()});
    } else if (is(n, "imagedata")) {
        const QString alt = x.attr(QLatin1String("o:title")).toString().simplified();
        if (!alt.isEmpty() && !shape_hidden(shapes_.back())) image(alt);
    } else {
        inline_element(x, n);
    }
}

void Walker::vml_shape(BoundedXml& x) {
    Shape s;
    s.depth = x.depth();
    s.fill = Paint::solid(kWhite);  // VML fills with white unless it says otherwise
    const QStringView filled = x.attr(QLatin1String("filled"));
    if (filled == QLatin1String("f") || filled == QLatin1String("false")) s.fill = Paint();
    else if (const auto c = rgb_of_hex(x.attr(QLatin1String("fillcolor")).mid(1))) s.fill = Paint::solid(*c);
    bool absolute = false;
    std::optional<double> left, top;
    QString from_h = QStringLiteral("column"), from_v = QStringLiteral("paragraph");
    for (const QStringView decl : x.attr(QLatin1String("style")).split(u';')) {
        const qsizetype colon = decl.indexOf(u':');
        if (colon < 0) continue;
        const QStringView key = decl.left(colon).trimmed(), value = decl.mid(colon + 1).trimmed();
        if (key == QLatin1String("position")) absolute = value == QLatin1String("absolute");
        else if (key == QLatin1String("visibility")) s.hidden = value == QLatin1String("hidden");
        else if (key == QLatin1String("display")) s.hidden = s.hidden || value == QLatin1String("none");
        else if (key == QLatin1String("margin-left") || key == QLatin1String("left"))
            left = vml_length(value);
        else if (key == QLatin1String("margin-top") || key == QLatin1String("top")) top = vml_length(value);
        else if (key == QLatin1String("width")) s.cx = vml_length(value).value_or(-1);
        else if (key == QLatin1String("height")) s.cy = vml_length(value).value_or(-1);
        else if (key == QLatin1String("mso-position-horizontal-relative")) from_h = vml_origin(value, true);
        else if (key == QLatin1String("mso-position-vertical-relative")) from_v = vml_origin(value, false);
    }
    s.zero = (s.cx == 0 || s.cy == 0);
    if (absolute) {
        s.anchor = true;
        s.from_h = from_h, s.from_v = from_v;
        if (left) s.x = *left, s.pos_h = true;
        if (top) s.y = *top, s.pos_v = true;
    }
    if (shape_hidden(s)) {
        x.skip();
        return;
    }
    const QString alt = x.attr(QLatin1String("alt")).toString().simplified();
    if (!alt.isEmpty()) image(alt);
    shapes_.push_back(s);
}

void Walker::paragraph_property(BoundedXml& x, QStringView n) {
    Para& p = paras_.back();
    const bool direct = x.depth() == ppr_depth_ + 1;
    if (is(n, "rPr")) {
        x.skip();  // the paragraph mark's own look (a hidden mark hides no text)
    } else if (is(n, "pStyle") && direct) {
        p.style = x.attr(QLatin1String("w:val")).toString();
    } else if (is(n, "shd") && direct) {
        p.shading = doc_.formats.shading(x);
    } else if (is(n, "outlineLvl") && direct) {
        const int lvl = x.attr(QLatin1String("w:val")).toInt();
        if (lvl >= 0 && lvl < 9) p.heading = lvl + 1;
    } else if (is(n, "ilvl")) {
        p.list_level = std::clamp(x.attr(QLatin1String("w:val")).toInt(), 0, 8);
    } else if (is(n, "numId")) {
        p.num_id = x.attr(QLatin1String("w:val")).toString();
        if (p.list_level < 0) p.list_level = 0;
        if (p.num_id == QLatin1String("0")) p.list_level = -1;  // numbering switched off
    }
}

void Walker::inline_element(BoundedXml& x, QStringView n) {
    Para& p = paras_.back();
    if (is(n, "hyperlink")) {
        const Package::Rel rel = rels_.value(x.attr(QLatin1String("r:id")).toString());
        const bool linked = rel.external && !rel.target.isEmpty();
        if (linked) {
            HtmlOut a;
            a.link(rel.target);
            p.html += a.html();
        }
        p.links.push_back(linked);
    } else if (!run_) {
        return;
    } else if (is(n, "tab")) {
        p.html += u' ';
    } else if ((is(n, "br") && x.attr(QLatin1String("w:type")) != QLatin1String("page")) || is(n, "cr")) {
        p.html += QLatin1String("<br>");
    } else if (is(n, "noBreakHyphen")) {
        p.html += u'-';
    } else if ((is(n, "footnoteReference") || is(n, "endnoteReference")) && mode_ != Mode::Notes) {
        const std::pair<int, QString> key{is(n, "footnoteReference") ? 0 : 1,
                                          x.attr(QLatin1String("w:id")).toString()};
        auto it = doc_.note_numbers.find(key);
        if (it == doc_.note_numbers.end()) {
            if (doc_.notes_in_order.size() >= 10000) return;
            doc_.notes_in_order.push_back(key);
            it = doc_.note_numbers.emplace(key, int(doc_.notes_in_order.size())).first;
        }
        p.html += QStringLiteral("[^%1]").arg(it->second);
    } else if (is(n, "commentReference") && mode_ != Mode::Notes) {
        const QString id = x.attr(QLatin1String("w:id")).toString();
        if (!doc_.comments_seen.contains(id) && doc_.comment_ids.size() < 10000) {
            doc_.comments_seen.insert(id);
            doc_.comment_ids << id;
        }
    }
}

void Walker::image(const QString& alt) {
    if (paras_.empty()) return;
    HtmlOut esc;
    esc.text(QStringLiteral("[Image: ") + alt + u']');
    paras_.back().html += esc.html();
}

void Walker::text(QStringView s) {
    Para& p = paras_.back();
    const RunProps& e = effective();
    // A heading's style makes it bold already: only the run's own emphasis shows.
    const int heading = heading_of(p);
    const bool b = heading > 0 ? run_->direct.bold.value_or(false) : e.bold.value_or(false);
    const bool i = heading > 0 ? run_->direct.italic.value_or(false) : e.italic.value_or(false);
    if (b) p.html += QLatin1String("<b>");
    if (i) p.html += QLatin1String("<i>");
    HtmlOut esc;
    esc.text(s);
    p.html += esc.html();
    if (i) p.html += QLatin1String("</i>");
    if (b) p.html += QLatin1String("</b>");
}

void Walker::finish(BoundedXml& x) {
    const QStringView n = x.name();
    if (ppr_depth_ && x.depth() < ppr_depth_) ppr_depth_ = 0;
    if (rpr_depth_ && x.depth() < rpr_depth_) rpr_depth_ = 0;
    if (!shapes_.empty() && x.depth() < shapes_.back().depth) shapes_.pop_back();
    if (is(n, "t")) {
        in_text_ = false;
    } else if (is(n, "r")) {
        run_.reset();  // a run's look ends with it: a hidden run hides nothing after it
        in_text_ = false;
    } else if (is(n, "hyperlink") && !paras_.empty()) {
        std::vector<bool>& links = paras_.back().links;
        if (!links.empty() && links.back()) paras_.back().html += QLatin1String("</a>");
        if (!links.empty()) links.pop_back();
    } else if (is(n, "p") && !paras_.empty()) {
        paragraph_done();
    } else if (is(n, "tr") && !layers_.empty() && layers_.back().kind == Layer::Kind::Table &&
               !layers_.back().flow) {
        out_.close("tr");
    } else if (mode_ == Mode::Notes && x.depth() == 1 && in_note_) {
        in_note_ = false;
    }
    // The table, cell or text box whose element ended.
    while (!layers_.empty() && x.depth() < layers_.back().depth) {
        const Layer l = layers_.back();
        layers_.pop_back();
        if (l.flow) continue;
        if (l.kind == Layer::Kind::Cell) {
            out_.close("td");
        } else if (l.kind == Layer::Kind::Table) {
            out_.close("table");
            --table_depth_;
            if (table_depth_ == 0) emit_pending_chunks();
        }
    }
}

int Walker::heading_of(Para& p) const {
    if (p.heading >= 0) return p.heading;
    if (p.style_heading < 0) p.style_heading = doc_.formats.heading(p.style);
    return p.style_heading;
}

void Walker::paragraph_done() {
    Para p = std::move(paras_.back());
    paras_.pop_back();
    while (!p.links.empty()) {
        if (p.links.back()) p.html += QLatin1String("</a>");
        p.links.pop_back();
    }
    if (!paras_.empty()) {
        // A paragraph of a text box: its text flows into the one that holds it.
        if (!p.html.isEmpty()) paras_.back().html += QLatin1String("<br>") + p.html;
        return;
    }
    if (mode_ == Mode::Notes) {
        if (!in_note_ || p.html.isEmpty()) return;
        QString& html = notes_[note_].html;
        if (!html.isEmpty()) html += u' ';
        if (html.size() < kOfficeMaxChars) html += p.html;
        return;
    }
    if (table_depth_ > 0) {
        // Paragraphs of one cell stay on one line, so the table stays a table.
        if (p.html.isEmpty()) return;
        if (cell_paragraphs_++ > 0) out_.text(u" ");
        out_.raw(p.html);
        return;
    }
    const int heading = heading_of(p);
    // A numbered heading is a heading: its number is the list's, not the text's.
    if (p.list_level >= 0 && !p.num_id.isEmpty() && heading == 0) {
        list_item(p);
        return;
    }
    close_lists();
    if (p.html.isEmpty()) return;
    if (heading > 0) {
        const QString tag = QStringLiteral("h%1").arg(std::min(heading, 6));
        out_.raw(QStringLiteral("<%1>%2</%1>").arg(tag, p.html));
    } else {
        out_.raw(QStringLiteral("<p>") + p.html + QStringLiteral("</p>"));
    }
    emit_pending_chunks();
}

void Walker::list_item(Para& p) {
    const int level = p.list_level;
    const bool ordered = doc_.numbering.ordered(p.num_id, level);
    while (int(lists_.size()) > level + 1) close_list();
    if (int(lists_.size()) == level + 1 && lists_.back() != ordered) close_list();
    while (int(lists_.size()) < level + 1) {
        // A level opened without the ones above it still nests under an item.
        if (!lists_.empty() && !item_open_.back()) {
            out_.open("li");
            item_open_.back() = true;
        }
        lists_.push_back(ordered);
        item_open_.push_back(false);
        out_.open(ordered ? "ol" : "ul");
    }
    if (item_open_.back()) out_.close("li");
    out_.open("li");
    item_open_.back() = true;
    out_.raw(p.html);
}

void Walker::close_list() {
    if (item_open_.back()) out_.close("li");
    out_.close(lists_.back() ? "ol" : "ul");
    lists_.pop_back();
    item_open_.pop_back();
}

void Walker::close_lists() {
    while (!lists_.empty()) close_list();
}

void Walker::section(BoundedXml& x) {
    struct Ref {
        QString type, id;
    };
    std::vector<Ref> refs;
    bool title_page = false;
    const int level = x.depth();
    while (x.next()) {
        if (x.end() && x.depth() < level) break;
        if (!x.start()) continue;
        const QStringView n = x.name();
        if (is(n, "headerReference") || is(n, "footerReference")) {
            if (refs.size() < 64)
                refs.push_back(
                    {x.attr(QLatin1String("w:type")).toString(), x.attr(QLatin1String("r:id")).toString()});
        } else if (is(n, "titlePg")) {
            title_page = on_value(x.attr(QLatin1String("w:val")));
        } else if (skipped(n)) {
            x.skip();
        }
    }
    if (mode_ != Mode::Body || doc_.chunk_depth > 0) return;
    for (const Ref& r : refs) {
        // A first-page or even-page header shows only where the document uses one.
        if (r.type == QLatin1String("first") && !title_page) continue;
        if (r.type == QLatin1String("even") && !doc_.formats.even_and_odd_headers()) continue;
        const Package::Rel rel = rels_.value(r.id);
        if (rel.external || rel.target.isEmpty() || doc_.header_parts.contains(rel.target)) continue;
        if (doc_.header_parts.size() < 64) doc_.header_parts << rel.target;
    }
}

void Walker::flush_pieces() {
    if (!pieces_ || out_.html().isEmpty()) return;
    pieces_->pieces.push_back({false, out_.html()});
    out_ = HtmlOut(doc_.pkg.budget());
}

void Walker::emit_pending_chunks() {
    if (table_depth_ > 0 || !paras_.empty() || pending_chunks_.empty() || !pieces_) return;
    close_lists();
    flush_pieces();
    for (Pieces::Piece& p : pending_chunks_) pieces_->pieces.push_back(std::move(p));
    pending_chunks_.clear();
}

}  // namespace papyra::attach::word
