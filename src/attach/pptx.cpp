// PowerPoint presentations (.pptx): the slides in presentation order (the
// slide list, not the part names), each under a heading with its title, then
// its text frames, tables, images' alt text and charts' titles, then its
// speaker notes. Hidden slides are left out, and so is what nobody sees on a
// slide: hidden shapes, shapes wholly off the slide, the alt text of
// pictures of no size, text without fill, text under 1.5 points once the
// frame's autofit scale is applied, and text whose colour (with its alpha)
// cannot be told from what lies under it: its table cell's or shape's solid
// fill, else the slide's background (its own, its layout's or its master's).
// A picture, gradient or pattern fill is unknown and its text is shown, so
// white text on a dark shape stays.
#include "attach/pptx_look.h"

#include <algorithm>
#include <cmath>
#include <vector>

namespace papyra::attach {
namespace {

using slides::Designs;
using slides::TextLook;

bool is(QStringView n, const char* name) { return n == QLatin1String(name); }

// start() pushes a Shape for each element named here and finish() pops it by depth, so a name
// added to this list gets its own place on the stack, with its own fill, look and hidden state.
bool is_shape(QStringView n) {
    return is(n, "sp") || is(n, "pic") || is(n, "cxnSp") || is(n, "graphicFrame") || is(n, "grpSp");
}

// Positions and sizes stay in the units the part gives them. read_pptx takes the slide's size in
// the same units, so the two can be compared directly.
struct Box {
    double x = 0, y = 0, cx = 0, cy = 0;
};

// A group's mapping of its children's coordinates onto the slide.
struct Transform {
    double ox = 0, oy = 0, sx = 1, sy = 1;  // slide = o + s * child
    Box map(const Box& b) const { return {ox + sx * b.x, oy + sy * b.y, sx * b.cx, sy * b.cy}; }
};

// What the slide walker collects before it knows what lies under the text.
struct Run {
    // `html` is already escaped and may begin with a link's opening tag, which paragraph_html
    // closes. `plain` is the same text untouched, for the slide's title. A break leaves both
    // empty.
    QString html, plain;
    bool br = false;
    TextLook look;
    std::optional<Rgb> highlight;
    bool bold = false, italic = false, link = false;
};
struct Para {
    std::vector<Run> runs;
    bool bullet = false;
    int level = 0;
};
// One open shape on the walker's stack. `depth` is taken at the start tag; the reader reports a
// smaller depth once that element has ended, which is how finish() knows when to pop it. `hidden`
// also counts for everything nested inside, while `zero` drops no more than the alt text.
struct Shape {
    int depth = 0;
    bool group = false, picture = false, hidden = false, zero = false;
    bool placeholder = false, title = false, notes_body = false;
    QString ph_type, ph_idx, alt;
    Paint fill;
    bool fill_set = false, group_fill = false;
    TextLook font;  // the shape style's font reference
    slides::Levels levels;
    double scale = 1;     // normAutofit fontScale
    Transform transform;  // a group's, for its children
};
// A cell's properties, its fill among them, follow its text in the part, so the paragraphs wait
// here and are judged when the cell ends.
struct Cell {
    int depth = 0;
    Paint fill;
    bool fill_set = false;
    std::vector<Para> paras;
};


// The drawing text of one slide or notes part, written as HTML.
class SlideText {
public:
    // `pkg` and `designs` are held by reference and must outlive this object, and inherited_
    // points into what `designs` keeps. A slide names a layout; a notes part names its notes
    // master, which goes through the same for_layout as if it were a layout.
    SlideText(Package& pkg, Designs& designs, const QString& part, Box slide)
        : pkg_(pkg),
          designs_(designs),
          part_(part),
          rels_(pkg.rels(part)),
          slide_(slide),
          body_(pkg.budget()) {
        inherited_ = designs_.for_layout(QString());  // a slide without a layout inherits nothing
        for (const Package::Rel& r : rels_)
            if (!r.external &&
                (r.type == QLatin1String("slideLayout") || r.type == QLatin1String("notesMaster")))
                inherited_ = designs_.for_layout(r.target);
    }

    // Walks the part; `notes` keeps only the notes' body placeholder, on white.
    void read(bool notes) {
        notes_ = notes;
        if (notes) inherited_.background = Paint::solid(kWhite);
        // One forward pass: start() records state, text goes to the open run, finish() writes what
        // is complete. Several branches of start() read on to the end of their element, so
        // finish() never sees those end tags. Call read() once per object, as nothing resets the
        // state between passes.
        BoundedXml x(pkg_.part(part_), pkg_.budget());
        while (!body_.full() && x.next()) {
            if (x.start()) start(x);
            else if (x.end()) finish(x);
            else if (in_t_ && run_)
                run_->html += escaped(x.reader().text()), run_->plain += x.reader().text();
        }
        if (x.stopped() || body_.full()) cut_ = true;  // a slide past the output cap is cut too
        // Office parts may not carry a document type declaration, so all that was gathered from
        // one that does is dropped, the title included.
        if (x.has_dtd()) body_ = HtmlOut(), title_.clear();
    }

    bool hidden() const { return hidden_; }
    bool cut() const { return cut_; }
    const QString& title() const { return title_; }
    const HtmlOut& body() const { return body_; }
    bool empty() const { return body_.html().isEmpty(); }

private:
    static QString escaped(QStringView s) {
        HtmlOut e;
        e.text(s);
        return e.html();
    }
    bool keep() const { return !notes_ || (!shapes_.empty() && shapes_.back().notes_body); }
    // The whole stack is searched because hiding a group hides what is in it: a picture with no
    // mark of its own inside a hidden group is suppressed too.
    bool suppressed() const {
        return std::any_of(shapes_.begin(), shapes_.end(), [](const Shape& s) { return s.hidden; });
    }
    Shape* shape() { return shapes_.empty() ? nullptr : &shapes_.back(); }
    // The innermost group's mapping already has those of the groups around it worked in (see
    // shape_properties), so the search ends at the first group. Outside groups the mapping changes
    // nothing.
    Transform transform() const {
        for (auto it = shapes_.rbegin(); it != shapes_.rend(); ++it)
            if (it->group) return it->transform;
        return Transform();
    }

    void start(BoundedXml& x) {
        const QStringView n = x.name();
        if (is(n, "sld")) {
            hidden_ = x.attr(QLatin1String("show")) == QLatin1String("0");
        } else if (is(n, "Fallback")) {
            // Alternate content holds the same thing twice, as a choice and as a fallback for
            // older readers; reading both would repeat the text.
            x.skip();
        } else if (is(n, "bg") && shapes_.empty()) {
            // The slide's own background.
            const Paint p = slides::read_background(x, *inherited_.theme, inherited_.map);
            // Notes keep the white set in read(). The element is read through all the same, so
            // that the walk goes on after it.
            if (!notes_) inherited_.background = p;
        } else if (is(n, "overrideClrMapping")) {
            ColourMap map;
            for (const char* key : {"bg1", "tx1", "bg2", "tx2"})
                if (const QString v = x.attr(QLatin1String(key)).toString(); !v.isEmpty())
                    map.set(QLatin1String(key), v);
            inherited_.map = map;
        } else if (is_shape(n)) {
            Shape s;
            s.depth = x.depth();
            s.group = is(n, "grpSp");
            s.picture = is(n, "pic");
            // A group begins with its parent's mapping, so one that gives no child coordinates
            // still places its children correctly.
            s.transform = transform();
            shapes_.push_back(s);
        } else if (shapes_.empty()) {
            // The branches below use shapes_.back(), so whatever lies outside a shape has to stop
            // here.
            return;
        } else if (is(n, "cNvPr") && x.depth() == shapes_.back().depth + 2) {
            // The shape's own cNvPr sits two levels down, inside the wrapper for its non-visual
            // properties; the depth test keeps any deeper one from replacing the description.
            Shape& s = shapes_.back();
            const QStringView h = x.attr(QLatin1String("hidden"));
            if (h == QLatin1String("1") || h == QLatin1String("true")) s.hidden = true;
            // Shapes carry their names here too: only a description counts.
            s.alt = x.attr(QLatin1String("descr")).toString().simplified();
        } else if (is(n, "ph")) {
            Shape& s = shapes_.back();
            s.placeholder = true;
            s.ph_type = x.attr(QLatin1String("type")).toString();
            s.ph_idx = x.attr(QLatin1String("idx")).toString();
            s.title = s.ph_type == QLatin1String("title") || s.ph_type == QLatin1String("ctrTitle");
            s.notes_body = s.ph_type == QLatin1String("body");
        } else if ((is(n, "spPr") || is(n, "grpSpPr") || is(n, "xfrm")) &&
                   x.depth() == shapes_.back().depth + 1) {
            shape_properties(x, is(n, "xfrm"));
        } else if (is(n, "style") && x.depth() == shapes_.back().depth + 1) {
            shape_style(x);
        } else if (is(n, "bodyPr")) {
            bool ok = false;
            const int level = x.depth();
            while (x.next()) {
                if (x.end() && x.depth() < level) break;
                if (x.start() && is(x.name(), "normAutofit")) {
                    // The scale is in thousandths of a percent: 62500 gives 0.625, so 18 point
                    // text counts as 11.25. A missing or unreadable value leaves the scale at 1.
                    const double scale = x.attr(QLatin1String("fontScale")).toDouble(&ok);
                    if (ok && scale >= 0) shapes_.back().scale = scale / 100000;
                }
            }
        } else if (is(n, "lstStyle")) {
            shapes_.back().levels = slides::read_levels(x, *inherited_.theme, inherited_.map);
        } else if (is(n, "chart") && keep() && !suppressed()) {
            chart(rels_.value(x.attr(QLatin1String("r:id")).toString()));
        } else if (is(n, "tbl") && keep()) {
            // keep() is asked here and not again for rows and cells: a table that is not kept
            // leaves table_depth_ at 0, and they test that.
            table_styled_ = false;
            body_.open("table");
            ++table_depth_;
        } else if (is(n, "tableStyleId") && table_depth_ > 0) {
            table_styled_ = true;  // its cells' fills come from a style not read here
        } else if (is(n, "tr") && table_depth_ > 0) {
            body_.open("tr");
        } else if (is(n, "tc") && table_depth_ > 0) {
            // In a styled table the fill starts as unknown, not as none, since none would have the
            // text judged against the slide's background. A fill named in tcPr replaces it.
            cells_.push_back({x.depth(), table_styled_ ? Paint::unknown() : Paint(), false, {}});
        } else if (is(n, "tcPr") && !cells_.empty()) {
            const int level = x.depth();
            while (x.next()) {
                if (x.end() && x.depth() < level) break;
                // Only direct children count: the cell's border lines hold fills of their own one
                // level deeper.
                if (x.start() && x.depth() == level + 1 && is_fill_element(x.name())) {
                    cells_.back().fill = read_fill(x, *inherited_.theme, inherited_.map);
                    cells_.back().fill_set = true;
                }
            }
        } else if (is(n, "p")) {
            para_ = Para();
            in_para_ = true;
        } else if (is(n, "pPr") && in_para_) {
            // The attribute counts from 0, and a missing one gives 0. The clamp matters because
            // seen() uses the level as an index without checking it.
            para_.level = std::clamp(x.attr(QLatin1String("lvl")).toInt(), 0, 8);
        } else if ((is(n, "buChar") || is(n, "buAutoNum")) && in_para_) {
            para_.bullet = true;
        } else if ((is(n, "r") || is(n, "fld")) && in_para_) {
            // A field, such as the slide number, is read like a run, with the text last stored in
            // it.
            run_.emplace();
        } else if (is(n, "rPr") && run_) {
            run_properties(x);
        } else if (is(n, "t") && run_) {
            in_t_ = true;
        } else if (is(n, "br") && in_para_) {
            Run br;
            br.br = true;
            para_.runs.push_back(br);
        }
    }

    void shape_properties(BoundedXml& x, bool xfrm_only) {
        Shape& s = shapes_.back();
        // For a group, the innermost group on the stack is the shape itself, still holding the
        // parent's mapping that start() copied. It must be taken before s.transform is replaced
        // below.
        const Transform outer = transform();
        Box off, ch;
        bool have_off = false, have_ch = false;
        double rot = 0;
        const int level = x.depth();
        const auto read_xfrm = [&] {
            rot = x.attr(QLatin1String("rot")).toDouble();
            const int d = x.depth();
            while (x.next()) {
                if (x.end() && x.depth() < d) break;
                if (!x.start()) continue;
                const QStringView e = x.name();
                if (is(e, "off"))
                    off.x = x.attr(QLatin1String("x")).toDouble(),
                    off.y = x.attr(QLatin1String("y")).toDouble(), have_off = true;
                else if (is(e, "ext"))
                    off.cx = x.attr(QLatin1String("cx")).toDouble(),
                    off.cy = x.attr(QLatin1String("cy")).toDouble();
                else if (is(e, "chOff"))
                    ch.x = x.attr(QLatin1String("x")).toDouble(),
                    ch.y = x.attr(QLatin1String("y")).toDouble(), have_ch = true;
                else if (is(e, "chExt"))
                    ch.cx = x.attr(QLatin1String("cx")).toDouble(),
                    ch.cy = x.attr(QLatin1String("cy")).toDouble();
            }
        };
        // A graphic frame has its xfrm as a direct child; other shapes keep it inside their
        // properties. There only direct children are looked at, so an outline's fill, one level
        // deeper, is not taken for the shape's.
        if (xfrm_only) {
            read_xfrm();
        } else {
            while (x.next()) {
                if (x.end() && x.depth() < level) break;
                if (!x.start() || x.depth() != level + 1) continue;
                if (is(x.name(), "xfrm")) {
                    read_xfrm();
                } else if (is(x.name(), "grpFill")) {
                    s.group_fill = true;
                    x.skip();
                } else if (is_fill_element(x.name())) {
                    s.fill = read_fill(x, *inherited_.theme, inherited_.map);
                    s.fill_set = true;
                }
            }
        }
        if (!have_off) return;  // a placeholder placed by its layout
        Box on_slide = outer.map(off);
        if (rot != 0) {
            // Turned about its centre: the circle around it bounds where it can be.
            const double r = std::hypot(on_slide.cx, on_slide.cy) / 2;
            // A shape 300 wide and 400 high has a half diagonal of 250, so it is tested as a 500
            // by 500 box about the same centre. That can keep a shape that is just off the slide
            // but never drops one that reaches onto it.
            const double cx = on_slide.x + on_slide.cx / 2, cy = on_slide.y + on_slide.cy / 2;
            on_slide = {cx - r, cy - r, 2 * r, 2 * r};
        }
        // The size as written is tested, not on_slide: a turned picture 0 wide and 400 high has a
        // 400 by 400 box there.
        if (s.picture && (off.cx <= 0 || off.cy <= 0)) s.zero = true;
        // Touching an edge is not enough to be seen: on a slide 12192000 wide, a shape starting at
        // 12192000 is hidden and one starting at 12191999 is not. Notes are exempt, since slide_
        // is the size of the slides.
        if (!notes_ && (on_slide.x >= slide_.cx || on_slide.y >= slide_.cy || on_slide.x + on_slide.cx <= 0 ||
                        on_slide.y + on_slide.cy <= 0))
            s.hidden = true;
        if (s.group && have_ch) {
            // With the group at 1000 and 2000 wide, and its child space starting at 500 and 1000
            // wide, the factor is 2 and the offset 1000 - 500 * 2 = 0, so a child at 500 lands on
            // 1000, the group's edge. An empty child extent gives a factor of 1 instead of a
            // division by zero.
            const double sx = ch.cx > 0 ? off.cx / ch.cx : 1, sy = ch.cy > 0 ? off.cy / ch.cy : 1;
            const Transform mine{off.x - ch.x * sx, off.y - ch.y * sy, sx, sy};
            // The child goes through this group first, then the outer one. With an inner offset 10
            // and factor 3 and an outer offset 100 and factor 2, the result is offset 120 and
            // factor 6: a child at 5 lands on 150 either way.
            s.transform = {outer.ox + outer.sx * mine.ox, outer.oy + outer.sy * mine.oy, outer.sx * sx,
                           outer.sy * sy};
        }
    }

    void shape_style(BoundedXml& x) {
        Shape& s = shapes_.back();
        const int level = x.depth();
        while (x.next()) {
            if (x.end() && x.depth() < level) break;
            if (!x.start() || x.depth() != level + 1) continue;
            const bool fill = is(x.name(), "fillRef"), font = is(x.name(), "fontRef");
            if (!fill && !font) continue;
            const int index = x.attr(QLatin1String("idx")).toInt();
            std::optional<DrawingColour> colour;
            const int ref = x.depth();
            while (x.next()) {
                if (x.end() && x.depth() < ref) break;
                if (x.start() && is_colour_element(x.name()))
                    colour = read_colour(x, *inherited_.theme, inherited_.map);
            }
            // The style only fills in: spPr comes earlier in the shape, so a fill named there is
            // already set and wins.
            if (fill && !s.fill_set)
                s.fill = inherited_.theme->fill_style(
                    index, colour ? std::optional<Rgb>(colour->rgb) : std::nullopt);
            if (font && colour) s.font.colour = colour;
        }
    }

    void run_properties(BoundedXml& x) {
        Run& r = *run_;
        const QStringView b = x.attr(QLatin1String("b")), i = x.attr(QLatin1String("i"));
        r.bold = b == QLatin1String("1") || b == QLatin1String("true");
        r.italic = i == QLatin1String("1") || i == QLatin1String("true");
        bool ok = false;
        const double sz = x.attr(QLatin1String("sz")).toDouble(&ok);
        // Sizes are in hundredths of a point, so 1800 is 18. Without a usable value the size stays
        // unset and seen() takes it from the styles below.
        if (ok && sz >= 0) r.look.points = sz / 100;
        bool outlined = false;
        const int level = x.depth();
        while (x.next()) {
            if (x.end() && x.depth() < level) break;
            if (!x.start()) continue;
            const QStringView n = x.name();
            if (x.depth() == level + 1 && is_fill_element(n)) {
                slides::read_text_fill(x, *inherited_.theme, inherited_.map, r.look);
            } else if (is(n, "ln")) {
                // An outline with a fill of its own draws the letters even when they are not filled.
                const int d = x.depth();
                while (x.next()) {
                    if (x.end() && x.depth() < d) break;
                    if (x.start() && x.depth() == d + 1 && is_fill_element(x.name()))
                        outlined = read_fill(x, *inherited_.theme, inherited_.map).kind != Paint::Kind::None;
                }
            } else if (is(n, "highlight")) {
                const int d = x.depth();
                while (x.next()) {
                    if (x.end() && x.depth() < d) break;
                    if (x.start() && is_colour_element(x.name()))
                        if (const auto c = read_colour(x, *inherited_.theme, inherited_.map))
                            r.highlight = c->rgb;
                }
            } else if (is(n, "hlinkClick")) {
                // A run's properties come before its text, so the opening tag lands in front of
                // it. A jump inside the presentation is not external, and its text stays without a
                // link.
                const Package::Rel rel = rels_.value(x.attr(QLatin1String("r:id")).toString());
                if (rel.external && !rel.target.isEmpty()) {
                    HtmlOut a;
                    a.link(rel.target);
                    r.html += a.html();
                    r.link = true;
                }
            }
        }
        // Unfilled letters with a drawn outline can still be seen. Marking the fill unknown makes
        // seen() show them without comparing colours, though the size test still applies.
        if (outlined && r.look.no_fill) r.look.no_fill = false, r.look.unknown = true;
    }

    // The look of a run with all it inherits, and whether anyone can see it.
    bool seen(const Run& r, int level, const Cell* cell) {
        if (r.br) return true;
        const Shape* s = shapes_.empty() ? nullptr : &shapes_.back();
        // The order of these calls is the order of precedence, as under() fills in only what is
        // still unset: the run, the shape's list style, then the layout and master for a
        // placeholder, or the style's font and the master's other text for the rest.
        TextLook look = r.look;
        if (s) {
            look.under(s->levels[std::size_t(level)]);
            if (s->placeholder) {
                look.under(designs_.placeholder(inherited_, s->ph_type, s->ph_idx, level));
            } else {
                look.under(s->font);
                look.under(Designs::other(inherited_, level));
            }
        }
        if (look.no_fill) return false;
        // Text with no size anywhere counts as 18 points. The shape's scale applies on top: 2
        // points at a scale of 0.5 is 1, which is dropped.
        const double points = look.points.value_or(18) * (s ? s->scale : 1);
        if (too_small_pt(points)) return false;
        if (look.unknown) return true;
        DrawingColour colour{kBlack, 1};
        // With no colour found, the text takes what the colour map and theme give for tx1, and
        // black if the theme has none.
        if (look.colour) colour = *look.colour;
        else if (const auto tx = inherited_.theme->scheme(inherited_.map.scheme_name(QStringLiteral("tx1"))))
            colour.rgb = *tx;
        // The layers run from the one nearest the text downwards. The search through the shapes
        // ends at the first with a fill, but the background is always added, as that fill may let
        // it show through.
        std::vector<Paint> layers;
        if (r.highlight) layers.push_back(Paint::solid(*r.highlight));
        if (cell) layers.push_back(cell->fill);
        for (auto it = shapes_.rbegin(); it != shapes_.rend(); ++it) {
            if (it->group_fill) continue;  // the group's fill, further down the list
            layers.push_back(it->fill);
            if (!it->fill.none()) break;
        }
        layers.push_back(inherited_.background);
        return !unseen_colour(colour.rgb, colour.alpha, background_of(layers));
    }

    // The paragraph's seen runs as HTML, and as plain text in `plain`.
    QString paragraph_html(const Para& p, const Cell* cell, QString* plain = nullptr) {
        QString html;
        for (const Run& r : p.runs) {
            if (!seen(r, p.level, cell)) continue;
            if (r.br) {
                html += QLatin1String("<br>");
                if (plain) *plain += u' ';
                continue;
            }
            if (plain) *plain += r.plain;
            // The link is closed first, then italic and bold go around it, so the tags nest
            // properly.
            QString piece = r.html;
            if (r.link && !piece.endsWith(QLatin1String("</a>"))) piece += QLatin1String("</a>");
            if (r.italic) piece = QLatin1String("<i>") + piece + QLatin1String("</i>");
            if (r.bold) piece = QLatin1String("<b>") + piece + QLatin1String("</b>");
            html += piece;
        }
        return html;
    }

    void finish(BoundedXml& x) {
        const QStringView n = x.name();
        if (is(n, "t")) {
            in_t_ = false;
        } else if ((is(n, "r") || is(n, "fld")) && run_) {
            if (in_para_) para_.runs.push_back(std::move(*run_));
            // Moving the run out leaves the optional still holding a value; without the reset,
            // later elements would be taken as part of a run that has ended.
            run_.reset();
        } else if (is(n, "p") && in_para_) {
            in_para_ = false;
            paragraph_done();
        } else if (is(n, "tc") && !cells_.empty() && x.depth() < cells_.back().depth) {
            Cell c = std::move(cells_.back());
            cells_.pop_back();
            QString html;
            // Paragraphs with nothing to show are passed over, but the cell is written even when
            // empty, so the row keeps its columns.
            if (!suppressed())
                for (const Para& p : c.paras) {
                    const QString h = paragraph_html(p, &c);
                    if (h.isEmpty()) continue;
                    if (!html.isEmpty()) html += u' ';
                    html += h;
                }
            body_.open("td");
            body_.raw(html);
            body_.close("td");
        } else if (is(n, "tr") && table_depth_ > 0) {
            body_.close("tr");
        } else if (is(n, "tbl") && table_depth_ > 0) {
            body_.close("table");
            --table_depth_;
        }
        // This comes after the branches above so that the shape is still on the stack while its
        // last content is written. Closing the list here keeps it from running on into the next
        // shape.
        if (!shapes_.empty() && x.depth() < shapes_.back().depth) {
            const Shape s = shapes_.back();
            if (s.title && !title_.isEmpty() && !title_.endsWith(u' ')) title_ += u' ';
            close_list();
            // A picture's alt text, once it is known to be seen.
            if (!s.alt.isEmpty() && !s.zero && !suppressed() && keep() && table_depth_ == 0 && !s.group) {
                body_.open("p");
                body_.text(QStringLiteral("[Image: ") + s.alt + u']');
                body_.close("p");
            }
            shapes_.pop_back();
        }
    }

    void paragraph_done() {
        // The cell's fill is not known yet, so nothing is judged or written here.
        if (!cells_.empty()) {
            cells_.back().paras.push_back(std::move(para_));
            return;
        }
        if (suppressed() || !keep()) return;
        QString plain;
        const QString html = paragraph_html(para_, nullptr, &plain);
        const Shape* s = shapes_.empty() ? nullptr : &shapes_.back();
        if (s && s->title && !notes_) {
            // Title text goes to the heading in read_pptx and not into the body. The space keeps
            // the words of two paragraphs apart.
            title_ += plain;
            if (!title_.isEmpty() && !title_.endsWith(u' ')) title_ += u' ';
            return;
        }
        if (html.isEmpty()) return;
        // A list is nested one deeper than the paragraph's level: going from level 0 to level 2
        // opens two lists, and going back closes two. Only a bullet named in the paragraph itself
        // counts, not an inherited one.
        if (para_.bullet) {
            while (list_depth_ < para_.level + 1) body_.open("ul"), ++list_depth_;
            while (list_depth_ > para_.level + 1) body_.close("ul"), --list_depth_;
            body_.open("li");
            body_.raw(html);
            body_.close("li");
            return;
        }
        close_list();
        body_.open("p");
        body_.raw(html);
        body_.close("p");
    }

    void close_list() {
        while (list_depth_ > 0) body_.close("ul"), --list_depth_;
    }

    // A chart's title, from the chart part inside the package.
    void chart(const Package::Rel& rel) {
        // An id without a relationship gives an empty target and ends here too.
        if (rel.external || rel.target.isEmpty()) return;
        BoundedXml x(pkg_.part(rel.target), pkg_.budget());
        QString title;
        bool in_title = false, in_t = false;
        int title_depth = 0;
        while (x.next()) {
            if (x.start()) {
                if (x.name() == QLatin1String("title") && !in_title) in_title = true, title_depth = x.depth();
                else if (in_title && x.name() == QLatin1String("t")) in_t = true;
            } else if (x.end()) {
                if (x.name() == QLatin1String("t")) in_t = false;
                else if (in_title && x.depth() < title_depth) break;
            } else if (in_t && title.size() < 1000) {
                // The length is tested before a piece is added, so the last piece may take the
                // title past 1000.
                title += x.reader().text();
            }
        }
        title = title.simplified();
        if (title.isEmpty()) return;
        body_.open("p");
        body_.text(QStringLiteral("[Chart: ") + title + u']');
        body_.close("p");
    }

    Package& pkg_;
    Designs& designs_;
    QString part_;
    QHash<QString, Package::Rel> rels_;
    Box slide_;
    Designs::Inherited inherited_;
    HtmlOut body_;
    QString title_;
    std::vector<Shape> shapes_;
    std::vector<Cell> cells_;
    Para para_;
    std::optional<Run> run_;
    bool notes_ = false, hidden_ = false, cut_ = false, in_t_ = false, in_para_ = false,
         table_styled_ = false;
    int table_depth_ = 0, list_depth_ = 0;
};

}  // namespace

OfficeText read_pptx(Package& pkg) {
    OfficeText text;
    const QString main = QStringLiteral("ppt/presentation.xml");
    const QHash<QString, Package::Rel> rels = pkg.rels(main);
    QStringList slides;
    // A 16:9 slide, used unless the part gives both a width and a height above zero.
    Box size{0, 0, 12192000, 6858000};
    {
        // The slide size follows the slide list in this part, so the list is only collected here
        // and the slides are read after the loop.
        BoundedXml x(pkg.part(main), pkg.budget());
        while (x.next()) {
            if (!x.start()) continue;
            if (x.name() == QLatin1String("sldId")) {
                const Package::Rel rel = rels.value(x.attr(QLatin1String("r:id")).toString());
                if (!rel.external && !rel.target.isEmpty()) slides << rel.target;
            } else if (x.name() == QLatin1String("sldSz")) {
                bool okx = false, oky = false;
                const double cx = x.attr(QLatin1String("cx")).toDouble(&okx),
                             cy = x.attr(QLatin1String("cy")).toDouble(&oky);
                if (okx && oky && cx > 0 && cy > 0) size.cx = cx, size.cy = cy;
            }
        }
    }
    // Shared by all slides, so that a layout or master used by many is read once. It has to
    // outlive each SlideText, which points into it.
    Designs designs(pkg);
    HtmlOut out(pkg.budget());
    // `number` counts hidden slides and `shown` does not: with the second of three hidden, the
    // headings say 1 and 3 and the count is 2.
    int number = 0, shown = 0;
    for (const QString& part : slides) {
        ++number;
        if (number > kOfficeMaxSlides || out.full()) {
            text.cut = true;
            break;
        }
        SlideText slide(pkg, designs, part, size);
        slide.read(false);
        if (slide.hidden()) continue;
        ++shown;
        text.cut = text.cut || slide.cut();
        out.open("h1");
        const QString title = slide.title().simplified();
        // The title is filled in last, so a "%1" or "%2" in it is not taken for a marker.
        out.text(title.isEmpty() ? QStringLiteral("Slide %1").arg(number)
                                 : QStringLiteral("Slide %1: %2").arg(number).arg(title));
        out.close("h1");
        out.raw(slide.body().html());
        // The speaker notes, through the slide's own relationship.
        for (const Package::Rel& rel : pkg.rels(part)) {
            if (rel.external || rel.type != QLatin1String("notesSlide")) continue;
            // The notes get a walker of their own, so no shape, list or title state carries over
            // from the slide.
            SlideText notes(pkg, designs, rel.target, size);
            notes.read(true);
            if (notes.empty()) break;
            out.open("p");
            out.open("b");
            out.text(u"Notes:");
            out.close("b");
            out.close("p");
            out.raw(notes.body().html());
            break;
        }
    }
    text.markdown = markdown_of(out);
    text.count = count_of(shown, "slide", "slides");
    return text;
}

}  // namespace papyra::attach
