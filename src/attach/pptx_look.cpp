/*
 * Works out the look that text on a slide inherits: size, colour and fill from the layout, the
 * master and the master's theme, along with the background. Designs reads each of these parts once
 * and keeps the result; for_layout gathers what one slide needs, and placeholder() and other()
 * answer for a text level. The looks are stacked with TextLook::under, from the most specific
 * down, so the order of the calls decides which value wins. The read functions expect the reader
 * on the start tag of their element and leave it at that element's end.
 */
#include "attach/pptx_look.h"

#include <algorithm>

namespace papyra::attach::slides {
namespace {

bool is(QStringView n, const char* name) { return n == QLatin1String(name); }

}  // namespace

Paint read_background(BoundedXml& x, const Theme& theme, const ColourMap& map) {
    // A background that names no fill stays unknown, so text is not judged against a guess.
    Paint out = Paint::unknown();
    const int level = x.depth();
    while (x.next()) {
        if (x.end() && x.depth() < level) break;
        if (!x.start()) continue;
        if (is(x.name(), "bgPr")) {
            const int pr = x.depth();
            while (x.next()) {
                if (x.end() && x.depth() < pr) break;
                if (x.start() && x.depth() == pr + 1 && is_fill_element(x.name()))
                    out = read_fill(x, theme, map);
            }
        } else if (is(x.name(), "bgRef")) {
            const int index = x.attr(QLatin1String("idx")).toInt();
            std::optional<Rgb> colour;
            const int ref = x.depth();
            while (x.next()) {
                if (x.end() && x.depth() < ref) break;
                if (x.start() && is_colour_element(x.name()))
                    if (const auto c = read_colour(x, theme, map)) colour = c->rgb;
            }
            out = theme.fill_style(index, colour);
        }
    }
    return out;
}

namespace {

// A colour map (p:clrMap, or a:overrideClrMapping) from its attributes.
ColourMap read_map(BoundedXml& x) {
    ColourMap map;
    for (const char* key : {"bg1", "tx1", "bg2", "tx2"}) {
        const QString v = x.attr(QLatin1String(key)).toString();
        if (!v.isEmpty()) map.set(QLatin1String(key), v);
    }
    return map;
}

}  // namespace

void TextLook::under(const TextLook& lower) {
    // Colour, no fill and unknown are three answers to one question, so they are inherited
    // together or not at all. Size is separate: a look with 24 points and no colour, over one with
    // 44 points in red, becomes 24 points in red.
    if (!colour && !no_fill && !unknown) {
        colour = lower.colour;
        no_fill = lower.no_fill;
        unknown = lower.unknown;
    }
    if (!points) points = lower.points;
}

void read_text_fill(BoundedXml& x, const Theme& theme, const ColourMap& map, TextLook& look) {
    const Paint p = read_fill(x, theme, map);
    // The old answer is cleared first, so that a run's own fill replaces an earlier one and only
    // one of the three is ever set.
    look.colour.reset();
    look.no_fill = look.unknown = false;
    if (p.kind == Paint::Kind::None) look.no_fill = true;
    else if (p.kind == Paint::Kind::Unknown) look.unknown = true;
    else look.colour = DrawingColour{p.rgb, p.alpha};
}

Levels read_levels(BoundedXml& x, const Theme& theme, const ColourMap& map) {
    Levels out;
    const int level = x.depth();
    int at = -1;
    while (x.next()) {
        if (x.end() && x.depth() < level) break;
        if (!x.start()) continue;
        const QStringView n = x.name();
        if (x.depth() == level + 1) {
            at = -1;
            if (n.startsWith(QLatin1String("lvl")) && n.endsWith(QLatin1String("pPr"))) {
                bool ok = false;
                // What lies between "lvl" and "pPr" is the level, counted from 1: "lvl1pPr" has 7
                // characters, so one is taken and the index is 0. Other names leave `at` at -1,
                // and the properties inside them are passed over.
                const int k = n.mid(3, n.size() - 6).toInt(&ok);
                if (ok && k >= 1 && k <= 9) at = k - 1;
            }
        } else if (at >= 0 && is(n, "defRPr")) {
            bool ok = false;
            const double sz = x.attr(QLatin1String("sz")).toDouble(&ok);
            if (ok && sz >= 0) out[std::size_t(at)].points = sz / 100;
            const int d = x.depth();
            while (x.next()) {
                if (x.end() && x.depth() < d) break;
                if (x.start() && x.depth() == d + 1 && is_fill_element(x.name()))
                    read_text_fill(x, theme, map, out[std::size_t(at)]);
            }
        }
    }
    return out;
}

const Theme& Designs::theme_of(const QString& master_part) {
    // The values are held through shared pointers, so references given out earlier stay good when
    // the hash grows. A master without a theme is kept as well, with an empty one.
    if (const auto it = themes_.constFind(master_part); it != themes_.constEnd()) return **it;
    auto theme = std::make_shared<Theme>();
    for (const Package::Rel& r : pkg_.rels(master_part))
        if (!r.external && r.type == QLatin1String("theme")) {
            theme->read(pkg_.part(r.target), pkg_.budget());
            break;
        }
    themes_.insert(master_part, theme);
    return *theme;
}

const Design& Designs::design(const QString& part, bool master) {
    if (const auto it = designs_.constFind(part); it != designs_.constEnd()) return **it;
    auto d = std::make_shared<Design>();
    designs_.insert(part, d);  // before reading: a loop of parts ends here
    if (!master) {
        for (const Package::Rel& r : pkg_.rels(part))
            if (!r.external && r.type == QLatin1String("slideMaster")) d->master = r.target;
    }
    const Theme& theme = theme_of(master ? part : d->master);
    ColourMap map;
    // A layout starts from its master's colour map and changes to its own once one has been read.
    if (!master && !d->master.isEmpty() && d->master != part) map = design(d->master, true).map;
    BoundedXml x(pkg_.part(part), pkg_.budget());
    QString ph_key, ph_idx;
    int sp_depth = 0;
    while (x.next()) {
        if (x.end()) {
            // 0 means no shape is open. The keys are cleared with it, so a list style in the next
            // shape is not stored under this placeholder.
            if (sp_depth && x.depth() < sp_depth) sp_depth = 0, ph_key.clear(), ph_idx.clear();
            continue;
        }
        if (!x.start()) continue;
        const QStringView n = x.name();
        if (is(n, "clrMap") || is(n, "overrideClrMapping")) {
            d->map = read_map(x);
            d->has_map = true;
            map = d->map;
        } else if (is(n, "bg")) {
            d->background = read_background(x, theme, map);
            d->has_background = true;
        } else if (is(n, "sp")) {
            sp_depth = x.depth();
        } else if (is(n, "ph") && sp_depth) {
            ph_key = QStringLiteral("type:") + x.attr(QLatin1String("type")).toString();
            ph_idx = x.attr(QLatin1String("idx")).toString();
        } else if (is(n, "lstStyle") && sp_depth && (!ph_key.isEmpty() || !ph_idx.isEmpty())) {
            const Levels levels = read_levels(x, theme, map);
            // One placeholder can add two entries, by type and by index, so the table holds at
            // most 201.
            if (d->placeholders.size() < 200) {
                if (!ph_key.isEmpty()) d->placeholders.insert(ph_key, levels);
                if (!ph_idx.isEmpty()) d->placeholders.insert(QStringLiteral("idx:") + ph_idx, levels);
            }
        } else if (master && (is(n, "titleStyle") || is(n, "bodyStyle") || is(n, "otherStyle"))) {
            Levels& into = is(n, "titleStyle") ? d->title : is(n, "bodyStyle") ? d->body : d->other;
            into = read_levels(x, theme, map);
        }
    }
    return *d;
}

Designs::Inherited Designs::for_layout(const QString& layout_part) {
    Inherited out;
    // The theme pointer is set even without a layout or master, so callers can use it without a
    // null test; `layout` and `master` can stay null.
    out.theme = &empty_theme_;
    if (layout_part.isEmpty()) return out;
    const Design& layout = design(layout_part, false);
    out.layout = &layout;
    if (!layout.master.isEmpty() && layout.master != layout_part) {
        out.master = &design(layout.master, true);
        out.theme = &theme_of(layout.master);
        out.map = out.master->map;
    }
    // The layout's own map and background win over the master's.
    if (layout.has_map) out.map = layout.map;
    if (layout.has_background) out.background = layout.background;
    else if (out.master && out.master->has_background) out.background = out.master->background;
    return out;
}

TextLook Designs::placeholder(const Inherited& from, const QString& type, const QString& idx,
                              int level) const {
    TextLook out;
    const std::size_t l = std::size_t(std::clamp(level, 0, 8));
    const QString key = QStringLiteral("type:") + (type.isEmpty() ? QStringLiteral("body") : type);
    for (const Design* d : {from.layout, from.master}) {
        if (!d) continue;
        const auto by_idx = idx.isEmpty() ? d->placeholders.constEnd()
                                          : d->placeholders.constFind(QStringLiteral("idx:") + idx);
        // The index is tried first because several placeholders of a layout can share a type. A
        // placeholder without a type is looked up as "body".
        const auto it = by_idx != d->placeholders.constEnd() ? by_idx : d->placeholders.constFind(key);
        if (it != d->placeholders.constEnd()) out.under((*it)[l]);
    }
    if (from.master) {
        const bool title = type == QLatin1String("title") || type == QLatin1String("ctrTitle");
        const bool body = !title && (type.isEmpty() || type == QLatin1String("body") ||
                                     type == QLatin1String("subTitle") || type == QLatin1String("obj"));
        // The master's text styles come last, under both placeholders, and give a look even where
        // neither has a list style.
        out.under((title ? from.master->title : body ? from.master->body : from.master->other)[l]);
    }
    return out;
}

TextLook Designs::other(const Inherited& from, int level) {
    return from.master ? from.master->other[std::size_t(std::clamp(level, 0, 8))] : TextLook();
}

}  // namespace papyra::attach::slides
