/*
 * Trims an href, gives an empty string for targets it turns away, and copies the rest byte by byte
 * with the breaking ones escaped.
 */
#include "html/link.h"

#include "html/chars.h"

namespace papyra::html {
namespace {

void percent_encode(std::string& out, unsigned char c) {
    static const char hex[] = "0123456789ABCDEF";
    out += '%';
    out += hex[c >> 4];
    out += hex[c & 15];
}

}  // namespace

std::string link_target(std::string_view href) {
    href = trim_html_space(href);
    if (href.empty() || href[0] == '#' || starts_with_nocase(href, "javascript:") ||
        starts_with_nocase(href, "vbscript:") || starts_with_nocase(href, "data:"))
        return {};
    std::string t;
    const bool mailto = starts_with_nocase(href, "mailto:");
    if (!mailto) t += '<';
    for (char ch : href) {
        const auto c = static_cast<unsigned char>(ch);
        // Angle brackets let blanks and parentheses stand, so only bare mailto targets encode
        // them: "mailto:a b" becomes "mailto:a%20b". UTF-8 bytes from 0x80 up pass unchanged.
        const bool breaks = c < 0x20 || c == 0x7F || c == '<' || c == '>' ||
                            (mailto && (c == ' ' || c == '(' || c == ')'));
        if (breaks) percent_encode(t, c);
        else t += ch;
    }
    if (!mailto) t += '>';
    return t;
}

}  // namespace papyra::html
