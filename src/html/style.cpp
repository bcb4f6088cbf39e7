#include "html/style.h"

#include <algorithm>
#include <cctype>
#include <cmath>
#include <cstdlib>
#include <optional>
#include <unordered_map>

#include "html/chars.h"

namespace papyra::html {
namespace {

// An offset at least this far to the left or top places a box off-screen.
constexpr double OFF_SCREEN_PX = 500;
// Custom properties resolved inside one another at most this deep.
constexpr int MAX_VAR_DEPTH = 8;
// A value with its var() references resolved is invalid past this size.
constexpr std::size_t MAX_VAR_VALUE = 16 * 1024;

std::string lower(std::string_view s) {
    std::string out(s);
    for (char& c : out) c = ascii_lower(c);
    return out;
}

void append_utf8(std::string& out, unsigned long cp) {
    if (cp == 0 || cp > 0x10FFFF || (cp >= 0xD800 && cp <= 0xDFFF)) cp = 0xFFFD;
    if (cp < 0x80) {
        out += char(cp);
    } else if (cp < 0x800) {
        out += char(0xC0 | (cp >> 6));
        out += char(0x80 | (cp & 0x3F));
    } else if (cp < 0x10000) {
        out += char(0xE0 | (cp >> 12));
        out += char(0x80 | ((cp >> 6) & 0x3F));
        out += char(0x80 | (cp & 0x3F));
    } else {
        out += char(0xF0 | (cp >> 18));
        out += char(0x80 | ((cp >> 12) & 0x3F));
        out += char(0x80 | ((cp >> 6) & 0x3F));
        out += char(0x80 | (cp & 0x3F));
    }
}

bool hex_digit(char c) { return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f') || (c >= 'A' && c <= 'F'); }

// CSS comments made blanks and escapes resolved: "display/**/:none" and
// "displ\61y:none" both hide, as a browser reads them.
std::string clean_css(std::string_view css) {
    std::string out;
    out.reserve(css.size());
    for (std::size_t i = 0; i < css.size();) {
        if (css[i] == '/' && i + 1 < css.size() && css[i + 1] == '*') {
            const std::size_t end = css.find("*/", i + 2);
            if (end == std::string_view::npos) break;
            out += ' ';  // a comment parts tokens as a blank does
            i = end + 2;
            continue;
        }
        if (css[i] == '\\' && i + 1 < css.size()) {
            std::size_t j = i + 1;
            while (j < css.size() && j - i <= 6 && hex_digit(css[j])) ++j;
            if (j > i + 1) {
                append_utf8(out,
                            std::strtoul(std::string(css.substr(i + 1, j - i - 1)).c_str(), nullptr, 16));
                if (j < css.size() && is_html_space(static_cast<unsigned char>(css[j]))) ++j;
                i = j;
            } else if (css[i + 1] == '\n') {
                i += 2;
            } else {
                out += css[i + 1];
                i += 2;
            }
            continue;
        }
        out += css[i++];
    }
    return out;
}

// Splits at `sep` outside parentheses and quotes.
std::vector<std::string_view> split_top(std::string_view s, char sep) {
    std::vector<std::string_view> parts;
    int depth = 0;
    char quote = 0;
    std::size_t from = 0;
    for (std::size_t i = 0; i < s.size(); ++i) {
        const char c = s[i];
        if (quote) {
            if (c == quote) quote = 0;
        } else if (c == '"' || c == '\'') {
            quote = c;
        } else if (c == '(') {
            ++depth;
        } else if (c == ')') {
            if (depth > 0) --depth;
        } else if (c == sep && depth == 0) {
            parts.push_back(s.substr(from, i - from));
            from = i + 1;
        }
    }
    parts.push_back(s.substr(from));
    return parts;
}

// Declarations of a cleaned block; property names in lower case (custom
// properties keep their case), values trimmed, "!important" taken off.
std::vector<StyleSheet::Declaration> declarations(std::string_view block) {
    std::vector<StyleSheet::Declaration> out;
    for (std::string_view decl : split_top(block, ';')) {
        const std::size_t colon = decl.find(':');
        if (colon == std::string_view::npos) continue;
        const std::string_view prop = trim_html_space(decl.substr(0, colon));
        if (prop.empty()) continue;
        std::string_view value = trim_html_space(decl.substr(colon + 1));
        bool important = false;
        const std::size_t bang = value.rfind('!');
        if (bang != std::string_view::npos && lower(trim_html_space(value.substr(bang + 1))) == "important") {
            important = true;
            value = trim_html_space(value.substr(0, bang));
        }
        const bool custom = prop.size() > 2 && prop[0] == '-' && prop[1] == '-';
        out.push_back({custom ? std::string(prop) : lower(prop), std::string(value), important});
    }
    return out;
}

bool ident_char(char c) {
    return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '-' ||
           c == '_' || static_cast<unsigned char>(c) >= 0x80;
}

// One selector of a list as compounds; nothing when it uses anything this
// model does not read (attributes, pseudo-classes, sibling combinators), so
// such a rule never hides anything.
std::optional<StyleSheet::Rule> parse_selector(std::string_view sel) {
    StyleSheet::Rule rule;
    std::size_t i = 0;
    bool child = false;
    unsigned ids = 0, classes = 0, types = 0;
    while (true) {
        bool spaced = false;
        while (i < sel.size() && (is_html_space(static_cast<unsigned char>(sel[i])) || sel[i] == '>')) {
            if (sel[i] == '>') child = true;
            spaced = true;
            ++i;
        }
        if (i >= sel.size()) break;
        if (!rule.compounds.empty() && !spaced) return std::nullopt;
        StyleSheet::Compound c;
        c.child = child && !rule.compounds.empty();
        if (child && rule.compounds.empty()) return std::nullopt;
        child = false;
        bool any = false;
        if (sel[i] == '*') {
            ++i;
            any = true;
        } else if (ident_char(sel[i])) {
            const std::size_t from = i;
            while (i < sel.size() && ident_char(sel[i])) ++i;
            c.tag = lower(sel.substr(from, i - from));
            ++types;
            any = true;
        }
        while (i < sel.size() && (sel[i] == '.' || sel[i] == '#')) {
            const char kind = sel[i++];
            const std::size_t from = i;
            while (i < sel.size() && ident_char(sel[i])) ++i;
            if (i == from) return std::nullopt;
            const std::string name = lower(sel.substr(from, i - from));
            if (kind == '#') {
                if (!c.id.empty() && c.id != name) return std::nullopt;  // matches nothing
                c.id = name;
                ++ids;
            } else {
                c.classes.push_back(name);
                ++classes;
            }
            any = true;
        }
        if (!any) return std::nullopt;
        if (i < sel.size() && !is_html_space(static_cast<unsigned char>(sel[i])) && sel[i] != '>')
            return std::nullopt;
        rule.compounds.push_back(std::move(c));
    }
    if (rule.compounds.empty() || child) return std::nullopt;
    rule.specificity = std::min(ids, 255u) << 16 | std::min(classes, 255u) << 8 | std::min(types, 255u);
    return rule;
}

// Position of the "}" closing the block opened just before `from`, or the end.
std::size_t block_end(std::string_view css, std::size_t from) {
    int depth = 1;
    char quote = 0;
    for (std::size_t i = from; i < css.size(); ++i) {
        const char c = css[i];
        if (quote) {
            if (c == quote) quote = 0;
        } else if (c == '"' || c == '\'') {
            quote = c;
        } else if (c == '{') {
            ++depth;
        } else if (c == '}' && --depth == 0) {
            return i;
        }
    }
    return css.size();
}

bool screen_media(std::string_view query) {
    const std::string q = lower(trim_html_space(query));
    return q == "screen" || q == "all";
}

}  // namespace

void StyleSheet::add_rules(std::string_view selectors, std::string_view block) {
    const std::vector<Declaration> decls = declarations(block);
    if (decls.empty()) return;
    for (std::string_view sel : split_top(selectors, ',')) {
        if (rules_.size() >= MAX_RULES) return;
        std::optional<Rule> rule = parse_selector(trim_html_space(sel));
        if (!rule) continue;
        rule->declarations = decls;
        const Compound& last = rule->compounds.back();
        const std::string key = !last.id.empty()        ? "#" + last.id
                                : !last.classes.empty() ? "." + last.classes.front()
                                : !last.tag.empty()     ? last.tag
                                                        : std::string("*");
        index_[key].push_back(rules_.size());
        rules_.push_back(std::move(*rule));
    }
}

void StyleSheet::add(std::string_view raw) {
    const std::string css = clean_css(raw);
    std::string_view s(css);
    // Each step consumes at least one character, so the reading is linear.
    std::vector<std::pair<std::size_t, std::size_t>> pending{{0, s.size()}};
    while (!pending.empty() && rules_.size() < MAX_RULES) {
        auto [at, end] = pending.back();
        pending.pop_back();
        while (at < end && rules_.size() < MAX_RULES) {
            std::size_t i = at;
            while (i < end && s[i] != '{' && s[i] != ';' && s[i] != '}') ++i;
            const std::string_view prelude = trim_html_space(s.substr(at, i - at));
            if (i >= end) break;
            if (s[i] != '{') {  // "@import ...;", a stray "}" or ";"
                at = i + 1;
                continue;
            }
            const std::size_t close = std::min(block_end(s, i + 1), end);
            if (!prelude.empty() && prelude[0] == '@') {
                if (starts_with_nocase(prelude, "@media") && screen_media(prelude.substr(6))) {
                    // The rest of this level waits until the media block is read.
                    pending.emplace_back(close + 1, end);
                    pending.emplace_back(i + 1, close);
                    break;
                }
            } else {
                add_rules(prelude, s.substr(i + 1, close - i - 1));
            }
            at = close + 1;
        }
    }
}

std::string_view attribute(const GumboElement& element, const char* name) {
    const GumboAttribute* a = gumbo_get_attribute(&element.attributes, name);
    return a && a->value ? std::string_view(a->value) : std::string_view();
}

namespace {

// ---- values ----

struct Number {
    double value;
    std::string unit;  // lower case; "" for a bare number
};

std::optional<Number> number(std::string_view v) {
    v = trim_html_space(v);
    std::size_t i = 0;
    if (i < v.size() && (v[i] == '+' || v[i] == '-')) ++i;
    const std::size_t digits = i;
    while (i < v.size() && ((v[i] >= '0' && v[i] <= '9') || v[i] == '.')) ++i;
    if (i == digits) return std::nullopt;
    char* end = nullptr;
    const std::string text(v.substr(0, i));
    const double d = std::strtod(text.c_str(), &end);
    if (!std::isfinite(d)) return std::nullopt;
    return Number{d, lower(v.substr(i))};
}

// A length in pixels; `em` is the font size it is relative to, `percent_of`
// what a percentage is of (nothing when a percentage cannot be resolved).
std::optional<double> length_px(std::string_view v, double em, std::optional<double> percent_of = {}) {
    const std::optional<Number> n = number(v);
    if (!n) return std::nullopt;
    const std::string& u = n->unit;
    if (u == "px" || (u.empty() && n->value == 0)) return n->value;
    if (u == "pt") return n->value * 4 / 3;
    if (u == "pc") return n->value * 16;
    if (u == "in") return n->value * 96;
    if (u == "cm") return n->value * 96 / 2.54;
    if (u == "mm") return n->value * 96 / 25.4;
    if (u == "q") return n->value * 96 / 101.6;
    if (u == "em") return n->value * em;
    if (u == "rem") return n->value * 16;
    if (u == "ex" || u == "ch") return n->value * em / 2;
    if (u == "vw" || u == "vh" || u == "vmin" || u == "vmax") return n->value * 8;  // an 800 px window
    if (u == "%" && percent_of) return n->value * *percent_of / 100;
    return std::nullopt;
}

std::optional<double> font_size_px(std::string_view raw, double parent) {
    const std::string v = lower(trim_html_space(raw));
    static const std::pair<const char*, double> keywords[] = {
        {"xx-small", 9}, {"x-small", 10}, {"small", 13},    {"medium", 16},
        {"large", 18},   {"x-large", 24}, {"xx-large", 32}, {"xxx-large", 48}};
    for (const auto& [k, px] : keywords)
        if (v == k) return px;
    if (v == "smaller") return parent / 1.2;
    if (v == "larger") return parent * 1.2;
    return length_px(v, parent, parent);
}

// The size in the "font" shorthand: the first token that starts with a
// digit or a dot (or is a size keyword), before any "/line-height".
std::optional<double> font_shorthand_px(std::string_view v, double parent) {
    std::size_t i = 0;
    while (i < v.size()) {
        while (i < v.size() && is_html_space(static_cast<unsigned char>(v[i]))) ++i;
        std::size_t j = i;
        while (j < v.size() && !is_html_space(static_cast<unsigned char>(v[j])) && v[j] != '/') ++j;
        const std::string_view token = v.substr(i, j - i);
        if (!token.empty() && ((token[0] >= '0' && token[0] <= '9') || token[0] == '.'))
            return font_size_px(token, parent);
        if (const std::optional<double> k = font_size_px(token, parent);
            k && !token.empty() && (token[0] < '0' || token[0] > '9'))
            return k;
        while (j < v.size() && !is_html_space(static_cast<unsigned char>(v[j]))) ++j;
        i = j;
    }
    return std::nullopt;
}

struct Color {
    Rgb rgb;
    double alpha = 1;
};

const std::unordered_map<std::string, unsigned>& named_colors() {
    static const std::unordered_map<std::string, unsigned> names = {
        {"aliceblue", 0xf0f8ff},
        {"antiquewhite", 0xfaebd7},
        {"aqua", 0x00ffff},
        {"aquamarine", 0x7fffd4},
        {"azure", 0xf0ffff},
        {"beige", 0xf5f5dc},
        {"bisque", 0xffe4c4},
        {"black", 0x000000},
        {"blanchedalmond", 0xffebcd},
        {"blue", 0x0000ff},
        {"blueviolet", 0x8a2be2},
        {"brown", 0xa52a2a},
        {"burlywood", 0xdeb887},
        {"cadetblue", 0x5f9ea0},
        {"chartreuse", 0x7fff00},
        {"chocolate", 0xd2691e},
        {"coral", 0xff7f50},
        {"cornflowerblue", 0x6495ed},
        {"cornsilk", 0xfff8dc},
        {"crimson", 0xdc143c},
        {"cyan", 0x00ffff},
        {"darkblue", 0x00008b},
        {"darkcyan", 0x008b8b},
        {"darkgoldenrod", 0xb8860b},
        {"darkgray", 0xa9a9a9},
        {"darkgrey", 0xa9a9a9},
        {"darkgreen", 0x006400},
        {"darkkhaki", 0xbdb76b},
        {"darkmagenta", 0x8b008b},
        {"darkolivegreen", 0x556b2f},
        {"darkorange", 0xff8c00},
        {"darkorchid", 0x9932cc},
        {"darkred", 0x8b0000},
        {"darksalmon", 0xe9967a},
        {"darkseagreen", 0x8fbc8f},
        {"darkslateblue", 0x483d8b},
        {"darkslategray", 0x2f4f4f},
        {"darkslategrey", 0x2f4f4f},
        {"darkturquoise", 0x00ced1},
        {"darkviolet", 0x9400d3},
        {"deeppink", 0xff1493},
        {"deepskyblue", 0x00bfff},
        {"dimgray", 0x696969},
        {"dimgrey", 0x696969},
        {"dodgerblue", 0x1e90ff},
        {"firebrick", 0xb22222},
        {"floralwhite", 0xfffaf0},
        {"forestgreen", 0x228b22},
        {"fuchsia", 0xff00ff},
        {"gainsboro", 0xdcdcdc},
        {"ghostwhite", 0xf8f8ff},
        {"gold", 0xffd700},
        {"goldenrod", 0xdaa520},
        {"gray", 0x808080},
        {"grey", 0x808080},
        {"green", 0x008000},
        {"greenyellow", 0xadff2f},
        {"honeydew", 0xf0fff0},
        {"hotpink", 0xff69b4},
        {"indianred", 0xcd5c5c},
        {"indigo", 0x4b0082},
        {"ivory", 0xfffff0},
        {"khaki", 0xf0e68c},
        {"lavender", 0xe6e6fa},
        {"lavenderblush", 0xfff0f5},
        {"lawngreen", 0x7cfc00},
        {"lemonchiffon", 0xfffacd},
        {"lightblue", 0xadd8e6},
        {"lightcoral", 0xf08080},
        {"lightcyan", 0xe0ffff},
        {"lightgoldenrodyellow", 0xfafad2},
        {"lightgray", 0xd3d3d3},
        {"lightgrey", 0xd3d3d3},
        {"lightgreen", 0x90ee90},
        {"lightpink", 0xffb6c1},
        {"lightsalmon", 0xffa07a},
        {"lightseagreen", 0x20b2aa},
        {"lightskyblue", 0x87cefa},
        {"lightslategray", 0x778899},
        {"lightslategrey", 0x778899},
        {"lightsteelblue", 0xb0c4de},
        {"lightyellow", 0xffffe0},
        {"lime", 0x00ff00},
        {"limegreen", 0x32cd32},
        {"linen", 0xfaf0e6},
        {"magenta", 0xff00ff},
        {"maroon", 0x800000},
        {"mediumaquamarine", 0x66cdaa},
        {"mediumblue", 0x0000cd},
        {"mediumorchid", 0xba55d3},
        {"mediumpurple", 0x9370db},
        {"mediumseagreen", 0x3cb371},
        {"mediumslateblue", 0x7b68ee},
        {"mediumspringgreen", 0x00fa9a},
        {"mediumturquoise", 0x48d1cc},
        {"mediumvioletred", 0xc71585},
        {"midnightblue", 0x191970},
        {"mintcream", 0xf5fffa},
        {"mistyrose", 0xffe4e1},
        {"moccasin", 0xffe4b5},
        {"navajowhite", 0xffdead},
        {"navy", 0x000080},
        {"oldlace", 0xfdf5e6},
        {"olive", 0x808000},
        {"olivedrab", 0x6b8e23},
        {"orange", 0xffa500},
        {"orangered", 0xff4500},
        {"orchid", 0xda70d6},
        {"palegoldenrod", 0xeee8aa},
        {"palegreen", 0x98fb98},
        {"paleturquoise", 0xafeeee},
        {"palevioletred", 0xdb7093},
        {"papayawhip", 0xffefd5},
        {"peachpuff", 0xffdab9},
        {"peru", 0xcd853f},
        {"pink", 0xffc0cb},
        {"plum", 0xdda0dd},
        {"powderblue", 0xb0e0e6},
        {"purple", 0x800080},
        {"rebeccapurple", 0x663399},
        {"red", 0xff0000},
        {"rosybrown", 0xbc8f8f},
        {"royalblue", 0x4169e1},
        {"saddlebrown", 0x8b4513},
        {"salmon", 0xfa8072},
        {"sandybrown", 0xf4a460},
        {"seagreen", 0x2e8b57},
        {"seashell", 0xfff5ee},
        {"sienna", 0xa0522d},
        {"silver", 0xc0c0c0},
        {"skyblue", 0x87ceeb},
        {"slateblue", 0x6a5acd},
        {"slategray", 0x708090},
        {"slategrey", 0x708090},
        {"snow", 0xfffafa},
        {"springgreen", 0x00ff7f},
        {"steelblue", 0x4682b4},
        {"tan", 0xd2b48c},
        {"teal", 0x008080},
        {"thistle", 0xd8bfd8},
        {"tomato", 0xff6347},
        {"turquoise", 0x40e0d0},
        {"violet", 0xee82ee},
        {"wheat", 0xf5deb3},
        {"white", 0xffffff},
        {"whitesmoke", 0xf5f5f5},
        {"yellow", 0xffff00},
        {"yellowgreen", 0x9acd32},
        // The system colours a mail program would draw with on its default page.
        {"window", 0xffffff},
        {"canvas", 0xffffff},
        {"windowtext", 0x000000},
        {"canvastext", 0x000000},
    };
    return names;
}

Rgb from_hex(unsigned v) { return Rgb{double((v >> 16) & 255), double((v >> 8) & 255), double(v & 255)}; }

// The numbers of a functional colour notation: commas, blanks and "/" separate.
std::vector<std::string_view> color_args(std::string_view inner) {
    std::vector<std::string_view> out;
    std::size_t i = 0;
    while (i < inner.size()) {
        while (i < inner.size() &&
               (is_html_space(static_cast<unsigned char>(inner[i])) || inner[i] == ',' || inner[i] == '/'))
            ++i;
        std::size_t j = i;
        while (j < inner.size() && !is_html_space(static_cast<unsigned char>(inner[j])) && inner[j] != ',' &&
               inner[j] != '/')
            ++j;
        if (j > i) out.push_back(inner.substr(i, j - i));
        i = j;
    }
    return out;
}

double channel(std::string_view v, double scale) {
    const std::optional<Number> n = number(v);
    if (!n) return 0;
    const double d = n->unit == "%" ? n->value * scale / 100 : n->value;
    return std::clamp(d, 0.0, scale);
}

double alpha_of(std::string_view v) {
    const std::optional<Number> n = number(v);
    if (!n) return 1;
    return std::clamp(n->unit == "%" ? n->value / 100 : n->value, 0.0, 1.0);
}

Rgb hsl(double h, double s, double l) {
    h = std::fmod(std::fmod(h, 360) + 360, 360) / 360;
    auto hue = [](double p, double q, double t) {
        if (t < 0) t += 1;
        if (t > 1) t -= 1;
        if (t < 1.0 / 6) return p + (q - p) * 6 * t;
        if (t < 0.5) return q;
        if (t < 2.0 / 3) return p + (q - p) * (2.0 / 3 - t) * 6;
        return p;
    };
    if (s == 0) return Rgb{l * 255, l * 255, l * 255};
    const double q = l < 0.5 ? l * (1 + s) : l + s - l * s;
    const double p = 2 * l - q;
    return Rgb{hue(p, q, h + 1.0 / 3) * 255, hue(p, q, h) * 255, hue(p, q, h - 1.0 / 3) * 255};
}

// A colour value; `current` stands for currentColor. Nothing when the value
// is no colour this model reads (it is then ignored, as a browser ignores it).
std::optional<Color> parse_color(std::string_view raw, const Color& current) {
    const std::string v = lower(trim_html_space(raw));
    if (v.empty()) return std::nullopt;
    if (v == "transparent") return Color{{0, 0, 0}, 0};
    if (v == "currentcolor") return current;
    std::string_view hex = v;
    if (hex[0] == '#' || (hex.size() == 6 && std::all_of(hex.begin(), hex.end(), hex_digit))) {
        // Mail programs accept "ffffff" in bgcolor without the "#".
        if (hex[0] == '#') hex.remove_prefix(1);
        if (!std::all_of(hex.begin(), hex.end(), hex_digit)) return std::nullopt;
        auto d = [&](std::size_t i) {
            return double(std::strtoul(std::string(hex.substr(i, 1)).c_str(), nullptr, 16));
        };
        auto dd = [&](std::size_t i) {
            return double(std::strtoul(std::string(hex.substr(i, 2)).c_str(), nullptr, 16));
        };
        if (hex.size() == 3 || hex.size() == 4)
            return Color{{d(0) * 17, d(1) * 17, d(2) * 17}, hex.size() == 4 ? d(3) * 17 / 255 : 1};
        if (hex.size() == 6 || hex.size() == 8)
            return Color{{dd(0), dd(2), dd(4)}, hex.size() == 8 ? dd(6) / 255 : 1};
        return std::nullopt;
    }
    const std::size_t open = v.find('(');
    if (open != std::string::npos && v.back() == ')') {
        const std::string_view fn = std::string_view(v).substr(0, open);
        const std::vector<std::string_view> a = color_args(
            std::string_view(v).substr(open + 1, v.size() - open - 2));
        if ((fn == "rgb" || fn == "rgba") && a.size() >= 3)
            return Color{{channel(a[0], 255), channel(a[1], 255), channel(a[2], 255)},
                         a.size() > 3 ? alpha_of(a[3]) : 1};
        if ((fn == "hsl" || fn == "hsla") && a.size() >= 3) {
            const std::optional<Number> h = number(a[0]);
            return Color{hsl(h ? h->value : 0, channel(a[1], 100) / 100, channel(a[2], 100) / 100),
                         a.size() > 3 ? alpha_of(a[3]) : 1};
        }
        return std::nullopt;
    }
    const auto& names = named_colors();
    const auto it = names.find(v);
    if (it == names.end()) return std::nullopt;
    return Color{from_hex(it->second), 1};
}

// ---- the cascade ----

struct Winner {
    const std::string* value = nullptr;
    unsigned long long rank = 0;
};

// Important over normal, inline over the sheet, then specificity, then order.
unsigned long long rank_of(bool important, bool inline_style, unsigned specificity, std::size_t order) {
    return (static_cast<unsigned long long>(important) << 62) |
           (static_cast<unsigned long long>(inline_style) << 61) |
           (static_cast<unsigned long long>(specificity & 0xFFFFFF) << 32) | (order & 0xFFFFFFFFull);
}

bool has_class(const GumboElement& el, const std::string& name) {
    const std::string_view list = attribute(el, "class");
    std::size_t i = 0;
    while (i < list.size()) {
        while (i < list.size() && is_html_space(static_cast<unsigned char>(list[i]))) ++i;
        std::size_t j = i;
        while (j < list.size() && !is_html_space(static_cast<unsigned char>(list[j]))) ++j;
        if (j - i == name.size() && starts_with_nocase(list.substr(i, j - i), name)) return true;
        i = j;
    }
    return false;
}

std::string tag_name(const GumboElement& el) {
    if (el.tag != GUMBO_TAG_UNKNOWN) return gumbo_normalized_tagname(el.tag);
    GumboStringPiece piece = el.original_tag;
    gumbo_tag_from_original_text(&piece);
    return lower(std::string_view(piece.data, piece.length));
}

// Without building the name of a known tag: this runs for every ancestor.
bool tag_is(const GumboElement& el, const std::string& tag) {
    if (el.tag != GUMBO_TAG_UNKNOWN) return tag == gumbo_normalized_tagname(el.tag);
    return tag == tag_name(el);
}

bool matches(const StyleSheet::Compound& c, const GumboElement& el) {
    if (!c.tag.empty() && !tag_is(el, c.tag)) return false;
    if (!c.id.empty()) {
        const std::string_view id = attribute(el, "id");
        if (id.size() != c.id.size() || !starts_with_nocase(id, c.id)) return false;
    }
    for (const std::string& cls : c.classes)
        if (!has_class(el, cls)) return false;
    return true;
}

// Matches compounds [0, k] against the ancestors [0, upto), right to left,
// going back to a farther ancestor where a child combinator fails.
bool match_ancestors(const std::vector<StyleSheet::Compound>& cs, std::size_t k, bool child,
                     const Ancestors& anc, std::size_t upto, long& budget) {
    for (std::size_t j = upto; j-- > 0;) {
        if (--budget < 0) return false;
        const GumboElement& el = *anc[j];
        if (matches(cs[k], el) && (k == 0 || match_ancestors(cs, k - 1, cs[k].child, anc, j, budget)))
            return true;
        if (child) return false;
    }
    return false;
}

bool rule_matches(const StyleSheet::Rule& r, const GumboElement& el, const Ancestors& anc, long& budget) {
    if (!matches(r.compounds.back(), el)) return false;
    const std::size_t k = r.compounds.size() - 1;
    return k == 0 || match_ancestors(r.compounds, k - 1, r.compounds[k].child, anc, anc.size(), budget);
}

// var(--name, fallback) replaced from the custom properties in scope, into
// `out`. False when the value is invalid: it grew past MAX_VAR_VALUE, or the
// document's expansion budget `left` (every reference and every character a
// substitution writes spend one) is spent. A custom property whose value is
// invalid is none, so its fallback stands in for it.
bool resolve_vars(std::string_view v, const std::map<std::string, std::string>* vars, std::size_t& left,
                  std::string& out, int depth = 0) {
    auto append = [&](std::string_view piece) {
        if (out.size() + piece.size() > MAX_VAR_VALUE) return false;
        if (depth > 0) {  // the text of the declaration itself costs nothing
            if (piece.size() > left) return false;
            left -= piece.size();
        }
        out.append(piece);
        return true;
    };
    std::size_t i = 0;
    while (i < v.size()) {
        const std::size_t at = v.find("var(", i);
        if (at == std::string_view::npos || depth >= MAX_VAR_DEPTH) return append(v.substr(i));
        if (!append(v.substr(i, at - i)) || left == 0) return false;
        --left;  // the reference itself, so that references to nothing cost as well
        int level = 1;
        std::size_t j = at + 4;
        for (; j < v.size() && level > 0; ++j) {
            if (v[j] == '(') ++level;
            if (v[j] == ')') --level;
        }
        const std::string_view inner = v.substr(at + 4, (level == 0 ? j - 1 : j) - at - 4);
        const std::size_t comma = inner.find(',');
        const std::string name(trim_html_space(inner.substr(0, comma)));
        const std::string* found = nullptr;
        if (vars) {
            const auto it = vars->find(name);
            if (it != vars->end()) found = &it->second;
        }
        std::string value;
        const bool resolved = found && resolve_vars(*found, vars, left, value, depth + 1);
        if (!resolved) {
            value.clear();
            if (comma == std::string_view::npos ||
                !resolve_vars(trim_html_space(inner.substr(comma + 1)), vars, left, value, depth + 1))
                return false;  // nothing to stand in: the property is invalid
        }
        if (out.size() + value.size() > MAX_VAR_VALUE) return false;
        out += value;
        i = j;
    }
    return true;
}

// Whether a transform draws the box at (next to) no size or far away.
bool transform_hides(const std::string& v, double em) {
    std::size_t i = 0;
    while ((i = v.find('(', i)) != std::string::npos) {
        std::size_t start = i;
        while (start > 0 && (std::isalnum(static_cast<unsigned char>(v[start - 1])) || v[start - 1] == '-'))
            --start;
        const std::string fn = v.substr(start, i - start);
        const std::size_t close = v.find(')', i);
        if (close == std::string::npos) return false;
        const std::vector<std::string_view> a = color_args(std::string_view(v).substr(i + 1, close - i - 1));
        auto num = [&](std::size_t k) {
            const std::optional<Number> n = k < a.size() ? number(a[k]) : std::nullopt;
            return n ? (n->unit == "%" ? n->value / 100 : n->value) : 1.0;
        };
        auto far = [&](std::size_t k) {
            const std::optional<double> px = k < a.size() ? length_px(a[k], em) : std::nullopt;
            return px && std::fabs(*px) >= OFF_SCREEN_PX * 2;
        };
        if ((fn == "scale" || fn == "scale3d") &&
            (std::fabs(num(0)) < 0.1 || (a.size() > 1 && std::fabs(num(1)) < 0.1)))
            return true;
        if ((fn == "scalex" || fn == "scaley") && std::fabs(num(0)) < 0.1) return true;
        if (fn == "matrix" && a.size() == 6 && std::fabs(num(0) * num(3) - num(1) * num(2)) < 0.01)
            return true;
        if ((fn == "translate" || fn == "translatex" || fn == "translatey" || fn == "translate3d") &&
            (far(0) || far(1)))
            return true;
        i = close;
    }
    return false;
}

bool clip_hides(const std::string& v, double em) {
    if (v.rfind("rect(", 0) != 0) return false;
    const std::vector<std::string_view> a = color_args(std::string_view(v).substr(5, v.size() - 6));
    if (a.size() != 4) return false;
    const std::optional<double> top = length_px(a[0], em), right = length_px(a[1], em),
                                bottom = length_px(a[2], em), left = length_px(a[3], em);
    return top && right && bottom && left && (*bottom - *top < 2 || *right - *left < 2);
}

bool clip_path_hides(const std::string& v, double em) {
    const std::size_t open = v.find('(');
    if (open == std::string::npos) return false;
    const std::string fn = v.substr(0, open);
    const std::vector<std::string_view> a = color_args(
        std::string_view(v).substr(open + 1, v.size() - open - 2));
    if (fn == "inset") {
        for (std::string_view x : a) {
            const std::optional<Number> n = number(x);
            if (n && n->unit == "%" && n->value >= 50) return true;
        }
        return false;
    }
    if (fn == "circle" || fn == "ellipse") {
        const std::optional<double> r = a.empty() ? std::nullopt : length_px(a[0], em, 100.0);
        return r && *r < 1;
    }
    if (fn == "polygon") {
        for (std::string_view x : a) {
            const std::optional<Number> n = number(x);
            if (!n || n->value != 0) return false;
        }
        return true;
    }
    return false;
}

bool has_word(const std::string& v, std::string_view word) {
    std::size_t i = 0;
    while ((i = v.find(word, i)) != std::string::npos) {
        const bool start = i == 0 || !std::isalnum(static_cast<unsigned char>(v[i - 1]));
        const std::size_t e = i + word.size();
        if (start && (e == v.size() || !std::isalnum(static_cast<unsigned char>(v[e])))) return true;
        i = e;
    }
    return false;
}

bool light_weight(std::string_view v) {
    if (v == "normal" || v == "lighter") return true;
    if (v.empty() || v.size() > 3) return false;
    int w = 0;
    for (char c : v) {
        if (c < '0' || c > '9') return false;
        w = w * 10 + (c - '0');
    }
    return w < 600;
}

// <font size="1".."7"> and relative "+n"/"-n", in pixels.
std::optional<double> font_attr_px(std::string_view v) {
    v = trim_html_space(v);
    if (v.empty()) return std::nullopt;
    const bool relative = v[0] == '+' || v[0] == '-';
    const std::optional<Number> n = number(v);
    if (!n) return std::nullopt;
    const int size = std::clamp(int(relative ? 3 + n->value : n->value), 1, 7);
    static const double px[] = {10, 13, 16, 18, 24, 32, 48};
    return px[size - 1];
}

}  // namespace

Visual root_visual() { return Visual{}; }

bool style_element(const GumboElement& el, const Visual& parent, const StyleSheet& sheet,
                   const Ancestors& ancestors, long& budget, Visual& out) {
    out = parent;
    out.weight_normal = out.style_normal = false;

    // The declarations that apply, each property's winner by the cascade.
    std::unordered_map<std::string, Winner> won;
    std::vector<std::pair<std::string, std::string>> hints;  // presentational attributes
    std::vector<StyleSheet::Declaration> inline_decls;
    if (gumbo_get_attribute(&el.attributes, "style"))
        inline_decls = declarations(clean_css(attribute(el, "style")));
    auto offer = [&](const StyleSheet::Declaration& d, unsigned long long rank) {
        Winner& w = won[d.property];
        if (!w.value || rank >= w.rank) w = Winner{&d.value, rank};
    };
    if (!sheet.empty()) {
        // Each rule is filed under one key, so distinct keys give distinct rules.
        std::vector<std::string> keys{"*", tag_name(el)};
        if (const std::string_view id = attribute(el, "id"); !id.empty()) keys.push_back("#" + lower(id));
        const std::string_view cls = attribute(el, "class");
        for (std::size_t i = 0; i < cls.size();) {
            while (i < cls.size() && is_html_space(static_cast<unsigned char>(cls[i]))) ++i;
            std::size_t j = i;
            while (j < cls.size() && !is_html_space(static_cast<unsigned char>(cls[j]))) ++j;
            if (j > i) keys.push_back("." + lower(cls.substr(i, j - i)));
            i = j;
        }
        std::sort(keys.begin(), keys.end());
        keys.erase(std::unique(keys.begin(), keys.end()), keys.end());
        for (const std::string& key : keys) {
            const std::vector<std::size_t>* ids = sheet.by_key(key);
            if (!ids) continue;
            for (std::size_t id : *ids) {
                const StyleSheet::Rule& r = sheet.rules()[id];
                if (!rule_matches(r, el, ancestors, budget)) continue;
                for (const StyleSheet::Declaration& d : r.declarations)
                    offer(d, rank_of(d.important, false, r.specificity, id));
            }
        }
    }
    for (std::size_t i = 0; i < inline_decls.size(); ++i)
        offer(inline_decls[i], rank_of(inline_decls[i].important, true, 0, i));

    // Custom properties first: the other values may use them.
    std::shared_ptr<std::map<std::string, std::string>> own_vars;
    for (const auto& [prop, w] : won) {
        if (prop.size() < 2 || prop[0] != '-' || prop[1] != '-') continue;
        if (!own_vars)
            own_vars = std::make_shared<std::map<std::string, std::string>>(
                parent.vars ? *parent.vars : std::map<std::string, std::string>{});
        (*own_vars)[prop] = *w.value;
    }
    if (own_vars) out.vars = own_vars;
    const std::map<std::string, std::string>* vars = out.vars.get();
    auto get = [&](const char* prop) -> std::optional<std::string> {
        const auto it = won.find(prop);
        if (it == won.end()) return std::nullopt;
        std::string resolved;
        if (!resolve_vars(*it->second.value, vars, sheet.var_budget(), resolved)) return std::nullopt;
        std::string v = lower(trim_html_space(resolved));
        if (v == "inherit" || v == "unset" || v == "initial" || v == "revert" || v.empty())
            return std::nullopt;
        return v;
    };
    auto hint = [&](const char* name) { return attribute(el, name); };

    // Whole-box hiding.
    const std::optional<std::string> display = get("display");
    if (display ? *display == "none" : gumbo_get_attribute(&el.attributes, "hidden") != nullptr) return false;
    if (const auto v = get("mso-hide"); v && *v == "all") return false;
    if (const auto v = get("content-visibility"); v && *v == "hidden") return false;

    // Font size before the lengths that are relative to it.
    std::optional<double> font;
    if (const auto v = get("font-size")) font = font_size_px(*v, parent.font_px);
    else if (const auto s = get("font")) font = font_shorthand_px(*s, parent.font_px);
    else if (el.tag == GUMBO_TAG_FONT) font = font_attr_px(hint("size"));
    if (!font) {
        switch (el.tag) {  // the browser's own sizes of headings and small print
        case GUMBO_TAG_SMALL:
        case GUMBO_TAG_SUB:
        case GUMBO_TAG_SUP: font = parent.font_px / 1.2; break;
        default: break;
        }
    }
    if (font) out.font_px = std::max(0.0, *font);
    const double em = out.font_px;

    const auto overflow = get("overflow"), overflow_x = get("overflow-x"), overflow_y = get("overflow-y");
    auto clips = [](const std::optional<std::string>& v) {
        return v && (has_word(*v, "hidden") || has_word(*v, "clip"));
    };
    const bool clip_x = clips(overflow) || clips(overflow_x), clip_y = clips(overflow) || clips(overflow_y);
    auto tiny = [&](const char* prop) {
        const auto v = get(prop);
        const std::optional<double> px = v ? length_px(*v, em) : std::nullopt;
        return px && too_small_px(*px);
    };
    if (clip_y && (tiny("height") || tiny("max-height"))) return false;
    if (clip_x && (tiny("width") || tiny("max-width"))) return false;

    auto far_negative = [&](const char* prop) {
        const auto v = get(prop);
        const std::optional<double> px = v ? length_px(*v, em) : std::nullopt;
        return px && *px <= -OFF_SCREEN_PX;
    };
    const auto position = get("position");
    if (position && *position != "static" &&
        (far_negative("left") || far_negative("top") || far_negative("right") || far_negative("bottom")))
        return false;
    if (far_negative("margin-left") || far_negative("margin-top") || far_negative("text-indent"))
        return false;
    if (const auto m = get("margin")) {
        const std::vector<std::string_view> a = color_args(*m);
        if (!a.empty()) {
            const std::string_view top = a[0], left = a.size() == 4 ? a[3] : a.size() >= 2 ? a[1] : a[0];
            for (std::string_view side : {top, left}) {
                const std::optional<double> px = length_px(side, em);
                if (px && *px <= -OFF_SCREEN_PX) return false;
            }
        }
    }
    if (const auto v = get("transform"); v && transform_hides(*v, em)) return false;
    if (const auto v = get("clip"); v && clip_hides(*v, em)) return false;
    if (const auto v = get("clip-path"); v && clip_path_hides(*v, em)) return false;
    if (const auto v = get("zoom")) {
        // Zero is the legacy "normal"; anything else this small draws nothing.
        const std::optional<Number> n = number(*v);
        const double factor = n ? (n->unit == "%" ? n->value / 100 : n->value) : 1;
        if (factor > 0 && factor < 0.1) return false;
    }

    // Opacity multiplies down the tree; a filter can do the same.
    if (const auto v = get("opacity")) {
        const std::optional<Number> n = number(*v);
        if (n) out.opacity *= std::clamp(n->unit == "%" ? n->value / 100 : n->value, 0.0, 1.0);
    }
    if (const auto v = get("filter"); v && v->find("opacity(") != std::string::npos) {
        const std::size_t at = v->find("opacity(");
        const std::optional<Number> n = number(std::string_view(*v).substr(at + 8));
        if (n) out.opacity *= std::clamp(n->unit == "%" ? n->value / 100 : n->value, 0.0, 1.0);
    }

    if (const auto v = get("visibility")) {
        if (*v == "hidden" || *v == "collapse") out.invisible = true;
        else if (*v == "visible") out.invisible = false;
    }

    // Background: a colour blends over the one below; an image makes it unknown.
    const Color parent_text{parent.color, parent.color_alpha};
    auto set_background = [&](std::string_view value) {
        const std::string v = lower(value);
        if (v.find("url(") != std::string::npos || v.find("gradient(") != std::string::npos ||
            v.find("image(") != std::string::npos) {
            out.background_unknown = true;
            return;
        }
        // The shorthand: its colour is any token that reads as one.
        for (std::string_view token : color_args(v)) {
            // Functional notations hold blanks: take them whole.
            std::string_view whole = token;
            const std::size_t at = v.find(token);
            if (token.find('(') != std::string_view::npos && at != std::string::npos) {
                const std::size_t close = v.find(')', at);
                if (close != std::string::npos) whole = std::string_view(v).substr(at, close - at + 1);
            }
            if (const std::optional<Color> c = parse_color(whole, parent_text)) {
                if (c->alpha > 0) {
                    out.background = blend(c->rgb, c->alpha, parent.background);
                    if (c->alpha >= 0.5) out.background_unknown = false;
                }
                return;
            }
        }
    };
    if (const std::string_view bg = hint("bgcolor"); !bg.empty()) set_background(bg);
    if (!trim_html_space(hint("background")).empty()) out.background_unknown = true;
    {
        // The longhands and the shorthand in the order the cascade ranks them.
        std::vector<std::pair<unsigned long long, const char*>> order;
        for (const char* p : {"background", "background-color", "background-image"})
            if (const auto it = won.find(p); it != won.end()) order.emplace_back(it->second.rank, p);
        std::sort(order.begin(), order.end());
        for (const auto& [rank, p] : order) {
            (void)rank;
            const auto v = get(p);
            if (!v) continue;
            if (std::string_view(p) == "background-image") {
                if (*v != "none") out.background_unknown = true;
            } else {
                set_background(*v);
            }
        }
    }

    // Text colour: the attributes, then the cascade; links keep the browser's
    // own colour unless a rule gives them one.
    const bool link = el.tag == GUMBO_TAG_A && gumbo_get_attribute(&el.attributes, "href");
    std::optional<Color> color;
    if (el.tag == GUMBO_TAG_FONT) color = parse_color(hint("color"), parent_text);
    if (el.tag == GUMBO_TAG_BODY) color = parse_color(hint("text"), parent_text);
    if (link) color = Color{{0, 0, 238}, 1};
    if (const auto v = get("color")) {
        if (const std::optional<Color> c = parse_color(*v, parent_text)) color = c;
    }
    if (const auto v = get("-webkit-text-fill-color")) {
        if (const std::optional<Color> c = parse_color(*v, color ? *color : parent_text)) color = c;
    }
    if (color) {
        out.color = color->rgb;
        out.color_alpha = color->alpha;
    }

    if (const auto v = get("font-weight")) out.weight_normal = light_weight(*v);
    if (const auto v = get("font-style")) out.style_normal = *v == "normal";

    // Whether this element's own text shows.
    const double alpha = out.color_alpha * out.opacity;
    bool seen = !out.invisible && !too_small_px(out.font_px) && alpha >= 0.1;
    if (seen && !out.background_unknown) {
        const Rgb drawn = blend(out.color, alpha, out.background);
        seen = !too_faint(drawn, out.background);
    }
    out.text_seen = seen;
    return true;
}

}  // namespace papyra::html
