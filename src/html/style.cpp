#include "html/style.h"

#include <string>

#include "html/chars.h"

namespace papyra::html {
namespace {


// "0", "0px", "0.0em", ".0pt", "0%": a length of zero in any unit.
bool zero_length(std::string_view v) {
    std::size_t i = 0;
    bool digit = false;
    while (i < v.size() && (v[i] == '0' || v[i] == '.')) digit |= v[i++] == '0';
    if (!digit) return false;
    for (; i < v.size(); ++i)
        if (!((v[i] >= 'a' && v[i] <= 'z') || v[i] == '%')) return false;
    return true;
}

using Font = StyleFacts::Font;

Font font_size(std::string_view v) {
    if (v.empty() || v == "inherit" || v == "unset") return Font::Unset;
    return zero_length(v) ? Font::Zero : Font::Sized;
}

// The "font" shorthand: its size is the first token that starts with a digit
// or a dot, possibly followed by "/line-height".
Font font_shorthand_size(std::string_view v) {
    std::size_t i = 0;
    while (i < v.size()) {
        while (i < v.size() && is_html_space(v[i])) ++i;
        std::size_t j = i;
        while (j < v.size() && !is_html_space(v[j]) && v[j] != '/') ++j;
        const std::string_view token = v.substr(i, j - i);
        if (!token.empty() && ((token[0] >= '0' && token[0] <= '9') || token[0] == '.'))
            return zero_length(token) ? Font::Zero : Font::Sized;
        while (j < v.size() && !is_html_space(v[j])) ++j;
        i = j;
    }
    return Font::Unset;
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

}  // namespace

StyleFacts read_style(std::string_view css) {
    std::string lower(css);
    for (char& c : lower) c = ascii_lower(c);

    StyleFacts facts;
    bool no_height = false;
    bool clipped = false;
    std::string_view rest(lower);
    while (!rest.empty()) {
        const std::size_t semi = rest.find(';');
        std::string_view decl = rest.substr(0, semi);
        rest = semi == std::string_view::npos ? std::string_view() : rest.substr(semi + 1);
        const std::size_t colon = decl.find(':');
        if (colon == std::string_view::npos) continue;
        const std::string_view prop = trim_html_space(decl.substr(0, colon));
        std::string_view value = trim_html_space(decl.substr(colon + 1));
        const std::size_t bang = value.find('!');
        if (bang != std::string_view::npos) value = trim_html_space(value.substr(0, bang));

        if (prop == "display") {
            facts.hidden |= value == "none";
        } else if (prop == "visibility") {
            facts.hidden |= value == "hidden" || value == "collapse";
        } else if (prop == "font-size") {
            facts.font = font_size(value);
        } else if (prop == "font") {
            if (const Font f = font_shorthand_size(value); f != Font::Unset) facts.font = f;
        } else if (prop == "max-height" || prop == "height") {
            no_height |= zero_length(value);
        } else if (prop == "overflow") {
            clipped |= value == "hidden";
        } else if (prop == "font-weight") {
            facts.weight_normal = light_weight(value);
        } else if (prop == "font-style") {
            facts.style_normal = value == "normal";
        }
    }
    facts.hidden |= no_height && clipped;
    return facts;
}

std::string_view attribute(const GumboElement& element, const char* name) {
    const GumboAttribute* a = gumbo_get_attribute(&element.attributes, name);
    return a && a->value ? std::string_view(a->value) : std::string_view();
}

StyleFacts element_style(const GumboElement& element) {
    StyleFacts facts;
    if (gumbo_get_attribute(&element.attributes, "style"))
        facts = read_style(attribute(element, "style"));
    if (gumbo_get_attribute(&element.attributes, "hidden")) facts.hidden = true;
    return facts;
}

}  // namespace papyra::html
