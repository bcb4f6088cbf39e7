#pragma once
// Byte-level helpers for HTML text in UTF-8: HTML's own white space (which is
// ASCII only, unlike the white space of the text rules) and ASCII case.
#include <string_view>

namespace papyra::html {

inline bool is_html_space(unsigned char c) {
    return c == ' ' || c == '\t' || c == '\n' || c == '\f' || c == '\r';
}

inline std::string_view trim_html_space(std::string_view v) {
    while (!v.empty() && is_html_space(static_cast<unsigned char>(v.front()))) v.remove_prefix(1);
    while (!v.empty() && is_html_space(static_cast<unsigned char>(v.back()))) v.remove_suffix(1);
    return v;
}

inline char ascii_lower(char c) { return c >= 'A' && c <= 'Z' ? static_cast<char>(c | 0x20) : c; }

// `lower_prefix` is given in lower case.
inline bool starts_with_nocase(std::string_view s, std::string_view lower_prefix) {
    if (s.size() < lower_prefix.size()) return false;
    for (std::size_t i = 0; i < lower_prefix.size(); ++i)
        if (ascii_lower(s[i]) != lower_prefix[i]) return false;
    return true;
}

}  // namespace papyra::html
