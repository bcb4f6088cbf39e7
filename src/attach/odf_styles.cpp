/*
 * Collects the styles of an OpenDocument package and answers how a named style looks once its
 * ancestors and its family's default are laid under it. read() stores only what each style sets
 * itself, keyed by family and name, and look() merges the chain of parents on demand and keeps the
 * result. Because kept results are not dropped, read() has to be done with every part before the
 * first look(). Properties are optionals throughout: an unset one lets the value below come
 * through, a set one covers it, even when it is false or an empty paint. odf_text_seen() then
 * stacks several merged looks, nearest first, to decide whether text shows at all.
 */
#include "attach/odf.h"

#include <algorithm>

namespace papyra::attach {
namespace {

bool is(QStringView n, const char* name) { return n == QLatin1String(name); }

// The separator is a control character that XML 1.0 does not allow in a document, so two different
// pairs of family and name cannot run together into the same key.
QString key_of(QStringView family, const QString& name) { return family.toString() + u'\x1f' + name; }

// Numeric weights count from 600: "700" is bold, "500" is not, and a word such as "normal" fails
// toInt() and is not bold either.
bool is_bold(QStringView weight) {
    if (weight == QLatin1String("bold")) return true;
    bool ok = false;
    const int w = weight.toInt(&ok);
    return ok && w >= 600;
}

std::optional<Rgb> odf_colour(QStringView v) {
    if (!v.startsWith(u'#')) return std::nullopt;
    return rgb_of_hex(v.mid(1));
}

// A background colour: "transparent" is none.
std::optional<Paint> background_colour(QStringView v) {
    // Nothing means the style does not say, so its parent's fill stays; the empty Paint below is a
    // definite "no fill" that covers the parent's.
    if (v.isEmpty()) return std::nullopt;
    if (v == QLatin1String("transparent")) return Paint();
    if (const auto c = odf_colour(v)) return Paint::solid(*c);
    return std::nullopt;
}

// A drawing fill: draw:fill and its colour, else a plain background colour.
std::optional<Paint> drawing_fill(BoundedXml& x) {
    const QStringView fill = x.attr(QLatin1String("draw:fill"));
    if (fill == QLatin1String("none")) return Paint();
    if (fill == QLatin1String("solid")) {
        const auto c = odf_colour(x.attr(QLatin1String("draw:fill-color")));
        // A solid fill whose colour is missing or unreadable is still a fill, so it is unknown and
        // not unset.
        return c ? Paint::solid(*c) : Paint::unknown();
    }
    if (!fill.isEmpty()) return Paint::unknown();  // bitmap, gradient, hatch
    return background_colour(x.attr(QLatin1String("fo:background-color")));
}

}  // namespace

// Converts a length with a unit to points: "2.54cm" gives 72 and "96px" also 72. A bare number, a
// percentage or an unlisted unit gives nothing. Every unit in the table has two letters, which
// chopped(2) relies on.
std::optional<double> odf_points(QStringView v) {
    v = v.trimmed();
    static const std::pair<const char*, double> units[] = {{"pt", 1.0},       {"px", 0.75}, {"cm", 72 / 2.54},
                                                           {"mm", 72 / 25.4}, {"in", 72.0}, {"pc", 12.0}};
    for (const auto& [unit, factor] : units)
        if (v.endsWith(QLatin1String(unit))) {
            bool ok = false;
            const double n = v.chopped(2).trimmed().toDouble(&ok);
            if (ok) return n * factor;
            return std::nullopt;
        }
    return std::nullopt;
}

void OdfStyles::read(const QByteArray& part, ReadBudget* budget) {
    BoundedXml x(part, budget);
    // The entry being filled, null outside a style. It points into looks_ or defaults_, so it must
    // be set anew whenever an entry is added there.
    OdfLook* look = nullptr;
    QString list, layout;
    while (x.next()) {
        if (x.end()) {
            const QStringView n = x.name();
            // Without this, properties that stand outside a style, such as the text properties of
            // a list level, would be written to the last style read.
            if (is(n, "style") || is(n, "default-style")) look = nullptr;
            else if (is(n, "list-style")) list.clear();
            else if (is(n, "page-layout")) layout.clear();
            continue;
        }
        if (!x.start()) continue;
        const QStringView n = x.name();
        if (is(n, "body")) break;  // the automatic styles come before it
        if (is(n, "style")) {
            const QStringView family = x.attr(QLatin1String("style:family"));
            const QString name = x.attr(QLatin1String("style:name")).toString();
            // Past the cap, look stays null and the properties inside the style are passed over.
            if (name.isEmpty() || looks_.size() > 50000) continue;
            const QString key = key_of(family, name);
            // A key met again, in this part or a later one, goes on filling the same entry, with
            // later values replacing earlier ones.
            look = &looks_[key];
            const QString parent = x.attr(QLatin1String("style:parent-style-name")).toString();
            if (!parent.isEmpty()) parents_.insert(key, key_of(family, parent));
        } else if (is(n, "default-style")) {
            look = &defaults_[x.attr(QLatin1String("style:family")).toString()];
        } else if (is(n, "text-properties") && look) {
            // Three outcomes: bold, explicitly not bold, or left unset when the attribute is
            // absent. "normal" has to store false, or a bold parent would show through.
            if (is_bold(x.attr(QLatin1String("fo:font-weight")))) look->bold = true;
            else if (!x.attr(QLatin1String("fo:font-weight")).isEmpty()) look->bold = false;
            const QStringView style = x.attr(QLatin1String("fo:font-style"));
            if (!style.isEmpty())
                look->italic = style == QLatin1String("italic") || style == QLatin1String("oblique");
            const QStringView display = x.attr(QLatin1String("text:display"));
            // "condition" with the condition "none" is how a style hides text outright.
            const bool none = display == QLatin1String("none") ||
                              (display == QLatin1String("condition") &&
                               x.attr(QLatin1String("text:condition")) == QLatin1String("none"));
            // Any other condition leaves the property unset, because its outcome is not known from
            // the style.
            if (none) look->hidden = true;
            else if (display == QLatin1String("true")) look->hidden = false;
            if (const auto c = odf_colour(x.attr(QLatin1String("fo:color")))) look->colour = c;
            if (x.attr(QLatin1String("style:use-window-font-color")) == QLatin1String("true"))
                look->window_colour = true;
            const QStringView size = x.attr(QLatin1String("fo:font-size"));
            // A percentage is stored as a factor, "80%" as 0.8, because the size it refers to is
            // known only when over() or odf_text_seen() meets the level below.
            if (size.endsWith(u'%')) {
                bool ok = false;
                const double p = size.chopped(1).toDouble(&ok);
                if (ok && p >= 0) look->percent = p / 100;
            } else if (const auto pt = odf_points(size); pt && *pt >= 0) {
                look->points = pt;
            }
            if (const auto bg = background_colour(x.attr(QLatin1String("fo:background-color"))))
                look->highlight = bg;
        } else if ((is(n, "paragraph-properties") || is(n, "table-cell-properties")) && look) {
            if (const auto bg = background_colour(x.attr(QLatin1String("fo:background-color"))))
                look->background = bg;
        } else if (is(n, "graphic-properties") && look) {
            if (const auto f = drawing_fill(x)) look->background = f;
        } else if (is(n, "drawing-page-properties") && look) {
            if (x.attr(QLatin1String("presentation:visibility")) == QLatin1String("hidden"))
                look->hidden = true;
            if (const auto f = drawing_fill(x)) look->background = f;
        } else if (is(n, "background-image") && x.attr(QLatin1String("xlink:href")).size() > 0) {
            // A picture may have any colours, so the fill becomes unknown. The element is nested
            // in the properties element and therefore comes after it, replacing the plain colour
            // set there.
            if (look) look->background = Paint::unknown();
            else if (!layout.isEmpty()) layouts_[layout].background = Paint::unknown();
        } else if (is(n, "table-properties") && look) {
            const QStringView d = x.attr(QLatin1String("table:display"));
            if (!d.isEmpty()) look->table_shown = d != QLatin1String("false");
        } else if (is(n, "table-row-properties") && look) {
            if (const auto h = odf_points(x.attr(QLatin1String("style:row-height")))) look->row_height = h;
        } else if (is(n, "table-column-properties") && look) {
            if (const auto w = odf_points(x.attr(QLatin1String("style:column-width"))))
                look->column_width = w;
        } else if (is(n, "list-style")) {
            list = x.attr(QLatin1String("style:name")).toString();
        } else if (is(n, "list-level-style-number") && !list.isEmpty()) {
            // Numbered levels are kept as "name:level", so level 2 of list "L1" is "L1:2"; other
            // kinds of level get no entry.
            if (ordered_.size() < 10000)
                ordered_.insert(list + u':' + x.attr(QLatin1String("text:level")).toString());
        } else if (is(n, "page-layout")) {
            layout = x.attr(QLatin1String("style:name")).toString();
        } else if (is(n, "page-layout-properties") && !layout.isEmpty() && layouts_.size() < 1000) {
            OdfLook& l = layouts_[layout];
            if (const auto f = drawing_fill(x)) l.background = f;
            const auto w = odf_points(x.attr(QLatin1String("fo:page-width")));
            const auto h = odf_points(x.attr(QLatin1String("fo:page-height")));
            // A size is kept only when both sides are readable and positive.
            if (w && h && *w > 0 && *h > 0) layout_sizes_.insert(layout, {*w, *h});
        } else if (is(n, "master-page") && first_master_layout_.isEmpty()) {
            first_master_layout_ = x.attr(QLatin1String("style:page-layout-name")).toString();
            first_master_page_style_ = x.attr(QLatin1String("draw:style-name")).toString();
            // The size is looked up at once, so the page layout must have been read before the
            // master page that names it.
            if (const auto it = layout_sizes_.constFind(first_master_layout_); it != layout_sizes_.constEnd())
                page_width_ = it->first, page_height_ = it->second;
        }
    }
}

namespace {

// `near` over `far`: each property from `near` where it sets it.
OdfLook over(const OdfLook& near, const OdfLook& far) {
    OdfLook out = far;
    // Colour and window flag move as a pair: a style that sets a colour drops the inherited flag,
    // and one that sets the flag drops the inherited colour.
    if (near.colour || near.window_colour) out.colour = near.colour, out.window_colour = near.window_colour;
    if (near.points) {
        // An absolute size ends any pending percentage. A percentage of a known size becomes
        // points, 80% of 20 giving 16; on another percentage it multiplies, 50% of 80% giving 0.4,
        // and waits for a size.
        out.points = near.points, out.percent.reset();
    } else if (near.percent) {
        if (far.points) out.points = *far.points * *near.percent, out.percent.reset();
        else out.percent = *near.percent * far.percent.value_or(1);
    }
    // From here on the tests ask whether the property is set, not whether it is true, so a near
    // false overrides a far true.
    if (near.hidden) out.hidden = near.hidden;
    if (near.bold) out.bold = near.bold;
    if (near.italic) out.italic = near.italic;
    if (near.highlight) out.highlight = near.highlight;
    if (near.background) out.background = near.background;
    if (near.row_height) out.row_height = near.row_height;
    if (near.column_width) out.column_width = near.column_width;
    if (near.table_shown) out.table_shown = near.table_shown;
    return out;
}

}  // namespace

// An empty or unknown name gives the family's default, or a blank look if there is none. Callers
// hold pointers to several results at once, so entries of resolved_ must keep their address when
// others are added.
const OdfLook& OdfStyles::look(QStringView family, const QString& name) const {
    static const OdfLook none;
    const auto d = defaults_.constFind(family.toString());
    const OdfLook& family_default = d != defaults_.constEnd() ? *d : none;
    // Up the chain to the root, a style already resolved, or one met twice.
    std::vector<QString> up;
    QSet<QString> seen;
    const OdfLook* base = &family_default;
    QString at = name.isEmpty() ? QString() : key_of(family, name);
    while (!at.isEmpty() && !seen.contains(at)) {
        // The kept look already includes everything below it, so the climb can end here and each
        // style is merged only once.
        if (const auto done = resolved_.find(at); done != resolved_.end()) {
            base = &done->second;
            break;
        }
        // Guards against parents that form a circle: with A based on B and B on A, the climb from
        // A stops on meeting A again, then B is laid over the default and A over B.
        seen.insert(at);
        // A parent that is named but not defined ends the chain, leaving the family default as the
        // base.
        if (!looks_.contains(at)) break;
        up.push_back(at);
        at = parents_.value(at);
    }
    // Down again, each style over the one it is based on.
    for (auto it = up.rbegin(); it != up.rend(); ++it)
        base = &resolved_.emplace(*it, over(looks_.value(*it), *base)).first->second;
    return *base;
}

bool OdfStyles::bold(QStringView family, const QString& name) const {
    return look(family, name).bold.value_or(false);
}

bool OdfStyles::italic(QStringView family, const QString& name) const {
    return look(family, name).italic.value_or(false);
}

// Two properties can hide: the text or page flag, and a table's display switched off. With neither
// set, the style is visible.
bool OdfStyles::hidden(QStringView family, const QString& name) const {
    const OdfLook& l = look(family, name);
    return l.hidden.value_or(false) || !l.table_shown.value_or(true);
}

Paint OdfStyles::page_fill() const {
    // A presentation's master page names its own drawing-page style.
    if (!first_master_page_style_.isEmpty())
        if (const auto& bg = look(u"drawing-page", first_master_page_style_).background) return *bg;
    // Reached only when the drawing-page style sets no fill; a definite "no fill" there already
    // counts as an answer.
    if (const auto it = layouts_.constFind(first_master_layout_); it != layouts_.constEnd() && it->background)
        return *it->background;
    return Paint();
}

// The order of levels matters: the caller lists them from the innermost outward, and for each
// property the nearest level that sets it decides.
bool odf_text_seen(const std::vector<const OdfLook*>& levels, const std::vector<Paint>& under) {
    for (const OdfLook* l : levels)
        if (l->hidden) {
            // A nearer level that says "shown" ends the search, so a hidden level further out has
            // no effect.
            if (*l->hidden) return false;
            break;
        }
    // A size in percent is of the level below it; none at all is the program's 12 points.
    double scale = 1, points = 12;
    // Percentages multiply until a level with an absolute size is met: a 50% span in a 20 point
    // paragraph is 10 points, and with no size anywhere 6.
    for (const OdfLook* l : levels) {
        if (l->points) {
            points = *l->points;
            break;
        }
        if (l->percent) scale *= *l->percent;
    }
    if (too_small_pt(points * scale)) return false;
    for (const OdfLook* l : levels) {
        if (l->window_colour) return true;  // chosen by the program to show
        if (l->colour) return !unseen_colour(*l->colour, 1, background_of(under));
    }
    return true;  // the automatic colour: black on light, white on dark
}

}  // namespace papyra::attach
