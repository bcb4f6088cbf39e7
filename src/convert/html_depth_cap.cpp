#include "convert/html_depth_cap.h"

#include "convert/html_chars.h"

#include <algorithm>
#include <unordered_map>
#include <vector>

namespace papyra::html {
namespace {

bool is_alpha(unsigned char c) { return (c | 0x20) >= 'a' && (c | 0x20) <= 'z'; }
bool is_ws(unsigned char c) { return is_html_space(c); }

bool one_of(std::string_view name, std::initializer_list<std::string_view> names) {
    for (std::string_view n : names)
        if (n == name) return true;
    return false;
}

// Void elements, elements the parser closes by itself when a sibling starts,
// and the document frame: none of them can pile up into depth.
bool never_nests(std::string_view n) {
    return one_of(n, {"area", "base", "basefont", "bgsound", "br", "col", "embed", "frame",
                      "hr", "image", "img", "input", "keygen", "link", "meta", "param", "source",
                      "track", "wbr", "p", "li", "dt", "dd", "tr", "td", "th", "option",
                      "optgroup", "thead", "tbody", "tfoot", "colgroup", "caption", "rb", "rt",
                      "rtc", "rp", "html", "head", "body"});
}

// Content up to the element's own end tag is text, not markup (outside SVG
// and MathML, where these names are ordinary elements).
bool raw_text(std::string_view n) {
    return one_of(n, {"script", "style", "xmp", "textarea", "title"});
}

bool block_level(std::string_view n) {
    return one_of(n, {"div", "section", "article", "header", "footer", "blockquote", "ul", "ol",
                      "dl", "table", "h1", "h2", "h3", "h4", "h5", "h6", "pre", "center", "form",
                      "address", "aside", "nav", "main", "figure", "fieldset", "details", "menu",
                      "dir", "listing"});
}

// Reads a tag name at i (lower-cased, at most 32 characters kept) and moves i past it.
std::string read_name(std::string_view s, std::size_t& i) {
    std::string name;
    while (i < s.size() && !is_ws(s[i]) && s[i] != '/' && s[i] != '>') {
        if (name.size() < 32) name += ascii_lower(s[i]);
        ++i;
    }
    return name;
}

// From inside a tag, gives the index just past its closing ">" (or the end),
// skipping quoted attribute values that may hold ">".
std::size_t tag_end(std::string_view s, std::size_t i) {
    while (i < s.size()) {
        const char c = s[i];
        if (c == '>') return i + 1;
        ++i;
        if (c == '=') {
            while (i < s.size() && is_ws(s[i])) ++i;
            if (i < s.size() && (s[i] == '"' || s[i] == '\'')) {
                const std::size_t close = s.find(s[i], i + 1);
                if (close == std::string_view::npos) return s.size();
                i = close + 1;
            }
        }
    }
    return s.size();
}

// Index of the end tag "</name" (any case) at or after i, or the end.
std::size_t find_end_tag(std::string_view s, std::size_t i, std::string_view name) {
    for (;;) {
        const std::size_t at = s.find("</", i);
        if (at == std::string_view::npos) return s.size();
        std::size_t j = at + 2;
        std::size_t k = 0;
        while (k < name.size() && j < s.size() && (s[j] | 0x20) == name[k]) ++j, ++k;
        if (k == name.size() && (j == s.size() || is_ws(s[j]) || s[j] == '/' || s[j] == '>'))
            return at;
        i = at + 2;
    }
}

}  // namespace

bool cap_nesting(std::string_view s, std::string& capped, int cap) {
    std::vector<std::string> open;
    std::unordered_map<std::string, int> dropped;  // dropped start tags still waiting for their end tag
    int foreign = 0;                               // open <svg> and <math>
    bool copying = false;
    std::size_t copied = 0;
    bool broke = false;  // the last cut left a <br>
    auto cut = [&](std::size_t from, std::size_t to, bool keep_break) {
        if (!copying) {
            capped.clear();
            capped.reserve(s.size());
            copying = true;
        }
        const std::string_view between = s.substr(copied, from - copied);
        // A pile of dropped blocks with nothing between them is one break.
        const bool only_blanks = std::all_of(between.begin(), between.end(),
                                             [](char c) { return is_ws(static_cast<unsigned char>(c)); });
        capped.append(between);
        if (keep_break && !(broke && only_blanks)) {
            capped += "<br>";
            broke = true;
        } else if (!only_blanks) {
            broke = false;
        }
        copied = to;
    };

    std::size_t i = 0;
    const std::size_t n = s.size();
    while (i < n) {
        const std::size_t lt = s.find('<', i);
        if (lt == std::string_view::npos || lt + 1 >= n) break;
        i = lt + 1;
        const char c = s[i];
        if (c == '!' && s.substr(i, 3) == "!--") {
            const std::size_t end = s.find("-->", i + 1);
            i = end == std::string_view::npos ? n : end + 3;
            continue;
        }
        if (c == '!' || c == '?' || (c == '/' && (i + 1 >= n || !is_alpha(s[i + 1])))) {
            const std::size_t end = s.find('>', i);
            i = end == std::string_view::npos ? n : end + 1;
            continue;
        }
        if (c == '/') {
            ++i;
            const std::string name = read_name(s, i);
            i = tag_end(s, i);
            if (never_nests(name)) continue;
            auto d = dropped.find(name);
            if (d != dropped.end() && d->second > 0) {
                --d->second;
                cut(lt, i, false);
                continue;
            }
            for (std::size_t k = open.size(); k-- > 0;) {
                if (open[k] != name) continue;
                for (std::size_t m = k; m < open.size(); ++m)
                    if (open[m] == "svg" || open[m] == "math") --foreign;
                open.resize(k);
                break;
            }
            continue;
        }
        if (!is_alpha(static_cast<unsigned char>(c))) continue;  // a "<" that is only text

        const std::string name = read_name(s, i);
        i = tag_end(s, i);
        const bool self_closing = i >= 2 && s[i - 1] == '>' && s[i - 2] == '/';
        if (foreign == 0 && name == "plaintext") break;  // the rest is text
        if (foreign == 0 && raw_text(name)) {
            i = find_end_tag(s, i, name);
            continue;
        }
        if (never_nests(name)) continue;
        const bool opens_foreign = name == "svg" || name == "math";
        if (self_closing && (foreign > 0 || opens_foreign)) continue;
        if (open.size() >= static_cast<std::size_t>(cap)) {
            ++dropped[name];
            cut(lt, i, block_level(name));
            continue;
        }
        open.push_back(name);
        if (opens_foreign) ++foreign;
    }
    if (!copying) return false;
    capped.append(s.substr(copied));
    return true;
}

}  // namespace papyra::html
