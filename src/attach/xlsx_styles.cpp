/*
 * Works out from a workbook's style and theme parts how a cell looks, and so which of its text a
 * person would see. Styles::read must run first: it fills the lists of number formats, fonts,
 * fills and cell formats, and the const lookups then go from a cell's format index through xf into
 * those lists. A format code is split by parse_format into sections, and shown picks the one for
 * the value, weighs colour and size against the fill, and returns the visible text or an empty
 * string. A text colour that cannot be resolved stays unset, and no text is dropped on its
 * account.
 */
#include "attach/xlsx_styles.h"

#include <algorithm>

namespace papyra::attach::sheet {
namespace {

// Excel's default indexed palette; 64 is the system's text colour, 65 its window.
constexpr unsigned kPalette[] = {
    0x000000, 0xFFFFFF, 0xFF0000, 0x00FF00, 0x0000FF, 0xFFFF00, 0xFF00FF, 0x00FFFF, 0x000000, 0xFFFFFF,
    0xFF0000, 0x00FF00, 0x0000FF, 0xFFFF00, 0xFF00FF, 0x00FFFF, 0x800000, 0x008000, 0x000080, 0x808000,
    0x800080, 0x008080, 0xC0C0C0, 0x808080, 0x9999FF, 0x993366, 0xFFFFCC, 0xCCFFFF, 0x660066, 0xFF8080,
    0x0066CC, 0xCCCCFF, 0x000080, 0xFF00FF, 0xFFFF00, 0x00FFFF, 0x800080, 0x800000, 0x008080, 0x0000FF,
    0x00CCFF, 0xCCFFFF, 0xCCFFCC, 0xFFFF99, 0x99CCFF, 0xFF99CC, 0xCC99FF, 0xFFCC99, 0x3366FF, 0x33CCCC,
    0x99CC00, 0xFFCC00, 0xFF9900, 0xFF6600, 0x666699, 0x969696, 0x003366, 0x339966, 0x003300, 0x333300,
    0x993300, 0x993366, 0x333399, 0x333333, 0x000000, 0xFFFFFF};

// Splits a 0xRRGGBB value into channels from 0 to 255: 0xFF9900 gives 255, 153, 0.
Rgb rgb_of(unsigned v) { return Rgb{double((v >> 16) & 0xFF), double((v >> 8) & 0xFF), double(v & 0xFF)}; }

// Built-in formats 14-22 and 45-47 are dates and times; a custom format is
// one when its code, outside quotes and brackets, holds date or time letters.
DateKind kind_of_code(const QString& code) {
    // The letter m means month or minutes depending on its neighbours, so it sets no flag;
    // yyyy-mm-dd is a date by its y and d, hh:mm a time by its h. Skipping brackets keeps the d of
    // [Red] from making a number a date.
    bool date = false, time = false, quoted = false, bracket = false;
    for (const QChar c : code) {
        if (c == u'"') quoted = !quoted;
        else if (c == u'[' && !quoted) bracket = true;
        else if (c == u']' && !quoted) bracket = false;
        else if (quoted || bracket) continue;
        else if (c == u'y' || c == u'Y' || c == u'd' || c == u'D') date = true;
        else if (c == u'h' || c == u'H' || c == u's' || c == u'S') time = true;
    }
    if (date && time) return DateKind::DateTime;
    return date ? DateKind::Date : time ? DateKind::Time : DateKind::None;
}

// Applies to ids for which the style part defines no code of its own; date_kind looks there first.
DateKind builtin_kind(int id) {
    if (id >= 14 && id <= 17) return DateKind::Date;
    if ((id >= 18 && id <= 21) || (id >= 45 && id <= 47)) return DateKind::Time;
    if (id == 22) return DateKind::DateTime;
    return DateKind::None;
}

// "[White]", "[Color12]" as a colour.
std::optional<Rgb> bracket_colour(const QString& inside) {
    static const std::pair<const char*, unsigned> names[] = {
        {"black", 0x000000}, {"white", 0xFFFFFF},  {"red", 0xFF0000},     {"green", 0x00FF00},
        {"blue", 0x0000FF},  {"yellow", 0xFFFF00}, {"magenta", 0xFF00FF}, {"cyan", 0x00FFFF}};
    const QString lower = inside.toLower();
    for (const auto& [name, v] : names)
        if (lower == QLatin1String(name)) return rgb_of(v);
    if (lower.startsWith(QLatin1String("color"))) {
        bool ok = false;
        const int n = lower.mid(5).toInt(&ok);
        // Color1 to Color56 are palette entries 8 to 63, because the first eight entries are
        // repeated at 8 to 15. "Color12" is entry 19, 0x808000.
        if (ok && n >= 1 && n <= 56) return rgb_of(kPalette[n + 7]);
    }
    return std::nullopt;
}

// Reads one section of a format code, without its semicolons. The empty flag is only ever cleared
// here, by something that puts a visible character on screen, so a section holding just a colour,
// a condition or blanks keeps it.
Section parse_section(const QString& s) {
    Section out;
    for (qsizetype i = 0; i < s.size(); ++i) {
        const QChar c = s.at(i);
        if (c == u'[') {
            const qsizetype end = s.indexOf(u']', i);
            // An unclosed bracket ends the scan; what was found before it still counts.
            if (end < 0) break;
            const QString inside = s.mid(i + 1, end - i - 1).trimmed();
            if (const auto colour = bracket_colour(inside)) {
                out.colour = colour;
            } else if (!inside.isEmpty() && QStringLiteral("<>=").contains(inside.at(0))) {
                // Splits a condition into operator and limit: "[>=100]" gives ">=" and 100. It
                // counts as a condition only if the rest reads as a number.
                qsizetype k = 0;
                while (k < inside.size() && QStringLiteral("<>=").contains(inside.at(k))) ++k;
                bool ok = false;
                out.limit = inside.mid(k).trimmed().toDouble(&ok);
                out.has_condition = ok;
                out.op = inside.left(k);
            } else if (!inside.startsWith(u'$')) {
                out.empty = false;  // elapsed time ([h]) shows a value
            }
            // Continues after the closing bracket, so that the letters inside are not taken for
            // visible characters.
            i = end;
        } else if (c == u'"') {
            // A quoted literal is taken whole, and one without a closing quote runs to the end of
            // the section. A literal of blanks alone shows nothing.
            const qsizetype end = s.indexOf(u'"', i + 1);
            const QString lit = end < 0 ? s.mid(i + 1) : s.mid(i + 1, end - i - 1);
            if (!lit.trimmed().isEmpty()) out.empty = false;
            if (end < 0) break;
            i = end;
        } else if (c == u'_') {
            ++i;  // the width of the next character, as a blank
        } else if (c == u'\\' || c == u'*') {
            // A backslash shows the next character and an asterisk repeats it to fill the cell, so
            // either one followed by a space leaves nothing to see. The character is skipped so it
            // is not read as a code.
            if (i + 1 < s.size() && !s.at(i + 1).isSpace()) out.empty = false;
            ++i;
        } else if (!c.isSpace()) {
            // Digit placeholders, plain letters and signs all show something; @ also marks the
            // section as one that takes text, which section_for_text looks for.
            out.empty = false;
            if (c == u'@') out.text = true;
        }
    }
    return out;
}

bool meets(const Section& s, double v) {
    if (s.op == QLatin1String("<")) return v < s.limit;
    if (s.op == QLatin1String(">")) return v > s.limit;
    if (s.op == QLatin1String("<=") || s.op == QLatin1String("=<")) return v <= s.limit;
    if (s.op == QLatin1String(">=") || s.op == QLatin1String("=>")) return v >= s.limit;
    if (s.op == QLatin1String("<>")) return v != s.limit;
    // Equality is the last case, so "=" needs no test of its own.
    return v == s.limit;
}

}  // namespace

// Splits a code at the semicolons outside quotes into one to four sections. ";;;" gives four empty
// ones, and an empty code gives a single empty one.
NumberFormat parse_format(const QString& code) {
    NumberFormat f;
    f.date = kind_of_code(code);
    QString current;
    bool quoted = false;
    for (qsizetype i = 0; i < code.size() && f.sections.size() < 4; ++i) {
        const QChar c = code.at(i);
        if (c == u'"') quoted = !quoted;
        if (c == u'\\' && i + 1 < code.size() && !quoted) {
            // The backslash is copied along with its character, since parse_section needs both.
            // Taking them as a pair also keeps an escaped semicolon or quote from splitting or
            // quoting: "0\;0" stays one section.
            current += c;
            current += code.at(++i);
            continue;
        }
        if (c == u';' && !quoted) {
            f.sections.push_back(parse_section(current));
            current.clear();
            continue;
        }
        current += c;
    }
    // The last section has no semicolon after it and is added here, unless four are already
    // complete.
    if (f.sections.size() < 4) f.sections.push_back(parse_section(current));
    return f;
}

// Returns the index of the section that formats v, or -1 when none applies. Conditions in the
// first two sections replace the usual split by sign.
int NumberFormat::section_for_number(double v) const {
    const int n = int(sections.size());
    const bool conditional = (n > 0 && sections[0].has_condition) || (n > 1 && sections[1].has_condition);
    if (conditional) {
        // The first match wins, so order matters: with "[<10]0;[<100]0.0;0.00", 5 takes section 0,
        // 50 takes section 1 and 500 the unconditional section 2.
        for (int i = 0; i < std::min(n, 3); ++i) {
            if (!sections[std::size_t(i)].has_condition) return i;  // the one for all others
            if (meets(sections[std::size_t(i)], v)) return i;
        }
        return -1;
    }
    // One section serves all numbers, two split at zero with zero in the first, and three or more
    // give zero the third. With "0;;0" the value -5 lands in the empty section 1 and is hidden.
    if (n <= 1) return 0;
    if (n == 2) return v >= 0 ? 0 : 1;
    return v > 0 ? 0 : v < 0 ? 1 : 2;
}

// A fourth section is always the one for text; with fewer, the first that holds @ is used.
int NumberFormat::section_for_text() const {
    if (sections.size() >= 4) return 3;
    for (std::size_t i = 0; i < sections.size(); ++i)
        if (sections[i].text) return int(i);
    return -1;  // no section for text: it shows as it is
}

// Reads the colour attributes of the current element without resolving them, so it needs neither
// theme nor palette. If several are present, rgb wins over theme, theme over indexed and indexed
// over auto; with none of them there is no colour.
std::optional<ColourSpec> Styles::colour_of(BoundedXml& x) {
    ColourSpec c;
    bool ok = false;
    if (const auto rgb = rgb_of_hex(x.attr(QLatin1String("rgb")))) {
        c.kind = ColourSpec::Kind::Rgb;
        c.rgb = *rgb;
    } else if (const int t = x.attr(QLatin1String("theme")).toInt(&ok); ok) {
        c.kind = ColourSpec::Kind::Theme;
        c.index = t;
    } else if (const int i = x.attr(QLatin1String("indexed")).toInt(&ok); ok) {
        c.kind = ColourSpec::Kind::Indexed;
        c.index = i;
    } else if (x.attr(QLatin1String("auto")) == QLatin1String("1") ||
               x.attr(QLatin1String("auto")) == QLatin1String("true")) {
        c.kind = ColourSpec::Kind::Auto;
    } else {
        return std::nullopt;
    }
    // A missing tint reads as 0, which colour takes as no change.
    c.tint = x.attr(QLatin1String("tint")).toDouble();
    return c;
}

// Resolves a spec against the palette and theme that read has loaded. An index outside either
// range gives no colour rather than a guess.
std::optional<Rgb> Styles::colour(const ColourSpec& c) const {
    std::optional<Rgb> base;
    switch (c.kind) {
    case ColourSpec::Kind::Rgb: base = c.rgb; break;
    case ColourSpec::Kind::Auto: base = kBlack; break;  // Excel's automatic text is black on any fill
    case ColourSpec::Kind::Indexed:
        if (c.index >= 0 && std::size_t(c.index) < palette_.size()) base = palette_[std::size_t(c.index)];
        break;
    case ColourSpec::Kind::Theme: {
        // Excel counts the scheme light before dark: 0 is lt1, 1 dk1, 2 lt2, 3 dk2.
        static const char* const slots[] = {"lt1",     "dk1",     "lt2",     "dk2",
                                            "accent1", "accent2", "accent3", "accent4",
                                            "accent5", "accent6", "hlink",   "folHlink"};
        if (c.index >= 0 && c.index < 12) base = theme_.scheme(QLatin1String(slots[c.index]));
        break;
    }
    case ColourSpec::Kind::None: break;
    }
    // The tint is applied last, to whichever base was found, so it works alike on theme, palette
    // and direct colours.
    if (base && c.tint != 0) base = tint_lightness(*base, c.tint);
    return base;
}

// Meant to be called once per object, since the lists are appended to. The theme and the default
// palette come before the style part because fills are resolved to colours while it is being read.
void Styles::read(Package& pkg, const QString& styles_part, const QString& theme_part) {
    constexpr std::size_t kMaxEntries = 65536;
    theme_.read(pkg.part(theme_part), pkg.budget());
    for (const unsigned v : kPalette) palette_.push_back(rgb_of(v));
    BoundedXml x(pkg.part(styles_part), pkg.budget());
    bool solid = false, custom_palette = false;
    // Cells refer to fonts, fills and formats by position, so only entries inside these lists may
    // count. The same element names occur elsewhere, as xf does in cellStyleXfs, and would shift
    // the positions.
    enum class In { None, Fonts, Fills, CellXfs, Palette } in = In::None;
    while (x.next()) {
        const QStringView n = x.name();
        if (x.end()) {
            if (n == QLatin1String("fonts") || n == QLatin1String("fills") || n == QLatin1String("cellXfs") ||
                n == QLatin1String("indexedColors"))
                in = In::None;
            continue;
        }
        if (!x.start()) continue;
        if (n == QLatin1String("numFmt")) {
            if (formats_.size() < int(kMaxEntries))
                formats_.insert(x.attr(QLatin1String("numFmtId")).toInt(),
                                parse_format(x.attr(QLatin1String("formatCode")).toString()));
        } else if (n == QLatin1String("fonts")) {
            in = In::Fonts;
        } else if (n == QLatin1String("fills")) {
            in = In::Fills;
        } else if (n == QLatin1String("cellXfs")) {
            in = In::CellXfs;
        } else if (n == QLatin1String("indexedColors")) {
            in = In::Palette;
        } else if (in == In::Palette && n == QLatin1String("rgbColor")) {
            // The first custom entry drops the default palette, once. Custom entries stop at 64 so
            // that the system colours keep places 64 and 65.
            if (!custom_palette) palette_.resize(0), custom_palette = true;
            if (const auto c = rgb_of_hex(x.attr(QLatin1String("rgb"))); c && palette_.size() < 64)
                palette_.push_back(*c);
        } else if (in == In::Fonts && n == QLatin1String("font") && fonts_.size() < kMaxEntries) {
            fonts_.emplace_back();
        } else if (in == In::Fonts && !fonts_.empty() && n == QLatin1String("color")) {
            // Kept as a spec and resolved only in shown, when the whole part has been read.
            fonts_.back().colour = colour_of(x);
        } else if (in == In::Fonts && !fonts_.empty() && n == QLatin1String("sz")) {
            fonts_.back().points = x.attr(QLatin1String("val")).toDouble();
        } else if (in == In::Fills && n == QLatin1String("fill") && fills_.size() < kMaxEntries) {
            // An entry is added even if nothing inside it is understood, to keep later positions
            // right; solid is reset so the previous fill's pattern does not carry over.
            fills_.emplace_back();
            solid = false;
        } else if (in == In::Fills && !fills_.empty() && n == QLatin1String("patternFill")) {
            const QStringView pattern = x.attr(QLatin1String("patternType"));
            solid = pattern == QLatin1String("solid");
            // A pattern mixes two colours: what it shows under text is unknown.
            if (!solid && !pattern.isEmpty() && pattern != QLatin1String("none"))
                fills_.back() = Paint::unknown();
        } else if (in == In::Fills && !fills_.empty() && n == QLatin1String("gradientFill")) {
            fills_.back() = Paint::unknown();
        } else if (in == In::Fills && !fills_.empty() && solid && n == QLatin1String("fgColor")) {
            // In a solid fill the foreground colour is the one that covers the cell. If it cannot
            // be resolved the fill is marked unknown, not absent, because something does lie under
            // the text.
            const auto spec = colour_of(x);
            const std::optional<Rgb> c = spec ? colour(*spec) : std::nullopt;
            fills_.back() = c ? Paint::solid(*c) : Paint::unknown();
        } else if (in == In::CellXfs && n == QLatin1String("xf") && xfs_.size() < kMaxEntries) {
            // A missing id reads as 0, the first entry of its list.
            xfs_.push_back({x.attr(QLatin1String("numFmtId")).toInt(),
                            x.attr(QLatin1String("fontId")).toInt(),
                            x.attr(QLatin1String("fillId")).toInt()});
        }
    }
    if (palette_.size() < 66) {  // a custom palette short of entries: the rest as the default's
        // Starts at the palette's own length, so the entries already there stay: one with 56
        // colours gets default entries 56 to 65.
        for (std::size_t i = palette_.size(); i < std::size(kPalette); ++i)
            palette_.push_back(rgb_of(kPalette[i]));
    }
}

// The reference points into the list or to a static default, so it holds even when no formats were
// read.
const Styles::Xf& Styles::xf(int index) const {
    static const Xf none;
    // A cell without a format, or with one that does not exist, has the default (xf 0).
    if (index >= 0 && std::size_t(index) < xfs_.size()) return xfs_[std::size_t(index)];
    return xfs_.empty() ? none : xfs_.front();
}

// A code from the style part takes precedence over the built-in meaning of the same id.
DateKind Styles::date_kind(int index) const {
    const Xf& f = xf(index);
    const auto it = formats_.constFind(f.number_format);
    return it != formats_.constEnd() ? it->date : builtin_kind(f.number_format);
}

// Returns the part of the value that can be seen, or an empty string. The caller sets text for
// strings and number for numeric values; booleans and errors come with neither and are hidden by
// the format only if all its sections are empty.
QString Styles::shown(int index, const QString& value, std::optional<double> number, bool text,
                      const RichText* rich, bool unknown_background) const {
    const Xf& f = xf(index);
    std::optional<Rgb> section_colour;
    if (const auto it = formats_.constFind(f.number_format); it != formats_.constEnd()) {
        const NumberFormat& nf = *it;
        int s = -1;
        if (text) s = nf.section_for_text();
        else if (number) s = nf.section_for_number(*number);
        else if (std::all_of(nf.sections.begin(), nf.sections.end(),
                             [](const Section& x) { return x.empty; }))
            return {};  // ";;;" hides even what is neither number nor text
        // With s at -1 no section applies: the value is not hidden by the format and takes its
        // colour from the font.
        if (s >= 0 && std::size_t(s) < nf.sections.size()) {
            if (nf.sections[std::size_t(s)].empty) return {};
            section_colour = nf.sections[std::size_t(s)].colour;
        }
    }
    const Font font = f.font >= 0 && std::size_t(f.font) < fonts_.size() ? fonts_[std::size_t(f.font)]
                                                                         : Font();
    const Paint fill = f.fill >= 0 && std::size_t(f.fill) < fills_.size() ? fills_[std::size_t(f.fill)]
                                                                          : Paint();
    std::optional<Rgb> under = background_of({fill});
    // A cell with a fill of its own covers the picture, so its background stays as worked out.
    if (unknown_background && fill.none()) under.reset();  // the sheet's picture lies behind
    // The section's colour overrides the font's, and black stands in only when the font names
    // none. A font colour that fails to resolve stays unset instead of turning black.
    const std::optional<Rgb> cell_colour = section_colour ? section_colour
                                           : font.colour  ? colour(*font.colour)
                                                          : std::optional<Rgb>(kBlack);
    const auto unseen = [&](const std::optional<Rgb>& c, double points) {
        // A size of 0 means none was given, so only positive sizes are tested.
        if (points > 0 && too_small_pt(points)) return true;
        return c && unseen_colour(*c, 1, under);
    };
    // A section colour applies to the whole cell, so the runs' own looks no longer matter and the
    // text is kept or dropped in one piece.
    if (!rich || rich->runs.empty() || section_colour)
        return unseen(cell_colour, font.points) ? QString() : value;
    // Each run of rich text in its own colour and size.
    QString out;
    for (std::size_t i = 0; i < rich->runs.size(); ++i) {
        const auto& [start, look] = rich->runs[i];
        // A run reaches to the start of the next, the last one to the end of the text: starts 0
        // and 2 in "abcde" give "ab" and "cde".
        const qsizetype end = i + 1 < rich->runs.size() ? rich->runs[i + 1].first : rich->text.size();
        // A run without its own colour or size takes the cell's. Runs are judged one by one, so an
        // unseen run drops out while its neighbours are joined.
        const std::optional<Rgb> c = look.colour ? colour(*look.colour) : cell_colour;
        if (!unseen(c, look.points > 0 ? look.points : font.points))
            out += rich->text.mid(start, end - start);
    }
    return out;
}

}  // namespace papyra::attach::sheet
