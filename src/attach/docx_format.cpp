/*
 * Turns the theme, settings and styles of a Word package into formatting that can be looked up by
 * style id. Formats::read() must run first: it loads the theme and colour mapping before the
 * styles, because theme colours become RGB while the styles are being read. The queries then go
 * through resolved(), which merges a style with those it is based on and keeps the result in a
 * cache shared by the const methods. A cached result is not worked out again, so reading has to be
 * finished before the first query. Missing or unreadable values are mostly left unset, which lets
 * a lower level show through.
 */
#include "attach/docx_format.h"

#include <QRegularExpression>
#include <QSet>

#include <algorithm>

namespace papyra::attach::word {
namespace {

// A highlight colour's name (ST_HighlightColor); "none" is no highlight.
std::optional<Paint> highlight_of(QStringView v) {
    static const std::pair<const char*, Rgb> names[] = {
        {"black", {0, 0, 0}},          {"blue", {0, 0, 255}},         {"cyan", {0, 255, 255}},
        {"green", {0, 255, 0}},        {"magenta", {255, 0, 255}},    {"red", {255, 0, 0}},
        {"yellow", {255, 255, 0}},     {"white", {255, 255, 255}},    {"darkBlue", {0, 0, 128}},
        {"darkCyan", {0, 128, 128}},   {"darkGreen", {0, 128, 0}},    {"darkMagenta", {128, 0, 128}},
        {"darkRed", {128, 0, 0}},      {"darkYellow", {128, 128, 0}}, {"darkGray", {128, 128, 128}},
        {"lightGray", {192, 192, 192}}};
    // An empty Paint is still a set value, so "none" removes a highlight from a lower level. An
    // unknown name gives nullopt below, and the caller leaves the property as it was.
    if (v == QLatin1String("none")) return Paint();
    for (const auto& [name, rgb] : names)
        if (v == QLatin1String(name)) return Paint::solid(rgb);
    return std::nullopt;
}

QStringView attr(BoundedXml& x, const char* name) { return x.attr(QLatin1String(name)); }

// The structures of tracked changes: the formatting before the change.
bool is_change_record(QStringView n) {
    return n == QLatin1String("rPrChange") || n == QLatin1String("pPrChange") ||
           n == QLatin1String("tblPrChange") || n == QLatin1String("tcPrChange") ||
           n == QLatin1String("trPrChange") || n == QLatin1String("sectPrChange") ||
           n == QLatin1String("numberingChange");
}

}  // namespace

bool on_value(QStringView v) {
    // Only these three exact spellings switch a property off; any other text counts as on.
    return v.isEmpty() ||
           !(v == QLatin1String("0") || v == QLatin1String("false") || v == QLatin1String("off"));
}

void RunProps::take(const RunProps& top) {
    // The test is whether the optional holds a value, not whether that value is true. A bold of
    // false in `top` therefore replaces true, while an unset one leaves it.
    if (top.bold) bold = top.bold;
    if (top.italic) italic = top.italic;
    if (top.vanish) vanish = top.vanish;
    if (top.colour) colour = top.colour;
    if (top.half_points) half_points = top.half_points;
    if (top.width) width = top.width;
    if (top.shading) shading = top.shading;
    if (top.highlight) highlight = top.highlight;
}

// The name goes through up to two tables before the theme is asked: "background1" has the key
// "bg1", which by default maps to "light1", and that is "lt1" in the theme. A name in neither
// table, such as "accent2", is passed on as it stands.
std::optional<Rgb> Formats::theme_colour(QStringView name, QStringView tint, QStringView shade) const {
    if (name.isEmpty() || name == QLatin1String("none")) return std::nullopt;
    QString slot = name.toString();
    // The document's mapping of the four "background"/"text" names.
    static const std::pair<const char*, const char*> mapped[] = {
        {"background1", "bg1"}, {"text1", "t1"}, {"background2", "bg2"}, {"text2", "t2"}};
    for (const auto& [word, key] : mapped)
        if (slot == QLatin1String(word)) slot = scheme_map_.value(QLatin1String(key));
    static const std::pair<const char*, const char*> names[] = {
        {"dark1", "dk1"},  {"light1", "lt1"},      {"dark2", "dk2"},
        {"light2", "lt2"}, {"hyperlink", "hlink"}, {"followedHyperlink", "folHlink"}};
    QString scheme = slot;
    for (const auto& [word, key] : names)
        if (slot == QLatin1String(word)) scheme = QLatin1String(key);
    std::optional<Rgb> c = theme_.scheme(scheme);
    if (!c) return std::nullopt;
    bool ok = false;
    // The hex value is the share of the colour that is kept, so FF changes nothing and is left
    // out. Tint 99 is 153, giving 1 - 153/255 = 0.4 towards light; shade BF is 191, giving 191/255
    // - 1, about -0.25, towards dark. An empty string fails to parse and is passed over. When both
    // are given, the shade works on the tinted colour.
    if (const int t = tint.toInt(&ok, 16); ok && t >= 0 && t < 255) c = tint_lightness(*c, 1 - t / 255.0);
    if (const int s = shade.toInt(&ok, 16); ok && s >= 0 && s < 255) c = tint_lightness(*c, s / 255.0 - 1);
    return c;
}

Paint Formats::shading(BoundedXml& x) const {
    const QStringView pattern = attr(x, "w:val");
    if (pattern == QLatin1String("nil")) return Paint();
    // For both fill and ink the theme colour comes first, and the hex value is used only when the
    // theme gives none.
    std::optional<Rgb> fill = theme_colour(attr(x, "w:themeFill"), attr(x, "w:themeFillTint"),
                                           attr(x, "w:themeFillShade"));
    if (!fill) fill = rgb_of_hex(attr(x, "w:fill"));
    std::optional<Rgb> ink = theme_colour(attr(x, "w:themeColor"), attr(x, "w:themeTint"),
                                          attr(x, "w:themeShade"));
    if (!ink) ink = rgb_of_hex(attr(x, "w:color"));
    const Rgb pattern_colour = ink.value_or(kBlack);  // "auto" ink is black
    // A clear pattern draws no ink, so only the fill counts; without a fill there is nothing
    // behind the text.
    if (pattern.isEmpty() || pattern == QLatin1String("clear")) return fill ? Paint::solid(*fill) : Paint();
    if (pattern == QLatin1String("solid")) return Paint::solid(pattern_colour);
    if (pattern.startsWith(QLatin1String("pct"))) {
        bool ok = false;
        // For "pct25" the number after the prefix is 25: a quarter ink over the fill, by default
        // black over white. A number that is unreadable or outside 0 to 100 ends as unknown below.
        const int percent = pattern.mid(3).toInt(&ok);
        if (ok && percent >= 0 && percent <= 100)
            return Paint::solid(blend(pattern_colour, percent / 100.0, fill.value_or(kWhite)));
    }
    return Paint::unknown();  // stripes and crosses: a pattern, not one colour
}

// Handles one element and changes at most one field. A value that cannot be read leaves `into`
// alone, so what it held before stands.
void Formats::run_property(BoundedXml& x, RunProps& into) const {
    const QStringView n = x.name();
    if (is_change_record(n)) {
        // The record holds the same property elements as a live rPr; skipping it whole keeps a
        // caller's loop from meeting them as current formatting.
        x.skip();
    } else if (n == QLatin1String("b")) {
        into.bold = on_value(attr(x, "w:val"));
    } else if (n == QLatin1String("i")) {
        into.italic = on_value(attr(x, "w:val"));
    } else if (n == QLatin1String("vanish") || n == QLatin1String("specVanish")) {
        // Both elements write the same field, so when a run has both, the later one decides.
        into.vanish = on_value(attr(x, "w:val"));
    } else if (n == QLatin1String("color")) {
        // A theme colour wins over the value beside it, which is only its copy.
        if (const auto t = theme_colour(attr(x, "w:themeColor"), attr(x, "w:themeTint"),
                                        attr(x, "w:themeShade"))) {
            into.colour = Colour{false, *t};
        } else if (attr(x, "w:val") == QLatin1String("auto")) {
            // Kept as a state of its own and not turned into black, since the colour that shows
            // depends on what is behind the text.
            into.colour = Colour{true, {}};
        } else if (const auto rgb = rgb_of_hex(attr(x, "w:val"))) {
            into.colour = Colour{false, *rgb};
        }
    } else if (n == QLatin1String("sz")) {
        bool ok = false;
        const double v = attr(x, "w:val").toDouble(&ok);
        // Sizes are in half points: 24 means 12 points.
        if (ok && v >= 0) into.half_points = v;
    } else if (n == QLatin1String("w")) {
        bool ok = false;
        // The value may be written "80" or "80%"; both give 80.
        const double v = attr(x, "w:val").toString().remove(u'%').toDouble(&ok);
        if (ok && v >= 0) into.width = v;
    } else if (n == QLatin1String("shd")) {
        into.shading = shading(x);
    } else if (n == QLatin1String("highlight")) {
        if (const auto h = highlight_of(attr(x, "w:val"))) into.highlight = h;
    }
}

void Formats::read(Package& pkg, const QHash<QString, Package::Rel>& rels) {
    QString styles = QStringLiteral("word/styles.xml"), settings = QStringLiteral("word/settings.xml"),
            theme = QStringLiteral("word/theme/theme1.xml");
    // The names above are defaults for a package whose relationships do not list these parts; an
    // internal relationship replaces them.
    for (const Package::Rel& r : rels) {
        if (r.external) continue;
        if (r.type == QLatin1String("styles")) styles = r.target;
        else if (r.type == QLatin1String("settings")) settings = r.target;
        else if (r.type == QLatin1String("theme")) theme = r.target;
    }
    // The default mapping is set before the settings are read, so a document that maps only some
    // of the names keeps the defaults for the rest.
    scheme_map_ = {{QStringLiteral("bg1"), QStringLiteral("light1")},
                   {QStringLiteral("t1"), QStringLiteral("dark1")},
                   {QStringLiteral("bg2"), QStringLiteral("light2")},
                   {QStringLiteral("t2"), QStringLiteral("dark2")}};
    // The styles come last: their colours and shading go through theme_colour(), which needs both
    // the theme and the mapping from the settings.
    theme_.read(pkg.part(theme), pkg.budget());
    read_settings(pkg, settings);
    read_styles(pkg, styles);
}

void Formats::read_settings(Package& pkg, const QString& part) {
    BoundedXml x(pkg.part(part), pkg.budget());
    while (x.next()) {
        if (!x.start()) continue;
        const QStringView n = x.name();
        if (n == QLatin1String("displayBackgroundShape")) {
            display_background_ = on_value(attr(x, "w:val"));
        } else if (n == QLatin1String("evenAndOddHeaders")) {
            even_odd_ = on_value(attr(x, "w:val"));
        } else if (n == QLatin1String("clrSchemeMapping")) {
            for (const char* key : {"w:bg1", "w:t1", "w:bg2", "w:t2"}) {
                const QString v = x.attr(QLatin1String(key)).toString();
                // Adding 2 skips the "w:" prefix, so the attribute "w:bg1" is stored under "bg1",
                // the key theme_colour() asks for.
                if (!v.isEmpty()) scheme_map_.insert(QLatin1String(key + 2), v);
            }
        } else if (is_change_record(n)) {
            x.skip();
        }
    }
}

// A single pass that keeps its place in a few variables: id names the style being read and is
// empty outside one, in_defaults marks the document defaults, and the depths tell direct children
// of rPr and pPr from deeper elements.
void Formats::read_styles(Package& pkg, const QString& part) {
    BoundedXml x(pkg.part(part), pkg.budget());
    QString id;
    bool in_defaults = false;
    int rpr_depth = 0, ppr_depth = 0;  // depth of the rPr / pPr being read, 0 outside
    static const QRegularExpression heading(QStringLiteral("^heading\\s*([1-9])$"),
                                            QRegularExpression::CaseInsensitiveOption);
    while (x.next()) {
        const QStringView n = x.name();
        if (x.end()) {
            // Strictly less, so the end of a property inside the rPr or pPr does not close it; the
            // reader has to be above its level.
            if (rpr_depth && x.depth() < rpr_depth) rpr_depth = 0;
            if (ppr_depth && x.depth() < ppr_depth) ppr_depth = 0;
            if (n == QLatin1String("style")) id.clear();
            else if (n == QLatin1String("rPrDefault")) in_defaults = false;
            continue;
        }
        if (!x.start()) continue;
        if (is_change_record(n)) {
            x.skip();
        } else if (n == QLatin1String("rPrDefault")) {
            in_defaults = true;
        } else if (n == QLatin1String("style")) {
            id = attr(x, "w:styleId").toString();
            // Past the cap the id is cleared, and the branches below then pass over the whole
            // content of that style.
            if (styles_.size() >= 20000) id.clear();
            if (id.isEmpty()) continue;
            Style s;
            const QStringView type = attr(x, "w:type");
            // A style with no type, or an unknown one, counts as a paragraph style.
            s.type = type == QLatin1String("character")   ? u'c'
                     : type == QLatin1String("table")     ? u't'
                     : type == QLatin1String("numbering") ? u'n'
                                                          : u'p';
            // on_value() takes a missing attribute as on, so the second test is needed; without
            // it, each style that says nothing would claim to be a default. The first default of
            // each type wins.
            if (on_value(attr(x, "w:default")) && !attr(x, "w:default").isEmpty()) {
                if (s.type == u'p' && default_paragraph_.isEmpty()) default_paragraph_ = id;
                if (s.type == u'c' && default_character_.isEmpty()) default_character_ = id;
            }
            // Stored before its content is read, because the branches below fill it in through
            // styles_[id]. A later style with the same id replaces the earlier one.
            styles_.insert(id, s);
        } else if (n == QLatin1String("rPr") && (in_defaults || !id.isEmpty())) {
            rpr_depth = x.depth();
        } else if (n == QLatin1String("pPr") && !id.isEmpty()) {
            ppr_depth = x.depth();
        } else if (rpr_depth && x.depth() == rpr_depth + 1) {
            // Only direct children of the rPr get here, and they go to the document defaults or to
            // the open style, by where the rPr stands.
            run_property(x, in_defaults ? defaults_ : styles_[id].run);
            if (!in_defaults && n == QLatin1String("shd")) styles_[id].shades = true;
        } else if (id.isEmpty()) {
            continue;
        } else if (n == QLatin1String("name")) {
            const QString name = attr(x, "w:val").toString().trimmed();
            // The built-in name decides, not the localised id: "heading 2" gives level 2, and a
            // title counts as level 1. The name wins over an outline level whichever comes first,
            // as it overwrites the level while outlineLvl fills only a 0.
            if (const auto m = heading.match(name); m.hasMatch()) styles_[id].heading = m.captured(1).toInt();
            else if (name.compare(QLatin1String("title"), Qt::CaseInsensitive) == 0) styles_[id].heading = 1;
        } else if (n == QLatin1String("basedOn")) {
            styles_[id].based_on = attr(x, "w:val").toString();
        } else if (n == QLatin1String("outlineLvl") && ppr_depth) {
            const int lvl = attr(x, "w:val").toInt();
            // Outline levels count from 0, so 1 becomes heading level 2. Values from 9 up are not
            // headings.
            if (lvl >= 0 && lvl < 9 && styles_[id].heading == 0) styles_[id].heading = lvl + 1;
        } else if (n == QLatin1String("shd")) {
            // A paragraph style's shading (pPr), or a table style's, anywhere in it.
            styles_[id].shades = true;
            // Only shading directly in the pPr is the paragraph's own; shading elsewhere, such as
            // in a table cell's properties, just sets the flag.
            if (ppr_depth && x.depth() == ppr_depth + 1) styles_[id].shading = shading(x);
        }
    }
}

// Climbs from the style to the first ancestor already resolved, then merges back down and caches
// each level. For C based on B based on A, with A cached, `up` holds C and B; B is merged over A,
// then C over B. A loop instead of recursion keeps a very long chain from using up the stack.
const Formats::Resolved& Formats::resolved(const QString& id, QChar type) const {
    static const Resolved none;
    // Up the chain to the root, a style already resolved, or a style met twice.
    std::vector<std::pair<QString, const Style*>> up;
    QSet<QString> seen;
    const Resolved* base = &none;
    QString at = id;
    while (!at.isEmpty() && !seen.contains(at)) {
        // The type's letter goes before the id in the key, so an id asked for as two types does
        // not share an entry.
        if (const auto done = resolved_.find(QString(type) + at); done != resolved_.end()) {
            base = &done->second;
            break;
        }
        seen.insert(at);
        const auto it = styles_.constFind(at);
        // A missing style or one of another type ends the chain, and the styles below it are
        // resolved as if they had no base.
        if (it == styles_.constEnd() || it->type != type) break;
        up.emplace_back(at, &*it);
        at = it->based_on;
    }
    // Nothing to merge: the style was in the cache, or the id is empty, absent or of another type
    // and the empty result is returned.
    if (up.empty()) return *base;
    // Down again, each level over the one it is based on.
    for (auto it = up.rbegin(); it != up.rend(); ++it) {
        // Starts from a copy of the base, so the cached ancestor stays unchanged for other styles
        // built on it.
        Resolved r = *base;
        const Style& s = *it->second;
        r.run.take(s.run);
        // A heading of 0 means unset, so the inherited level stays; the shades flag, once set,
        // holds for the whole chain below.
        if (s.heading) r.heading = s.heading;
        if (s.shading) r.shading = s.shading;
        r.shades = r.shades || s.shades;
        // The pointer stays good for the next round because std::map does not move its entries
        // when others are added.
        base = &resolved_.emplace(QString(type) + it->first, r).first->second;
    }
    return *base;
}

// An id that is unknown or belongs to another type falls back as well. The default may itself be
// empty, and resolved() then gives a result with nothing set.
QString Formats::paragraph_style_or_default(const QString& id) const {
    const auto it = styles_.constFind(id);
    return it != styles_.constEnd() && it->type == u'p' ? id : default_paragraph_;
}

RunProps Formats::run_base(const QString& paragraph_style, const QString& character_style) const {
    // The order of the take() calls is the order of precedence, the later one winning: a character
    // style with bold off undoes the bold of the paragraph style.
    RunProps out = defaults_;
    out.take(resolved(paragraph_style_or_default(paragraph_style), u'p').run);
    const auto c = styles_.constFind(character_style);
    out.take(resolved(c != styles_.constEnd() && c->type == u'c' ? character_style : default_character_, u'c')
                 .run);
    return out;
}

int Formats::heading(const QString& paragraph_style) const {
    return resolved(paragraph_style_or_default(paragraph_style), u'p').heading;
}

std::optional<Paint> Formats::paragraph_shading(const QString& paragraph_style) const {
    return resolved(paragraph_style_or_default(paragraph_style), u'p').shading;
}

bool Formats::table_style_shades(const QString& table_style) const {
    const auto it = styles_.constFind(table_style);
    // Passing the style's own type lets the first step of resolved() succeed whatever that type
    // is. An unknown id counts as not shading.
    return it != styles_.constEnd() && resolved(table_style, it->type).shades;
}

}  // namespace papyra::attach::word
