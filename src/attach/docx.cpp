// Word documents (.docx): the body in order, written as HTML for the HTML
// converter. Headings come from the paragraph style's name or outline level
// (style ids are localised: "Heading1", "berschrift1", "1"), lists from the
// numbering part, footnotes, endnotes and comments follow the text. Hidden
// text (w:vanish, directly or through a style), deleted text and the
// fallback copies of drawings are left out; an image shows as its alt text.
// So is text nobody can see on the page: a set colour too close to the
// background under it (the run's shading or highlight, else the paragraph's,
// the table cell's or the page's, else white), or a size under 1.5 points.
#include "attach/office.h"

#include <QRegularExpression>
#include <QSet>

#include <algorithm>
#include <optional>
#include <vector>

namespace papyra::attach {
namespace {

bool on(BoundedXml& x) {
    const QStringView v = x.attr(QLatin1String("w:val"));
    return v.isEmpty() || !(v == QLatin1String("0") || v == QLatin1String("false") ||
                            v == QLatin1String("off") || v == QLatin1String("none"));
}

// A highlight colour's name (ST_HighlightColor).
std::optional<Rgb> highlight_colour(QStringView v) {
    static const std::pair<const char*, Rgb> names[] = {
        {"black", {0, 0, 0}},          {"blue", {0, 0, 255}},         {"cyan", {0, 255, 255}},
        {"green", {0, 255, 0}},        {"magenta", {255, 0, 255}},    {"red", {255, 0, 0}},
        {"yellow", {255, 255, 0}},     {"white", {255, 255, 255}},    {"darkBlue", {0, 0, 128}},
        {"darkCyan", {0, 128, 128}},   {"darkGreen", {0, 128, 0}},    {"darkMagenta", {128, 0, 128}},
        {"darkRed", {128, 0, 0}},      {"darkYellow", {128, 128, 0}}, {"darkGray", {128, 128, 128}},
        {"lightGray", {192, 192, 192}}};
    for (const auto& [name, rgb] : names)
        if (v == QLatin1String(name)) return rgb;
    return std::nullopt;
}

// The fill of a w:shd element; "auto" and "clear" fills are no background.
std::optional<Rgb> shading_of(BoundedXml& x) { return rgb_of_hex(x.attr(QLatin1String("w:fill"))); }

struct Style {
    QString based_on;
    int heading = 0;  // 1..9, 0 none
    bool hidden = false;
    bool bold = false, italic = false;
    std::optional<Rgb> colour;
    int half_points = 0;  // 0: not set
};

class Styles {
public:
    void read(Package& pkg, const QString& part) {
        BoundedXml x(pkg.part(part));
        QString id;
        bool in_rpr = false;
        while (x.next()) {
            if (x.start()) {
                const QStringView n = x.name();
                if (n == QLatin1String("style")) {
                    id = x.attr(QLatin1String("w:styleId")).toString();
                    styles_.insert(id, Style());
                } else if (id.isEmpty()) {
                    continue;
                } else if (n == QLatin1String("name")) {
                    static const QRegularExpression heading(QStringLiteral("^heading\\s*([1-9])$"),
                                                            QRegularExpression::CaseInsensitiveOption);
                    const QString name = x.attr(QLatin1String("w:val")).toString().trimmed();
                    if (const auto m = heading.match(name); m.hasMatch())
                        styles_[id].heading = m.captured(1).toInt();
                    else if (name.compare(QLatin1String("title"), Qt::CaseInsensitive) == 0)
                        styles_[id].heading = 1;
                } else if (n == QLatin1String("basedOn")) {
                    styles_[id].based_on = x.attr(QLatin1String("w:val")).toString();
                } else if (n == QLatin1String("outlineLvl")) {
                    const int lvl = x.attr(QLatin1String("w:val")).toInt();
                    if (lvl >= 0 && lvl < 9 && styles_[id].heading == 0) styles_[id].heading = lvl + 1;
                } else if (n == QLatin1String("rPr")) {
                    in_rpr = true;
                } else if (in_rpr && n == QLatin1String("vanish")) {
                    styles_[id].hidden = on(x);
                } else if (in_rpr && n == QLatin1String("b")) {
                    styles_[id].bold = on(x);
                } else if (in_rpr && n == QLatin1String("i")) {
                    styles_[id].italic = on(x);
                } else if (in_rpr && n == QLatin1String("color")) {
                    styles_[id].colour = rgb_of_hex(x.attr(QLatin1String("w:val")));
                } else if (in_rpr && n == QLatin1String("sz")) {
                    styles_[id].half_points = x.attr(QLatin1String("w:val")).toInt();
                }
            } else if (x.end()) {
                if (x.name() == QLatin1String("rPr")) in_rpr = false;
                else if (x.name() == QLatin1String("style")) id.clear();
            }
        }
    }
    // The style with what it inherits (a chain of at most 16, so a loop ends).
    Style resolved(const QString& id) const {
        Style out;
        bool heading_set = false, hidden_set = false;
        QString at = id;
        for (int i = 0; i < 16 && !at.isEmpty(); ++i) {
            const auto it = styles_.constFind(at);
            if (it == styles_.constEnd()) break;
            if (!heading_set && it->heading) out.heading = it->heading, heading_set = true;
            if (!hidden_set && it->hidden) out.hidden = true, hidden_set = true;
            out.bold = out.bold || it->bold;
            out.italic = out.italic || it->italic;
            if (!out.colour) out.colour = it->colour;
            if (out.half_points == 0) out.half_points = it->half_points;
            at = it->based_on;
        }
        return out;
    }

private:
    QHash<QString, Style> styles_;
};

// Which numbering ids and levels are ordered lists (the rest are bullets).
class Numbering {
public:
    void read(Package& pkg, const QString& part) {
        BoundedXml x(pkg.part(part));
        QString abstract, num;
        int level = -1;
        while (x.next()) {
            if (!x.start()) continue;
            const QStringView n = x.name();
            if (n == QLatin1String("abstractNum")) {
                abstract = x.attr(QLatin1String("w:abstractNumId")).toString();
                num.clear();
            } else if (n == QLatin1String("lvl")) {
                level = x.attr(QLatin1String("w:ilvl")).toInt();
            } else if (n == QLatin1String("numFmt") && !abstract.isEmpty() && num.isEmpty()) {
                const QStringView fmt = x.attr(QLatin1String("w:val"));
                if (fmt != QLatin1String("bullet") && fmt != QLatin1String("none"))
                    ordered_.insert(abstract + u':' + QString::number(level));
            } else if (n == QLatin1String("num")) {
                num = x.attr(QLatin1String("w:numId")).toString();
                abstract.clear();
            } else if (n == QLatin1String("abstractNumId") && !num.isEmpty()) {
                abstract_of_.insert(num, x.attr(QLatin1String("w:val")).toString());
                num.clear();
            }
        }
    }
    bool ordered(const QString& num, int level) const {
        return ordered_.contains(abstract_of_.value(num) + u':' + QString::number(level));
    }

private:
    QHash<QString, QString> abstract_of_;
    QSet<QString> ordered_;
};

// The plain text of each footnote, endnote or comment, by id.
struct Note {
    QString text, author;
};

QHash<QString, Note> read_notes(Package& pkg, const QString& part, const Styles& styles) {
    QHash<QString, Note> notes;
    BoundedXml x(pkg.part(part));
    QString id;
    bool hidden = false, in_run = false, any_paragraph = false;
    while (x.next()) {
        const QStringView n = x.name();
        if (x.start()) {
            if (n == QLatin1String("footnote") || n == QLatin1String("endnote") ||
                n == QLatin1String("comment")) {
                const QStringView type = x.attr(QLatin1String("w:type"));
                id = type.isEmpty() || type == QLatin1String("normal")
                         ? x.attr(QLatin1String("w:id")).toString()
                         : QString();
                if (!id.isEmpty()) notes[id].author = x.attr(QLatin1String("w:author")).toString();
                any_paragraph = false;
            } else if (id.isEmpty()) {
                continue;
            } else if (n == QLatin1String("p")) {
                if (any_paragraph) notes[id].text += u' ';
                any_paragraph = true;
            } else if (n == QLatin1String("r")) {
                in_run = true;
                hidden = false;
            } else if (in_run && n == QLatin1String("vanish")) {
                hidden = on(x);
            } else if (in_run && n == QLatin1String("rStyle")) {
                hidden = hidden || styles.resolved(x.attr(QLatin1String("w:val")).toString()).hidden;
            } else if (n == QLatin1String("t") && !hidden) {
                notes[id].text += x.element_text();
            } else if (n == QLatin1String("tab") && in_run) {
                notes[id].text += u' ';
            } else if (n == QLatin1String("del") || n == QLatin1String("Fallback")) {
                x.skip();
            }
        } else if (x.end() && n == QLatin1String("r")) {
            in_run = false;
        }
        if (notes.size() > 10000) break;
    }
    for (Note& note : notes) note.text = note.text.simplified();
    return notes;
}

class DocxReader {
public:
    explicit DocxReader(Package& pkg) : pkg_(pkg) {
        const QString main = QStringLiteral("word/document.xml");
        rels_ = pkg_.rels(main);
        QString styles_part = QStringLiteral("word/styles.xml"),
                numbering_part = QStringLiteral("word/numbering.xml");
        for (const Package::Rel& r : rels_) {
            if (r.external) continue;
            if (r.type == QLatin1String("styles")) styles_part = r.target;
            else if (r.type == QLatin1String("numbering")) numbering_part = r.target;
            else if (r.type == QLatin1String("footnotes")) footnotes_part_ = r.target;
            else if (r.type == QLatin1String("endnotes")) endnotes_part_ = r.target;
            else if (r.type == QLatin1String("comments")) comments_part_ = r.target;
        }
        styles_.read(pkg_, styles_part);
        numbering_.read(pkg_, numbering_part);
    }

    OfficeText read() {
        BoundedXml x(pkg_.part(QStringLiteral("word/document.xml")));
        walk(x);
        close_lists(0);
        notes_section();
        OfficeText text;
        text.cut = x.stopped() || out_.full();
        text.markdown = markdown_of(out_);
        return text;
    }

private:
    struct Paragraph {
        QString html;
        int heading = 0;
        int list_level = -1;
        QString num_id;
        bool hidden_style = false;
        bool bold = false, italic = false;
        std::optional<Rgb> colour, fill;  // the style's text colour, the paragraph's shading
        int half_points = 0;
    };

    void walk(BoundedXml& x) {
        while (!out_.full() && x.next()) {
            const QStringView n = x.name();
            if (x.start()) {
                start(x, n);
            } else if (x.end()) {
                finish(n);
            } else if (in_text_ && p_depth_ > 0 && !run_hidden()) {
                text_run(x.reader().text());
            }
        }
    }

    bool run_hidden() const { return run_vanish_ || para_.hidden_style || run_unseen(); }

    // Set in a colour no reader can tell from what lies under it, or too small.
    bool run_unseen() const {
        const int half_points = run_half_points_ ? run_half_points_ : para_.half_points;
        if (half_points > 0 && too_small_pt(half_points / 2.0)) return true;
        const std::optional<Rgb> colour = run_colour_ ? run_colour_ : para_.colour;
        if (!colour) return false;
        // Nearest first: a highlight lies over the run's shading.
        for (const std::optional<Rgb>* under :
             {&run_highlight_, &run_fill_, &para_.fill, &cell_fill_, &page_fill_})
            if (*under) return too_faint(*colour, **under);
        return too_faint(*colour, kWhite);
    }

    void reset_run() {
        run_bold_ = run_italic_ = run_vanish_ = false;
        run_colour_.reset();
        run_fill_.reset();
        run_highlight_.reset();
        run_half_points_ = 0;
    }

    void text_run(QStringView s) {
        const bool b = run_bold_ || para_.bold, i = run_italic_ || para_.italic;
        if (b) para_.html += QLatin1String("<b>");
        if (i) para_.html += QLatin1String("<i>");
        HtmlOut esc;
        esc.text(s);
        para_.html += esc.html();
        if (i) para_.html += QLatin1String("</i>");
        if (b) para_.html += QLatin1String("</b>");
    }

    void start(BoundedXml& x, QStringView n) {
        if (n == QLatin1String("Fallback") || n == QLatin1String("del") || n == QLatin1String("moveFrom") ||
            n == QLatin1String("sectPr") || n == QLatin1String("altChunk")) {
            // Deleted and moved-away text, the second copy of a drawing, and
            // content kept outside the document are no part of what it shows.
            x.skip();
        } else if (n == QLatin1String("p")) {
            if (++p_depth_ == 1) para_ = Paragraph();
            else para_.html += QLatin1String("<br>");  // a text box inside the paragraph
        } else if (n == QLatin1String("pPr")) {
            in_ppr_ = true;
        } else if (in_ppr_ && p_depth_ == 1) {
            paragraph_property(x, n);
        } else if (n == QLatin1String("r")) {
            reset_run();
            in_run_ = true;
        } else if (n == QLatin1String("rPr")) {
            in_rpr_ = in_run_;
        } else if (in_rpr_) {
            if (n == QLatin1String("b")) run_bold_ = on(x);
            else if (n == QLatin1String("i")) run_italic_ = on(x);
            else if (n == QLatin1String("vanish") || n == QLatin1String("specVanish")) run_vanish_ = on(x);
            else if (n == QLatin1String("color")) run_colour_ = rgb_of_hex(x.attr(QLatin1String("w:val")));
            else if (n == QLatin1String("sz")) run_half_points_ = x.attr(QLatin1String("w:val")).toInt();
            else if (n == QLatin1String("shd")) run_fill_ = shading_of(x);
            else if (n == QLatin1String("highlight"))
                run_highlight_ = highlight_colour(x.attr(QLatin1String("w:val")));
            else if (n == QLatin1String("rStyle")) {
                const Style s = styles_.resolved(x.attr(QLatin1String("w:val")).toString());
                run_vanish_ = run_vanish_ || s.hidden;
                run_bold_ = run_bold_ || s.bold;
                run_italic_ = run_italic_ || s.italic;
                // The run's own colour and size, read after its style, win.
                if (!run_colour_) run_colour_ = s.colour;
                if (run_half_points_ == 0) run_half_points_ = s.half_points;
            }
        } else if (n == QLatin1String("t")) {
            in_text_ = true;
        } else if (p_depth_ > 0 && !run_hidden()) {
            inline_element(x, n);
        } else if (n == QLatin1String("tbl")) {
            close_lists(0);
            out_.open("table");
            ++table_depth_;
        } else if (n == QLatin1String("tr") && table_depth_ > 0) {
            out_.open("tr");
        } else if (n == QLatin1String("background") && p_depth_ == 0 && table_depth_ == 0) {
            page_fill_ = rgb_of_hex(x.attr(QLatin1String("w:color")));
        } else if (n == QLatin1String("shd") && table_depth_ > 0 && p_depth_ == 0) {
            cell_fill_ = shading_of(x);  // the cell's (or the row's) shading
        } else if (n == QLatin1String("tc") && table_depth_ > 0) {
            cell_fill_.reset();
            out_.raw(u"<td");
            cell_tag_ = out_.html().size();  // where a span, read next, goes
            out_.raw(u">");
            cell_paragraphs_ = 0;
        } else if (n == QLatin1String("gridSpan") && table_depth_ > 0 && cell_tag_ > 0) {
            const int span = std::clamp(x.attr(QLatin1String("w:val")).toInt(), 1, 64);
            if (span > 1) out_.insert(cell_tag_, QStringLiteral(" colspan=\"%1\"").arg(span));
            cell_tag_ = 0;
        }
    }

    void paragraph_property(BoundedXml& x, QStringView n) {
        if (n == QLatin1String("pStyle")) {
            const Style s = styles_.resolved(x.attr(QLatin1String("w:val")).toString());
            para_.heading = s.heading;
            para_.hidden_style = s.hidden;
            para_.bold = s.bold && !s.heading;
            para_.italic = s.italic && !s.heading;
            para_.colour = s.colour;
            para_.half_points = s.half_points;
        } else if (n == QLatin1String("shd")) {
            para_.fill = shading_of(x);
        } else if (n == QLatin1String("outlineLvl")) {
            const int lvl = x.attr(QLatin1String("w:val")).toInt();
            if (lvl >= 0 && lvl < 9) para_.heading = lvl + 1;
        } else if (n == QLatin1String("ilvl")) {
            para_.list_level = std::clamp(x.attr(QLatin1String("w:val")).toInt(), 0, 8);
        } else if (n == QLatin1String("numId")) {
            para_.num_id = x.attr(QLatin1String("w:val")).toString();
            if (para_.list_level < 0) para_.list_level = 0;
            if (para_.num_id == QLatin1String("0")) para_.list_level = -1;  // numbering switched off
        } else if (n == QLatin1String("rPr")) {
            x.skip();  // the paragraph mark's own look (a hidden mark hides no text)
        }
    }

    void inline_element(BoundedXml& x, QStringView n) {
        if (n == QLatin1String("hyperlink")) {
            const Package::Rel rel = rels_.value(x.attr(QLatin1String("r:id")).toString());
            const bool linked = rel.external && !rel.target.isEmpty();
            if (linked) {
                HtmlOut a;
                a.link(rel.target);
                para_.html += a.html();
            }
            links_.push_back(linked);
        } else if (n == QLatin1String("tab") && in_run_) {
            para_.html += u' ';
        } else if ((n == QLatin1String("br") && x.attr(QLatin1String("w:type")) != QLatin1String("page")) ||
                   n == QLatin1String("cr") || n == QLatin1String("tbl")) {
            // A table inside a paragraph's text box: its text flows on, as after a break.
            para_.html += QLatin1String("<br>");
        } else if (n == QLatin1String("noBreakHyphen")) {
            para_.html += u'-';
        } else if (n == QLatin1String("docPr") || n == QLatin1String("shape") ||
                   n == QLatin1String("imagedata")) {
            QString alt = x.attr(QLatin1String("descr")).toString().simplified();
            if (alt.isEmpty()) alt = x.attr(QLatin1String("alt")).toString().simplified();
            if (alt.isEmpty() && n == QLatin1String("docPr"))
                alt = x.attr(QLatin1String("title")).toString().simplified();
            if (!alt.isEmpty()) image(alt);
        } else if (n == QLatin1String("footnoteReference") || n == QLatin1String("endnoteReference")) {
            const bool foot = n == QLatin1String("footnoteReference");
            const QString id = x.attr(QLatin1String("w:id")).toString();
            note_refs_.emplace_back(foot ? 0 : 1, id);
            para_.html += QStringLiteral("[^%1]").arg(note_refs_.size());
        } else if (n == QLatin1String("commentReference")) {
            comment_refs_ << x.attr(QLatin1String("w:id")).toString();
        }
    }

    void image(const QString& alt) {
        HtmlOut esc;
        esc.text(QStringLiteral("[Image: ") + alt + u']');
        para_.html += esc.html();
    }

    void finish(QStringView n) {
        if (n == QLatin1String("t")) {
            in_text_ = false;
        } else if (n == QLatin1String("r")) {
            // A run's look ends with it: a hidden run hides nothing after it.
            in_run_ = in_rpr_ = false;
            reset_run();
        } else if (n == QLatin1String("rPr")) {
            in_rpr_ = false;
        } else if (n == QLatin1String("pPr")) {
            in_ppr_ = false;
        } else if (n == QLatin1String("hyperlink") && p_depth_ > 0) {
            if (!links_.empty() && links_.back()) para_.html += QLatin1String("</a>");
            if (!links_.empty()) links_.pop_back();
        } else if (n == QLatin1String("p") && p_depth_ > 0) {
            if (--p_depth_ == 0) paragraph_done();
        } else if (n == QLatin1String("tc") && table_depth_ > 0) {
            out_.close("td");
        } else if (n == QLatin1String("tr") && table_depth_ > 0) {
            out_.close("tr");
        } else if (n == QLatin1String("tbl") && table_depth_ > 0) {
            out_.close("table");
            --table_depth_;
        }
    }

    void paragraph_done() {
        while (!links_.empty()) {
            if (links_.back()) para_.html += QLatin1String("</a>");
            links_.pop_back();
        }
        if (table_depth_ > 0) {
            // Paragraphs of one cell stay on one line, so the table stays a table.
            if (para_.html.isEmpty()) return;
            if (cell_paragraphs_++ > 0) out_.text(u" ");
            append_raw(para_.html);
            return;
        }
        // A numbered heading is a heading: its number is the list's, not the text's.
        if (para_.list_level >= 0 && !para_.num_id.isEmpty() && para_.heading == 0) {
            list_item();
            return;
        }
        close_lists(0);
        if (para_.html.isEmpty()) return;
        if (para_.heading > 0) {
            const int level = std::min(para_.heading, 6);
            const QString tag = QStringLiteral("h%1").arg(level);
            append_raw(QStringLiteral("<%1>%2</%1>").arg(tag, para_.html));
        } else {
            append_raw(QStringLiteral("<p>") + para_.html + QStringLiteral("</p>"));
        }
    }

    void list_item() {
        const int level = para_.list_level;
        const bool ordered = numbering_.ordered(para_.num_id, level);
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
        append_raw(para_.html);
    }

    void close_list() {
        if (item_open_.back()) out_.close("li");
        out_.close(lists_.back() ? "ol" : "ul");
        lists_.pop_back();
        item_open_.pop_back();
    }

    void close_lists(std::size_t keep) {
        while (lists_.size() > keep) close_list();
    }

    // Paragraphs are built of escaped text and the tags above.
    void append_raw(const QString& html) { out_.raw(html); }

    void notes_section() {
        if (!note_refs_.empty()) {
            const QHash<QString, Note> foot = read_notes(pkg_, footnotes_part_, styles_);
            const QHash<QString, Note> end = read_notes(pkg_, endnotes_part_, styles_);
            out_.open("h1");
            out_.text(u"Notes");
            out_.close("h1");
            for (std::size_t i = 0; i < note_refs_.size(); ++i) {
                const Note note = (note_refs_[i].first == 0 ? foot : end).value(note_refs_[i].second);
                out_.open("p");
                out_.text(QStringLiteral("[^%1]: ").arg(i + 1) + note.text);
                out_.close("p");
            }
        }
        if (!comment_refs_.isEmpty()) {
            const QHash<QString, Note> comments = read_notes(pkg_, comments_part_, styles_);
            out_.open("h1");
            out_.text(u"Comments");
            out_.close("h1");
            out_.open("ul");
            for (const QString& id : comment_refs_) {
                const Note c = comments.value(id);
                if (c.text.isEmpty()) continue;
                out_.open("li");
                if (!c.author.isEmpty()) {
                    out_.open("b");
                    out_.text(c.author.simplified() + u':');
                    out_.close("b");
                    out_.text(u" ");
                }
                out_.text(c.text);
                out_.close("li");
            }
            out_.close("ul");
        }
    }

    Package& pkg_;
    QHash<QString, Package::Rel> rels_;
    Styles styles_;
    Numbering numbering_;
    QString footnotes_part_ = QStringLiteral("word/footnotes.xml");
    QString endnotes_part_ = QStringLiteral("word/endnotes.xml");
    QString comments_part_ = QStringLiteral("word/comments.xml");
    HtmlOut out_;
    Paragraph para_;
    int p_depth_ = 0, table_depth_ = 0, cell_paragraphs_ = 0;
    qsizetype cell_tag_ = 0;
    bool in_ppr_ = false, in_run_ = false, in_rpr_ = false, in_text_ = false;
    bool run_bold_ = false, run_italic_ = false, run_vanish_ = false;
    std::optional<Rgb> run_colour_, run_fill_, run_highlight_, cell_fill_, page_fill_;
    int run_half_points_ = 0;
    std::vector<bool> links_;
    std::vector<bool> lists_, item_open_;
    std::vector<std::pair<int, QString>> note_refs_;
    QStringList comment_refs_;
};

QString pages_of(Package& pkg) {
    BoundedXml x(pkg.part(QStringLiteral("docProps/app.xml")));
    while (x.next())
        if (x.start() && x.name() == QLatin1String("Pages")) {
            bool ok = false;
            const int pages = x.element_text().trimmed().toInt(&ok);
            return ok && pages > 0 ? count_of(pages, "page", "pages") : QString();
        }
    return {};
}

}  // namespace

OfficeText read_docx(Package& pkg) {
    DocxReader reader(pkg);
    OfficeText text = reader.read();
    text.count = pages_of(pkg);
    return text;
}

}  // namespace papyra::attach
