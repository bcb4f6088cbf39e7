/*
 * Works out how an element of a Gumbo tree would be drawn and whether its text could be seen,
 * using a small model of CSS. StyleSheet::add cleans a sheet's text, decides its media condition
 * and passes it to read_blocks, which walks the blocks and has add_rules file each readable
 * selector under one lookup key. style_element then gathers the rules whose keys fit an element,
 * ranks their declarations together with the inline style, and derives the element's Visual from
 * its parent's, so parents must be styled before children. MatchContext holds the state shared
 * across elements: the matching budget and the sibling places, which begin_piece and end_piece
 * carry from one parsed piece of a body to the next. What the model cannot decide is kept as
 * Unknown or Unread; such rules do not apply, but they are counted if they would hide text.
 */
#include "html/style.h"

#include <algorithm>
#include <cctype>
#include <cmath>
#include <cstdlib>
#include <cstring>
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

// Works byte by byte, so the result has the same length as the input. Selector names, property
// names and units pass through here before they are stored or compared, which is why the rest of
// the code can test against lower-case literals.
std::string lower(std::string_view s) {
    std::string out(s);
    for (char& c : out) c = ascii_lower(c);
    return out;
}

// Zero, surrogates and values past 0x10FFFF are no characters that can be written, so they become
// U+FFFD before the length of the sequence is chosen. For example 0xE9 takes the two-byte branch:
// 0xC0 | 3 gives 0xC3 and 0x80 | 0x29 gives 0xA9.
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
            // A comment that is not closed swallows the rest of the sheet, so reading stops with
            // what has been collected so far.
            if (end == std::string_view::npos) break;
            out += ' ';  // a comment parts tokens as a blank does
            i = end + 2;
            continue;
        }
        if (css[i] == '\\' && i + 1 < css.size()) {
            // Takes at most six hex digits, since j - i runs from 1 to 6. In "displ\61y" the
            // digits are "61", the "y" ends the run, and 0x61 is written as "a". A backslash that
            // is the last character of the text does not get here and is copied as it stands.
            std::size_t j = i + 1;
            while (j < css.size() && j - i <= 6 && hex_digit(css[j])) ++j;
            if (j > i + 1) {
                append_utf8(out,
                            std::strtoul(std::string(css.substr(i + 1, j - i - 1)).c_str(), nullptr, 16));
                // One blank directly after a hex escape belongs to the escape and is dropped: "\61
                // b" becomes "ab". Keeping it would part one name into two tokens.
                if (j < css.size() && is_html_space(static_cast<unsigned char>(css[j]))) ++j;
                i = j;
            } else if (css[i + 1] == '\n') {
                // A backslash before a line feed is a line continuation, and both characters
                // vanish. Before other characters the backslash goes and the character stays.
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
    // The parts are views into `s`, so they are valid as long as its text is. There is at least
    // one part, even for empty input, and neighbouring separators give empty parts, which callers
    // have to cope with. A quote or "(" left open keeps the rest in one part, while a surplus ")"
    // is ignored so that the depth cannot drop below zero.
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
    // Expects text that clean_css has been through. Names and values are copied, so the result
    // outlives the block. Repeated properties are all kept in their order of writing, because
    // which of them wins is settled later by the `offer` step of style_element.
    std::vector<StyleSheet::Declaration> out;
    for (std::string_view decl : split_top(block, ';')) {
        // The first colon parts name from value, so later colons, as in "background:url(http:x)",
        // stay in the value. A piece without a colon, such as the empty one after a final ";", is
        // no declaration.
        const std::size_t colon = decl.find(':');
        if (colon == std::string_view::npos) continue;
        const std::string_view prop = trim_html_space(decl.substr(0, colon));
        if (prop.empty()) continue;
        std::string_view value = trim_html_space(decl.substr(colon + 1));
        bool important = false;
        // Looks from the last "!" and trims what follows, so "red ! important" is recognised as
        // well. If the word after it is another one, the "!" and its text stay part of the value.
        const std::size_t bang = value.rfind('!');
        if (bang != std::string_view::npos && lower(trim_html_space(value.substr(bang + 1))) == "important") {
            important = true;
            value = trim_html_space(value.substr(0, bang));
        }
        // Custom property names are case-sensitive in CSS: "--Main" and "--main" are two
        // properties, so only other names are lowered. A bare "--" does not count as custom.
        const bool custom = prop.size() > 2 && prop[0] == '-' && prop[1] == '-';
        out.push_back({custom ? std::string(prop) : lower(prop), std::string(value), important});
    }
    return out;
}

// Bytes from 0x80 up count as part of a name, so a name written in UTF-8 is taken whole instead of
// being cut inside a character.
bool ident_char(char c) {
    return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '-' ||
           c == '_' || static_cast<unsigned char>(c) >= 0x80;
}

// Three-valued truth: what the model cannot decide is Unknown, which never
// makes a rule apply, whatever :not() or "not" is around it.
enum class Truth : unsigned char { No, Yes, Unknown };

// One No decides the result even beside an Unknown: "print and (something unreadable)" can be
// ruled out without reading the second half. Unknown is returned only while no side is No.
Truth both(Truth a, Truth b) {
    if (a == Truth::No || b == Truth::No) return Truth::No;
    return a == Truth::Unknown || b == Truth::Unknown ? Truth::Unknown : Truth::Yes;
}

// The mirror image of both(): one Yes settles it, and Unknown survives only when no side is Yes.
Truth either(Truth a, Truth b) {
    if (a == Truth::Yes || b == Truth::Yes) return Truth::Yes;
    return a == Truth::Unknown || b == Truth::Unknown ? Truth::Unknown : Truth::No;
}

// Unknown stays Unknown when inverted. If it turned into Yes, a :not() around something
// undecidable would make a rule apply and might drop text that is in fact visible.
Truth negated(Truth a) { return a == Truth::Unknown ? a : a == Truth::Yes ? Truth::No : Truth::Yes; }

// Position of the ")" closing the "(" at `open`, or npos.
std::size_t close_paren(std::string_view s, std::size_t open) {
    // `open` has to be the position of a "(", which brings the depth to 1 in the first step; the
    // matching ")" brings it back to 0. Parentheses inside quotes do not count, so a string
    // holding ")" does not end the group early.
    int depth = 0;
    char quote = 0;
    for (std::size_t i = open; i < s.size(); ++i) {
        const char c = s[i];
        if (quote) {
            if (c == quote) quote = 0;
        } else if (c == '"' || c == '\'') {
            quote = c;
        } else if (c == '(') {
            ++depth;
        } else if (c == ')' && --depth == 0) {
            return i;
        }
    }
    return std::string_view::npos;
}

// A read position in a piece of CSS.
struct Cursor {
    // The parsers share one cursor by reference and move it forward as they consume text. The text
    // is a view, so its owner has to outlive the cursor.
    std::string_view s;
    std::size_t i = 0;
    bool failed = false;  // the rest cannot be read

    bool end() const { return i >= s.size(); }
    // Past the end this gives a NUL, so the parsers can compare the next character, or the one
    // after it, without testing for the end first.
    char peek(std::size_t ahead = 0) const { return i + ahead < s.size() ? s[i + ahead] : '\0'; }
    bool blanks() {
        const std::size_t from = i;
        while (!end() && is_html_space(static_cast<unsigned char>(s[i]))) ++i;
        return i > from;
    }
    // May return an empty view, with the cursor unmoved, when no name starts here; callers check
    // for that wherever a name is required.
    std::string_view ident() {
        const std::size_t from = i;
        while (!end() && ident_char(s[i])) ++i;
        return s.substr(from, i - from);
    }
    // The text between "(" at the cursor and its ")", the cursor after it.
    std::optional<std::string_view> parenthesised() {
        // On failure the cursor stays where it was, in front of the "(" or of whatever else stands
        // there. Only a complete group is consumed.
        if (peek() != '(') return std::nullopt;
        const std::size_t close = close_paren(s, i);
        if (close == std::string_view::npos) return std::nullopt;
        const std::string_view inner = s.substr(i + 1, close - i - 1);
        i = close + 1;
        return inner;
    }
};

// How far a selector can be read, from best to worst: read; not read; a
// vendor's own syntax (the whole list is void in every other engine); or
// never matching any element's text (a pseudo-element, a state such as
// :hover that a message is never drawn in).
enum class Reading : unsigned char { Read, Unread, Vendor, Never };

// Relies on the order in which Reading's values are declared, from best to worst. A new value has
// to be put in at its rank there, or the worst reading of a selector would come out wrong.
Reading worst(Reading a, Reading b) { return a > b ? a : b; }

// Longer selectors are not read: matching them backtracks over every
// compound, and every part of a compound is looked at for each element.
constexpr std::size_t MAX_COMPOUNDS = 32;
// Counted over the whole selector, with the parts inside :not(), :is() and :where() included, so a
// long list in a group cannot get round the limit on compounds.
constexpr unsigned MAX_PARTS = 64;
// :not(:is(:not(...))) is read this deep.
constexpr int MAX_GROUP_DEPTH = 4;

// Compared as CSS does it: ids first, then classes, then types, so one id outranks a hundred
// classes. `parts` takes no part in the comparison; it only measures how much work the selector
// would be.
struct Specificity {
    unsigned ids = 0, classes = 0, types = 0;
    unsigned parts = 0;  // simple selectors, those inside :not() and :is() included
    bool operator<(const Specificity& o) const {
        return ids != o.ids ? ids < o.ids : classes != o.classes ? classes < o.classes : types < o.types;
    }
};

// Whether `name` is one of the words of `list`, which are separated by blanks.
bool listed(std::string_view list, std::string_view name) {
    // The empty name is refused up front, because the loop advances by the length of the name and
    // would not move on. A hit inside a longer word is passed over: "face" is found as a word of
    // its own, but "col" inside "color" does not count.
    if (name.empty()) return false;
    for (std::size_t at = 0; (at = list.find(name, at)) != std::string_view::npos; at += name.size())
        if ((at == 0 || list[at - 1] == ' ') &&
            (at + name.size() == list.size() || list[at + name.size()] == ' '))
            return true;
    return false;
}

// Attributes whose values HTML compares without case in selectors.
bool nocase_attribute(std::string_view name) {
    return listed(
        "accept accept-charset align alink axis bgcolor charset checked clear codetype color compact "
        "declare defer dir direction disabled enctype face frame hreflang http-equiv lang language link "
        "media method multiple nohref noresize noshade nowrap readonly rel rev rules scope scrolling "
        "selected shape target text type valign valuetype vlink",
        name);
}

// "odd", "even", "3", "-n+3", "2n + 1" (no "of S").
std::optional<StyleSheet::Nth> parse_nth(std::string_view args) {
    // Blanks are removed first, so "2n + 1" is read as "2n+1" and gives a = 2, b = 1. "-n+3" has a
    // sign but no digits before the "n", so a becomes -1 and b becomes 3. The result stands for
    // the positions a*k + b with k from 0 up; place_matches tests them.
    std::string t;
    for (char c : args)
        if (!is_html_space(static_cast<unsigned char>(c))) t += ascii_lower(c);
    StyleSheet::Nth n;
    if (t == "odd" || t == "even") {
        n.a = 2;
        n.b = t == "odd" ? 1 : 0;
        return n;
    }
    std::size_t i = 0;
    auto integer = [&](long& out) {
        const std::size_t from = i;
        long v = 0;
        while (i < t.size() && t[i] >= '0' && t[i] <= '9') {
            v = std::min(v * 10 + (t[i] - '0'), 1000000000L);  // past any real number of siblings
            ++i;
        }
        out = v;
        return i > from;
    };
    long sign = 1;
    if (i < t.size() && (t[i] == '+' || t[i] == '-')) sign = t[i++] == '-' ? -1 : 1;
    long number = 0;
    const bool digits = integer(number);
    if (i < t.size() && t[i] == 'n') {
        ++i;
        n.a = sign * (digits ? number : 1);
        n.b = 0;
        if (i < t.size()) {
            if (t[i] != '+' && t[i] != '-') return std::nullopt;
            const long b_sign = t[i++] == '-' ? -1 : 1;
            long b = 0;
            if (!integer(b)) return std::nullopt;
            n.b = b_sign * b;
        }
    } else {
        // Without an "n" the text has to be a plain number, stored with a = 0 so that it names one
        // position: "3" gives b = 3.
        if (!digits) return std::nullopt;
        n.a = 0;
        n.b = sign * number;
    }
    // Anything left over makes the whole argument unreadable. This is where "2n+1 of .x" is turned
    // away, since the "of" remains after the number.
    if (i != t.size()) return std::nullopt;
    return n;
}

// Declared ahead because the parsers call each other in a circle: a compound holds pseudo-classes,
// a pseudo-class such as :not() holds a group, and a group holds compounds. `depth` counts the
// groups around the present compound.
Reading parse_compound(Cursor& c, StyleSheet::Compound& out, Specificity& spec, int depth);

// "[name]", "[name=value]", "[name ~= 'value' i]" and the other operators.
Reading parse_attribute(Cursor& c, StyleSheet::Compound& out, Specificity& spec) {
    // The cursor must stand on the "[". On success it stands behind the "]" and the attribute has
    // been added to `out`. Each failure sets c.failed, because without a clear "]" it is not known
    // where the selector goes on; nothing is added then.
    ++c.i;  // "["
    c.blanks();
    StyleSheet::Attribute a;
    a.name = lower(c.ident());
    // "|=" after the name is an operator, while a "|" followed by something else ends a namespace
    // prefix. Looking one character further tells "[lang|=en]" from "[svg|href]".
    if (a.name.empty() || (c.peek() == '|' && c.peek(1) != '=')) {  // none, or a namespace
        c.failed = true;
        return Reading::Unread;
    }
    c.blanks();
    if (c.peek() == ']') {
        ++c.i;
    } else {
        if (c.peek() == '=') {
            a.op = '=';
            ++c.i;
        } else if (std::string_view("~|^$*").find(c.peek()) != std::string_view::npos && c.peek() &&
                   c.peek(1) == '=') {
            a.op = c.peek();
            c.i += 2;
        } else {
            c.failed = true;
            return Reading::Unread;
        }
        c.blanks();
        if (c.peek() == '"' || c.peek() == '\'') {
            const char quote = c.peek();
            const std::size_t close = c.s.find(quote, c.i + 1);
            if (close == std::string_view::npos) {
                c.failed = true;
                return Reading::Unread;
            }
            a.value = std::string(c.s.substr(c.i + 1, close - c.i - 1));
            c.i = close + 1;
        } else {
            a.value = std::string(c.ident());
            if (a.value.empty()) {
                c.failed = true;
                return Reading::Unread;
            }
        }
        c.blanks();
        // The name of the attribute sets the default, and a flag after the value overrides it in
        // either direction: "i" ignores case and "s" insists on it, even for names in the list.
        a.nocase = nocase_attribute(a.name);
        if (ident_char(c.peek())) {
            const std::string flag = lower(c.ident());
            if (flag != "i" && flag != "s") {
                c.failed = true;
                return Reading::Unread;
            }
            a.nocase = flag == "i";
            c.blanks();
        }
        if (c.peek() != ']') {
            c.failed = true;
            return Reading::Unread;
        }
        ++c.i;
        // The wanted value is lowered once here, and attribute_matches lowers the element's value
        // when `nocase` is set. So [type=RADIO] is stored as "radio" and fits type="Radio". Both
        // halves are needed for the comparison to work.
        if (a.nocase) a.value = lower(a.value);
    }
    out.attributes.push_back(std::move(a));
    ++spec.classes;
    return Reading::Read;
}

// The compounds of :not(), :is() and :where(), as one group.
Reading parse_group(std::string_view args, bool negated, bool counts, StyleSheet::Compound& out,
                    Specificity& spec, int depth) {
    // Giving up here does not set the cursor's `failed`: the caller has already stepped over the
    // whole "(...)", so the rest of the compound can still be read.
    if (depth >= MAX_GROUP_DEPTH) return Reading::Unread;
    StyleSheet::Group g;
    g.negated = negated;
    Specificity most;
    for (std::string_view part : split_top(args, ',')) {
        // Each part must be exactly one compound that can be read and that reaches the end of its
        // text. One part that cannot be read makes the whole group Unread, since leaving it out
        // would change what the group matches, and under :not() would widen it.
        Cursor inner{trim_html_space(part)};
        StyleSheet::Compound c;
        Specificity s;
        const Reading r = parse_compound(inner, c, s, depth + 1);
        // A combinator inside, or anything but a compound: not read.
        if (r != Reading::Read || inner.failed || !inner.end()) return Reading::Unread;
        if (most < s) most = s;
        // The size is added even for :where(), whose specificity is zero, because its parts have
        // to be matched all the same.
        spec.parts += s.parts;
        g.any.push_back(std::move(c));
    }
    if (g.any.empty()) return Reading::Unread;
    // A group counts as its most specific member. For ":not(.a, #b)" that is "#b", so one id is
    // added and no class. :where() comes with `counts` false and adds nothing.
    if (counts) {
        spec.ids += most.ids;
        spec.classes += most.classes;
        spec.types += most.types;
    }
    out.groups.push_back(std::move(g));
    return Reading::Read;
}

Reading parse_pseudo_element(std::string_view name) {
    // Drawn apart from the element's own text, which stays as it is.
    if (listed("before after marker placeholder selection backdrop file-selector-button cue cue-region "
               "grammar-error spelling-error target-text highlight part slotted",
               name))
        return Reading::Never;
    if (name.rfind("view-transition", 0) == 0) return Reading::Never;
    if (!name.empty() && name[0] == '-') return Reading::Vendor;
    return Reading::Unread;  // ::first-line and ::first-letter colour the element's own text
}

Reading parse_pseudo(Cursor& c, StyleSheet::Compound& out, Specificity& spec, int depth) {
    // The cursor must stand on the first ":"; a second one marks a pseudo-element. The name and
    // the arguments are consumed before the name is judged, so an unknown function is stepped over
    // whole and reading goes on behind it. Only a missing name or an open "(" sets c.failed.
    ++c.i;  // ":"
    const bool element = c.peek() == ':';
    if (element) ++c.i;
    const std::string name = lower(c.ident());
    if (name.empty()) {
        c.failed = true;
        return Reading::Unread;
    }
    std::optional<std::string_view> args;
    if (c.peek() == '(') {
        args = c.parenthesised();
        if (!args) {
            c.failed = true;
            return Reading::Unread;
        }
    }
    if (element) return parse_pseudo_element(name);
    using Nth = StyleSheet::Nth;
    if (args) {
        Nth n;
        if (name == "nth-child" || name == "nth-last-child" || name == "nth-of-type" ||
            name == "nth-last-of-type") {
            const std::optional<Nth> parsed = parse_nth(*args);
            if (!parsed) return Reading::Unread;
            n = *parsed;
            // Both flags come from the name itself: "nth-last-of-type" contains "-last-" as well
            // as "-of-type", so it counts from the end and among elements of the same type.
            n.from_end = name.find("-last-") != std::string::npos;
            n.of_type = name.find("-of-type") != std::string::npos;
            out.places.push_back(n);
            ++spec.classes;
            return Reading::Read;
        }
        if (name == "not") return parse_group(*args, true, true, out, spec, depth);
        if (name == "is" || name == "matches") return parse_group(*args, false, true, out, spec, depth);
        if (name == "where") return parse_group(*args, false, false, out, spec, depth);
        return Reading::Unread;  // :has(), :lang(), :nth-child(2n of .x) ...
    }
    // Reached by pseudo-classes without arguments, each of which weighs as much as a class. Those
    // with arguments have added their own weight above or in parse_group.
    ++spec.classes;
    const bool of_type = name.find("-of-type") != std::string::npos;
    if (name == "first-child" || name == "first-of-type") {
        // The place is written as a = 0, b = 1: position one, counted from the front. The last
        // child is position one counted from the end, and an only child has to satisfy both, which
        // is why two places are pushed for it.
        out.places.push_back(Nth{0, 1, false, of_type});
    } else if (name == "last-child" || name == "last-of-type") {
        out.places.push_back(Nth{0, 1, true, of_type});
    } else if (name == "only-child" || name == "only-of-type") {
        out.places.push_back(Nth{0, 1, false, of_type});
        out.places.push_back(Nth{0, 1, true, of_type});
    } else if (name == "root" || name == "scope") {
        out.root = true;
    } else if (name == "empty") {
        out.empty = true;
    } else if (name == "link" || name == "any-link" || name == "-webkit-any-link") {
        out.link = true;
    } else if (name == "defined") {
        // every element of a message is
    } else if (name == "before" || name == "after") {
        return Reading::Never;
    } else if (name == "first-line" || name == "first-letter") {
        return Reading::Unread;
    } else {
        // States a message is never drawn in: it shows as first opened.
        if (listed("hover active focus focus-visible focus-within visited target target-within current past "
                   "future playing paused seeking buffering stalled muted volume-locked fullscreen modal "
                   "picture-in-picture popover-open user-valid user-invalid autofill",
                   name)) {
            // This is noted on the compound and still returned as Read, so that it can be
            // inverted: in ":not(:hover)" the inner compound matches nothing and the group is
            // therefore true. parse_selector turns the mark into Never when it stands outside a
            // group.
            out.never = true;
            return Reading::Read;
        }
        return name[0] == '-' ? Reading::Vendor : Reading::Unread;
    }
    return Reading::Read;
}

// One compound: a type or "*", then ids, classes, attributes and
// pseudo-classes. Parts that are not read are stepped over where their
// extent is clear, so that a state further on can still make it Never.
Reading parse_compound(Cursor& c, StyleSheet::Compound& out, Specificity& spec, int depth) {
    // `reading` gathers the worst result of the parts and the loop goes on after an unread one.
    // The loop stops at a character that starts no part, such as a blank, ">" or a stray sign, and
    // leaves it to the caller to decide whether the selector may continue there.
    Reading reading = Reading::Read;
    bool any = false;
    auto namespaced = [&] {  // "svg|rect", "*|p", "|p"
        ++c.i;
        if (c.peek() == '*') ++c.i;
        else c.ident();
        reading = worst(reading, Reading::Unread);
    };
    if (c.peek() == '*') {
        ++c.i;
        any = true;
        if (c.peek() == '|') namespaced();
    } else if (ident_char(c.peek())) {
        out.tag = lower(c.ident());
        ++spec.types;
        any = true;
        if (c.peek() == '|' && c.peek(1) != '=') namespaced();
    } else if (c.peek() == '|') {
        namespaced();
        any = true;
    }
    while (!c.end() && !c.failed) {
        const char ch = c.peek();
        if (ch == '.' || ch == '#') {
            ++c.i;
            // Class and id names are stored in lower case. has_class, the id test in matches() and
            // the lookup keys built in style_element ignore case in the same way, so changing one
            // of these alone would make rules go unmatched.
            const std::string name = lower(c.ident());
            if (name.empty()) {
                c.failed = true;
                return worst(reading, Reading::Unread);
            }
            if (ch == '.') {
                out.classes.push_back(name);
                ++spec.classes;
            } else {
                if (!out.id.empty() && out.id != name) out.never = true;  // two ids: matches nothing
                out.id = name;
                ++spec.ids;
            }
        } else if (ch == '[') {
            reading = worst(reading, parse_attribute(c, out, spec));
        } else if (ch == ':') {
            reading = worst(reading, parse_pseudo(c, out, spec, depth));
        } else if (ch == '&') {  // a nested rule's parent
            ++c.i;
            reading = worst(reading, Reading::Unread);
        } else {
            break;
        }
        any = true;
        ++spec.parts;
    }
    // A compound needs at least one part. The empty selector between two commas and a selector
    // that starts with ">" both fail here.
    if (!any) c.failed = true;
    return c.failed ? worst(reading, Reading::Unread) : reading;
}

// One selector of a list, and how far it could be read (see Reading).
std::pair<Reading, StyleSheet::Rule> parse_selector(std::string_view sel) {
    using Combinator = StyleSheet::Combinator;
    // The compounds are stored from left to right, and each carries the combinator that joins it
    // to the one before it. "ul > li.x" gives "ul" and then "li.x" with Child. The combinator of
    // the first compound is a placeholder, because match_left looks at it only from the second
    // compound on.
    StyleSheet::Rule rule;
    Cursor c{sel};
    Specificity spec;
    Reading reading = Reading::Read;
    Combinator next = Combinator::Descendant;
    c.blanks();
    while (!c.end()) {
        // Giving up returns an empty rule, and the reading is at least Unread, so add_rules does
        // not store it. A worse reading found earlier is kept, which lets a selector known to
        // match nothing stay Never.
        if (rule.compounds.size() >= MAX_COMPOUNDS) return {worst(reading, Reading::Unread), {}};
        StyleSheet::Compound compound;
        compound.combinator = next;
        reading = worst(reading, parse_compound(c, compound, spec, 0));
        if (compound.never) reading = Reading::Never;  // outside :not(), a state never drawn
        if (c.failed) return {worst(reading, Reading::Unread), {}};
        rule.compounds.push_back(std::move(compound));
        // Whether there was a blank has to be remembered before the next character is looked at:
        // in "a b" the blank itself is the combinator, while in "a > b" it is only spacing around
        // one.
        const bool blank = c.blanks();
        if (c.end()) break;
        const char ch = c.peek();
        if ((ch == '>' && c.peek(1) != '>') || ch == '+' || ch == '~') {
            next = ch == '>' ? Combinator::Child : ch == '+' ? Combinator::Adjacent : Combinator::Sibling;
            ++c.i;
            c.blanks();
            // A combinator with nothing to its right, as in "div >", is no complete selector.
            if (c.end()) return {worst(reading, Reading::Unread), {}};
        } else if (blank) {
            next = Combinator::Descendant;
        } else {
            return {worst(reading, Reading::Unread), {}};  // "||", ">>", or what no selector holds
        }
    }
    if (rule.compounds.empty() || spec.parts > MAX_PARTS) return {worst(reading, Reading::Unread), {}};
    // Eight bits for each count, ids highest. "ul > li.x" has one class and two types and gives
    // 0x000102. The cap at 255 keeps a count from carrying into the next one, so 256 classes do
    // not turn into an id, and the result fits the 24 bits that rank_of sets aside.
    rule.specificity = std::min(spec.ids, 255u) << 16 | std::min(spec.classes, 255u) << 8 |
                       std::min(spec.types, 255u);
    return {reading, std::move(rule)};
}

// Position of the "}" closing the block opened just before `from`, or the end.
std::size_t block_end(std::string_view css, std::size_t from) {
    // `from` is the position behind the "{", so the depth starts at 1. A block that is not closed
    // runs to the end of the text, and callers that add 1 to the result have to allow for a
    // position past the end.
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

}  // namespace

// A missing attribute and an empty one both give an empty view. Where presence alone matters, as
// for "hidden" or "href", the code asks gumbo_get_attribute instead. The view points into the
// Gumbo tree and is good only while that tree lives.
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

// Whatever follows the digits becomes the unit, however odd: "12px" gives 12 and "px", while "12px
// solid" gives the unit "px solid", which length_px does not know and so refuses. A value without
// digits, or one too large for a double, gives nothing.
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
    // A bare number is a length only when it is zero; "12" without a unit gives nothing. Examples:
    // "12pt" is 12 * 4 / 3 = 16 px, and "2em" with an `em` of 10 is 20 px. A percentage without
    // `percent_of` falls through to the end and gives nothing, so callers do not act on a guess.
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

// Both "em" and "%" in a font size refer to the parent's size, so `parent` is passed for either:
// "80%" inside 20 px text is 16 px. The keywords are fixed sizes that do not depend on the parent.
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
        // The token ends at a "/", so "12px/18px" is tried as "12px". After a token that is no
        // size, the rest up to the next blank is stepped over, which keeps a line height from
        // being taken for the font size. In "italic small serif" the second token gives 13.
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

// The values are 0xRRGGBB. The keys are in lower case and parse_color lowers its input before
// looking here, so a new entry must be in lower case too. The table is built on the first call and
// then shared.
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

// Takes the three bytes apart: 0xff6347 gives 255, 99 and 71. Colours are kept as doubles from 0
// to 255 so that blending does not round at each step.
Rgb from_hex(unsigned v) { return Rgb{double((v >> 16) & 255), double((v >> 8) & 255), double(v & 255)}; }

// The numbers of a functional colour notation: commas, blanks and "/" separate.
std::vector<std::string_view> color_args(std::string_view inner) {
    // Runs of separators count as one, so there are no empty parts, and "0 0 0 / 50%" gives four.
    // The split does not heed nested parentheses. It serves the arguments of transforms, clips and
    // the margin shorthand as well, not just colours; the parts are views into `inner`.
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

// An argument that is no number counts as 0. Percentages are taken of `scale`, so "50%" of 255 is
// 127.5, and the result is clamped so that "300" is drawn as 255.
double channel(std::string_view v, double scale) {
    const std::optional<Number> n = number(v);
    if (!n) return 0;
    const double d = n->unit == "%" ? n->value * scale / 100 : n->value;
    return std::clamp(d, 0.0, scale);
}

// Unlike a channel, an alpha that cannot be read counts as 1, so the colour stays opaque and its
// text is not taken for transparent.
double alpha_of(std::string_view v) {
    const std::optional<Number> n = number(v);
    if (!n) return 1;
    return std::clamp(n->unit == "%" ? n->value / 100 : n->value, 0.0, 1.0);
}

// `h` is in degrees and is brought into one turn first, negative angles included: -30 becomes 330.
// `s` and `l` run from 0 to 1. For h = 120, s = 1, l = 0.5, q is 1 and p is 0; the green channel
// is looked up at 1/3 and gets q, the other two get p, which gives 0, 255, 0.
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
    // All comparisons below work on this lowered copy, and the views taken from it live only
    // inside this function; the returned Color holds plain numbers.
    const std::string v = lower(trim_html_space(raw));
    if (v.empty()) return std::nullopt;
    if (v == "transparent") return Color{{0, 0, 0}, 0};
    if (v == "currentcolor") return current;
    std::string_view hex = v;
    if (hex[0] == '#' || (hex.size() == 6 && std::all_of(hex.begin(), hex.end(), hex_digit))) {
        // Mail programs accept "ffffff" in bgcolor without the "#".
        if (hex[0] == '#') hex.remove_prefix(1);
        // Needed for the form with "#", whose digits have not been looked at yet; "#12xyz" is no
        // colour.
        if (!std::all_of(hex.begin(), hex.end(), hex_digit)) return std::nullopt;
        auto d = [&](std::size_t i) {
            return double(std::strtoul(std::string(hex.substr(i, 1)).c_str(), nullptr, 16));
        };
        auto dd = [&](std::size_t i) {
            return double(std::strtoul(std::string(hex.substr(i, 2)).c_str(), nullptr, 16));
        };
        // One digit stands for two equal ones, and multiplying by 17 does that: "f" is 15 * 17 =
        // 255, and "#abc" is 170, 187, 204. A fourth or seventh-and-eighth digit is the alpha,
        // scaled to the range from 0 to 1.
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
    // Points at the value inside a declaration of the sheet or of the inline style and does not
    // copy it. The sheet's rules and the inline declarations therefore must not change or go away
    // while the winners are in use.
    const std::string* value = nullptr;
    unsigned long long rank = 0;
};

// Important over normal, inline over the sheet, then specificity, then order.
unsigned long long rank_of(bool important, bool inline_style, unsigned specificity, std::size_t order) {
    // The parts sit in separate bit ranges, so comparing two ranks as numbers compares them in
    // order of weight: importance in bit 62, inline in bit 61, the 24 bits of specificity from bit
    // 32, the order in the low 32. An important rule of the sheet thus beats a normal inline
    // declaration.
    return (static_cast<unsigned long long>(important) << 62) |
           (static_cast<unsigned long long>(inline_style) << 61) |
           (static_cast<unsigned long long>(specificity & 0xFFFFFF) << 32) | (order & 0xFFFFFFFFull);
}

// Walks the blank-separated words of the attribute. The equal length turns the prefix test into a
// comparison of whole words, so "btn" does not match "btn-large".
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

// For a tag Gumbo has no number for, the name is cut out of the original markup, where it may be
// written in any case, and lowered. Known tags come from Gumbo's own table. Both ways give the
// form in which parse_compound stores a type.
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

// A <template> has a node type of its own in Gumbo but uses the same element data, so it counts as
// an element for sibling places and ancestors.
bool is_element(const GumboNode* n) {
    return n->type == GUMBO_NODE_ELEMENT || n->type == GUMBO_NODE_TEMPLATE;
}

// Meant for documents and elements, which keep their children in different members of the node's
// union. A text or comment node has no child list and must not be passed.
const GumboVector& children_of(const GumboNode* n) {
    return n->type == GUMBO_NODE_DOCUMENT ? n->v.document.children : n->v.element.children;
}

// An operator of 0 is the bare "[name]" form, which asks only for presence; an attribute without a
// value still satisfies it. The other operators compare against the value, or against empty text
// if there is none.
bool attribute_matches(const StyleSheet::Attribute& a, const GumboElement& el) {
    const GumboAttribute* at = gumbo_get_attribute(&el.attributes, a.name.c_str());
    if (!at) return false;
    if (a.op == 0) return true;
    std::string_view v = at->value ? std::string_view(at->value) : std::string_view();
    std::string lowered;
    // `lowered` owns the text that `v` then refers to. Assigning lower()'s result straight to the
    // view would leave it pointing at a string that is already gone.
    if (a.nocase) v = lowered = lower(v);
    const std::string& want = a.value;
    switch (a.op) {
    case '=': return v == want;
    case '|':
        // "[lang|=en]" fits "en" and "en-US" but not "english", because the character right after
        // the prefix has to be a hyphen.
        return v == want ||
               (v.size() > want.size() && v[want.size()] == '-' && v.substr(0, want.size()) == want);
    // An empty wanted value matches nothing for "^=", "$=" and "*=", as CSS has it; without the
    // test each of them would fit every element that has the attribute.
    case '^': return !want.empty() && v.substr(0, want.size()) == want;
    case '$': return !want.empty() && v.size() >= want.size() && v.substr(v.size() - want.size()) == want;
    case '*': return !want.empty() && v.find(want) != std::string_view::npos;
    case '~':
        if (want.empty() || std::any_of(want.begin(), want.end(),
                                        [](char c) { return is_html_space(static_cast<unsigned char>(c)); }))
            return false;
        for (std::size_t i = 0; i < v.size();) {
            while (i < v.size() && is_html_space(static_cast<unsigned char>(v[i]))) ++i;
            std::size_t j = i;
            while (j < v.size() && !is_html_space(static_cast<unsigned char>(v[j]))) ++j;
            if (v.substr(i, j - i) == want) return true;
            i = j;
        }
        return false;
    default: return false;
    }
}

// No element or text inside (comments do not count).
bool is_empty(const GumboElement& el) {
    // Text made only of blanks still counts as content here, so "<td> </td>" is not empty for
    // ":empty".
    for (unsigned i = 0; i < el.children.length; ++i)
        if (static_cast<const GumboNode*>(el.children.data[i])->type != GUMBO_NODE_COMMENT) return false;
    return true;
}

Truth place_matches(const StyleSheet::Nth& n, const MatchContext::Place& p) {
    // Positions start at 1. A count from the end needs the total, and while that is not settled
    // the answer is Unknown, not a wrong No or Yes.
    if (!p.known || (n.from_end && !p.count_known)) return Truth::Unknown;
    const long long index = n.of_type ? p.type_index : p.index, count = n.of_type ? p.type_count : p.count;
    // The position from the end is count - index + 1, so the last of five children, 5 - 5 + 1, is
    // at position 1.
    const long long i = n.from_end ? count - index + 1 : index;
    if (n.a == 0) return i == n.b ? Truth::Yes : Truth::No;
    // The position fits if it is b plus a whole, non-negative number of steps of a. For "-n+3",
    // position 1 gives d = -2 and -2 / -1 = 2, a match; position 4 gives d = 1 and 1 / -1 = -1,
    // none. For "2n+1", position 4 leaves a remainder of 1 and fails.
    const long long d = i - n.b;
    return d % n.a == 0 && d / n.a >= 0 ? Truth::Yes : Truth::No;
}

// `node` has to be an element or a template. The tests that give a plain yes or no come first and
// leave at the first No. Places and groups come last because they cost more and can be Unknown,
// which both() then carries to the result.
Truth matches(const StyleSheet::Compound& c, const GumboNode& node, MatchContext& context) {
    const GumboElement& el = node.v.element;
    if (c.never) return Truth::No;
    if (!c.tag.empty() && !tag_is(el, c.tag)) return Truth::No;
    if (!c.id.empty()) {
        const std::string_view id = attribute(el, "id");
        if (id.size() != c.id.size() || !starts_with_nocase(id, c.id)) return Truth::No;
    }
    for (const std::string& cls : c.classes)
        if (!has_class(el, cls)) return Truth::No;
    for (const StyleSheet::Attribute& a : c.attributes)
        if (!attribute_matches(a, el)) return Truth::No;
    // The root is the element directly below the document node, which is <html> and not <body>.
    if (c.root && !(node.parent && node.parent->type == GUMBO_NODE_DOCUMENT)) return Truth::No;
    if (c.empty && !is_empty(el)) return Truth::No;
    if (c.link &&
        !((el.tag == GUMBO_TAG_A || el.tag == GUMBO_TAG_AREA) && gumbo_get_attribute(&el.attributes, "href")))
        return Truth::No;
    Truth t = Truth::Yes;
    if (!c.places.empty()) {
        // Fetched once for all the place conditions of the compound, since the answer depends on
        // the element and not on the condition.
        const MatchContext::Place p = context.place(node);
        for (const StyleSheet::Nth& n : c.places)
            if ((t = both(t, place_matches(n, p))) == Truth::No) return t;
    }
    for (const StyleSheet::Group& g : c.groups) {
        // A group holds if one of its compounds does, so the search starts from No and stops at
        // the first Yes. Negation comes after the whole list has been weighed: ":not(.a, .b)" is
        // the negation of "either", not a "not" per member. The compounds are tested on the same
        // node, and may hold groups in turn.
        Truth any = Truth::No;
        for (const StyleSheet::Compound& inner : g.any)
            if ((any = either(any, matches(inner, node, context))) == Truth::Yes) break;
        if ((t = both(t, g.negated ? negated(any) : any)) == Truth::No) return t;
    }
    return t;
}

// Compounds [0, k) matched from `node`, where compound k matched, through
// compound k's combinator, right to left, going back to a farther ancestor or
// an earlier sibling where the rest fails. Each step spends one of the budget.
bool match_left(const std::vector<StyleSheet::Compound>& cs, std::size_t k, const GumboNode& node,
                MatchContext& context) {
    using Combinator = StyleSheet::Combinator;
    // Needs k >= 1, since it looks at compound k - 1. For "div p > a" it is first called with k =
    // 2 at the <a> and tests only the parent for "p"; from there it is called with k = 1 and tries
    // the ancestors of that <p> for "div", nearest first.
    const Combinator comb = cs[k].combinator;
    const StyleSheet::Compound& left = cs[k - 1];
    // A candidate counts only if the compounds further left fit from it as well. If they do not,
    // the loops below go on to the next candidate, which is the backtracking that the budget
    // bounds.
    auto found = [&](const GumboNode& n) {
        return matches(left, n, context) == Truth::Yes && (k == 1 || match_left(cs, k - 1, n, context));
    };
    if (comb == Combinator::Descendant || comb == Combinator::Child) {
        for (const GumboNode* n = node.parent; n && is_element(n); n = n->parent) {
            if (--context.budget < 0) return false;
            if (found(*n)) return true;
            // A child combinator looks at the parent alone, so a failure there is final.
            if (comb == Combinator::Child) return false;
        }
        return false;
    }
    // Siblings before it; in a later piece of a large body the earliest are gone.
    if (!node.parent) return false;
    const GumboVector& siblings = children_of(node.parent);
    std::size_t at = node.index_within_parent;
    // Checks that the recorded position really leads back to this node before it is used as an
    // index into the sibling list. If it does not, no sibling rule matches.
    if (at >= siblings.length || siblings.data[at] != &node) return false;
    while (at-- > 0) {
        if (--context.budget < 0) return false;
        const auto* n = static_cast<const GumboNode*>(siblings.data[at]);
        // Text and comments between elements do not matter for "+" and "~", but stepping over them
        // spends budget too, which bounds the walk over a parent with very many children.
        if (!is_element(n)) continue;
        if (found(*n)) return true;
        // "+" asks about the nearest element before this one; once that one has failed, earlier
        // siblings cannot help.
        if (comb == Combinator::Adjacent) return false;
    }
    return false;
}

bool rule_matches(const StyleSheet::Rule& r, const GumboNode& node, MatchContext& context) {
    // A spent budget fails every combinator: no need to look at the element.
    if (r.compounds.size() > 1 && context.budget < 0) return false;
    // The rightmost compound describes the element itself and is tested first, since it turns most
    // candidates away without a walk through the tree. Anything but Yes counts as no match, so an
    // Unknown does not let the rule apply.
    if (matches(r.compounds.back(), node, context) != Truth::Yes) return false;
    return r.compounds.size() == 1 || match_left(r.compounds, r.compounds.size() - 1, node, context);
}

// var(--name, fallback) replaced from the custom properties in scope, into
// `out`. False when the value is invalid: it grew past MAX_VAR_VALUE, or the
// document's expansion budget `left` (every reference and every character a
// substitution writes spend one) is spent. A custom property whose value is
// invalid is none, so its fallback stands in for it.
bool resolve_vars(std::string_view v, const std::map<std::string, std::string>* vars, std::size_t& left,
                  std::string& out, int depth = 0) {
    auto append = [&](std::string_view piece) {
        // The size limit covers the text being built at this level. Inside a substitution the
        // characters are also taken from `left`, which the caller hands on by reference, so nested
        // and repeated expansions of one document draw on the same amount.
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
        if (at == std::string_view::npos) return append(v.substr(i));
        // A reference still open this deep is a cycle (or as good as one),
        // which CSS makes invalid: a fallback around it then stands.
        if (depth >= MAX_VAR_DEPTH) return false;
        // The zero test guards the decrement below, as `left` is unsigned and would wrap round to
        // a huge budget. When the function returns false, `out` may hold part of the value, and
        // callers have to discard it.
        if (!append(v.substr(i, at - i)) || left == 0) return false;
        --left;  // the reference itself, so that references to nothing cost as well
        int level = 1;
        std::size_t j = at + 4;
        // Counts parentheses so that a var() in the fallback stays inside this reference. When the
        // loop ends on the closing ")", j is one past it, hence the j - 1 below; for a reference
        // that is not closed, the rest of the text is taken.
        for (; j < v.size() && level > 0; ++j) {
            if (v[j] == '(') ++level;
            if (v[j] == ')') --level;
        }
        const std::string_view inner = v.substr(at + 4, (level == 0 ? j - 1 : j) - at - 4);
        // Only the first comma separates name and fallback, so a fallback may hold commas itself,
        // as a font list does. With --a unset, "1px var(--a, 2px)" becomes "1px 2px" and spends 4
        // of the budget: one for the reference and three for the fallback's characters.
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
            // A failed attempt may have left part of its text behind, which must not be mixed with
            // the fallback.
            value.clear();
            if (comma == std::string_view::npos ||
                !resolve_vars(trim_html_space(inner.substr(comma + 1)), vars, left, value, depth + 1))
                return false;  // nothing to stand in: the property is invalid
        }
        // The characters in `value` were paid for when the deeper call wrote them, so only the
        // size limit is checked here.
        if (out.size() + value.size() > MAX_VAR_VALUE) return false;
        out += value;
        i = j;
    }
    return true;
}

// Whether a transform draws the box at (next to) no size or far away.
bool transform_hides(const std::string& v, double em) {
    // `v` has to be in lower case, as the `get` of style_element delivers it. A transform is a
    // list of functions; each "(" is found in turn, the name is read backwards from it, and one
    // function that hides is enough.
    std::size_t i = 0;
    while ((i = v.find('(', i)) != std::string::npos) {
        std::size_t start = i;
        while (start > 0 && (std::isalnum(static_cast<unsigned char>(v[start - 1])) || v[start - 1] == '-'))
            --start;
        const std::string fn = v.substr(start, i - start);
        const std::size_t close = v.find(')', i);
        if (close == std::string::npos) return false;
        const std::vector<std::string_view> a = color_args(std::string_view(v).substr(i + 1, close - i - 1));
        // A missing or unreadable argument counts as 1, the neutral value of a scale, so it does
        // not make a box look shrunk. Percentages are turned into factors: "5%" is 0.05.
        auto num = [&](std::size_t k) {
            const std::optional<Number> n = k < a.size() ? number(a[k]) : std::nullopt;
            return n ? (n->unit == "%" ? n->value / 100 : n->value) : 1.0;
        };
        // Twice the off-screen distance, thus 1000 px, in either direction. A percentage cannot be
        // turned into pixels here and so does not count as far.
        auto far = [&](std::size_t k) {
            const std::optional<double> px = k < a.size() ? length_px(a[k], em) : std::nullopt;
            return px && std::fabs(*px) >= OFF_SCREEN_PX * 2;
        };
        if ((fn == "scale" || fn == "scale3d") &&
            (std::fabs(num(0)) < 0.1 || (a.size() > 1 && std::fabs(num(1)) < 0.1)))
            return true;
        if ((fn == "scalex" || fn == "scaley") && std::fabs(num(0)) < 0.1) return true;
        // The determinant is the factor by which the matrix changes the area. matrix(0.1, 0, 0,
        // 0.05, 0, 0) gives 0.005, below 0.01, so next to nothing of the box would be left.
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
    // The arguments of rect() come as top, right, bottom, left and are edges, not widths. rect(0,
    // 0, 0, 0) leaves a height of 0, which is under 2 px and hides. An edge given as "auto" has no
    // length, and then nothing is claimed.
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
    // An inset of 50 percent or more from a side is taken to leave nothing of the box to see.
    // Insets in lengths are not judged, because the size of the box is not known.
    if (fn == "inset") {
        for (std::string_view x : a) {
            const std::optional<Number> n = number(x);
            if (n && n->unit == "%" && n->value >= 50) return true;
        }
        return false;
    }
    if (fn == "circle" || fn == "ellipse") {
        // The size of the box is unknown, so a percentage is taken of a nominal 100 px: "0%" gives
        // 0 and hides, "50%" gives 50 and does not. Without a readable radius the shape counts as
        // visible.
        const std::optional<double> r = a.empty() ? std::nullopt : length_px(a[0], em, 100.0);
        return r && *r < 1;
    }
    // Only the collapsed polygon with zeros for all its coordinates, such as "0 0, 0 0", hides.
    // One other number, or a token that is no number, ends the test with no.
    if (fn == "polygon") {
        for (std::string_view x : a) {
            const std::optional<Number> n = number(x);
            if (!n || n->value != 0) return false;
        }
        return true;
    }
    return false;
}

// Tests for whole words, so "hidden" is found in "hidden auto" but not inside a longer run of
// letters and digits.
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

// True for weights under 600, the ones not drawn as bold. Other words, "bold" and "bolder" among
// them, give false. At most three digits are read, which bounds the sum; the one valid weight with
// four, 1000, is heavy and rightly gives false.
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
    // A sign makes the size relative to 3, the default size of a <font>. "+1" gives 4, which is 18
    // px; "-2" gives 1, which is 10 px. The clamp keeps the index inside the table for sizes such
    // as "+9".
    const bool relative = v[0] == '+' || v[0] == '-';
    const std::optional<Number> n = number(v);
    if (!n) return std::nullopt;
    const int size = std::clamp(int(relative ? 3 + n->value : n->value), 1, 7);
    static const double px[] = {10, 13, 16, 18, 24, 32, 48};
    return px[size - 1];
}

}  // namespace

namespace {

// ---- at-rules ----

// The screen a message is taken to be read on.
constexpr double SCREEN_WIDTH_PX = 800, SCREEN_HEIGHT_PX = 600;
// Conditions inside conditions are read this deep.
constexpr int MAX_CONDITION_DEPTH = 16;

// A condition of "not", "and" and "or" over parenthesised leaves, as
// @media and @supports share it; `leaf` decides one leaf's text, `functions`
// allows leaves written as "name(...)" without parentheses around them.
template <typename Leaf>
Truth condition(Cursor& c, const Leaf& leaf, bool allow_or, bool functions, int depth);

template <typename Leaf>
Truth in_parens(Cursor& c, const Leaf& leaf, bool functions, int depth) {
    c.blanks();
    // Each level of parentheses recurses through condition(), so the depth is bounded against text
    // that is nothing but open parentheses.
    if (depth >= MAX_CONDITION_DEPTH) {
        c.failed = true;
        return Truth::Unknown;
    }
    if (functions && ident_char(c.peek())) {  // selector(...), font-tech(...)
        const std::size_t from = c.i;
        c.ident();
        if (!c.parenthesised()) {
            c.failed = true;
            return Truth::Unknown;
        }
        // Passes the whole "name(...)" with the flag set, and the leaf function takes the two
        // apart itself. Leaves in plain parentheses arrive without these and with the flag
        // cleared.
        return leaf(c.s.substr(from, c.i - from), true);
    }
    const std::optional<std::string_view> inner = c.parenthesised();
    if (!inner) {
        c.failed = true;
        return Truth::Unknown;
    }
    const std::string_view content = trim_html_space(*inner);
    // Decides between a condition and a leaf by how the content starts. "(a) and (b)" and "not
    // (a)" are read further as conditions; "min-width: 600px" goes to the leaf. The character
    // after "not" is checked so that a name merely beginning with those letters is still a leaf.
    const bool nested = !content.empty() &&
                        (content[0] == '(' ||
                         (starts_with_nocase(content, "not") && content.size() > 3 &&
                          (content[3] == '(' || is_html_space(static_cast<unsigned char>(content[3])))));
    if (!nested) return leaf(content, false);
    Cursor sub{content};
    const Truth t = condition(sub, leaf, true, functions, depth + 1);
    sub.blanks();
    // Text left over inside the parentheses means the condition was not understood, so its result
    // so far must not be used.
    return sub.failed || !sub.end() ? Truth::Unknown : t;
}

template <typename Leaf>
Truth condition(Cursor& c, const Leaf& leaf, bool allow_or, bool functions, int depth) {
    c.blanks();
    const std::size_t start = c.i;
    // "not" takes exactly one operand and ends the condition. Whatever follows it stays unread,
    // and the callers, which check that the end was reached, turn that into Unknown. If the word
    // is another one, the cursor goes back so that in_parens can read it.
    if (lower(c.ident()) == "not") return negated(in_parens(c, leaf, functions, depth));
    c.i = start;
    Truth t = in_parens(c, leaf, functions, depth);
    std::string joined;
    while (!c.failed) {
        c.blanks();
        if (c.end()) break;
        const std::string word = lower(c.ident());
        if ((word != "and" && word != "or") || (word == "or" && !allow_or) ||
            (!joined.empty() && word != joined)) {  // "a and b or c" needs parentheses
            c.failed = true;
            return Truth::Unknown;
        }
        joined = word;
        // The operand is read even when the result is already settled, so that a syntax error
        // further on still makes the whole condition Unknown.
        const Truth next = in_parens(c, leaf, functions, depth);
        t = word == "and" ? both(t, next) : either(t, next);
    }
    return c.failed ? Truth::Unknown : t;
}

// Tells feature_value how a value of the feature is written. Keywords have no numeric value and
// are compared as text in media_feature.
enum class FeatureKind : unsigned char { Length, Ratio, Resolution, Number, Keyword };

struct Feature {
    const char* name;
    FeatureKind kind;
    double number;        // the screen's value, for all but keywords
    const char* keyword;  // the screen's value for keywords ("" matches no value)
};

// The screen: 800 x 600 px, 96 dpi, colour, light scheme, no hover or
// pointer, no script, never print.
const Feature FEATURES[] = {
    {"width", FeatureKind::Length, SCREEN_WIDTH_PX, nullptr},
    {"height", FeatureKind::Length, SCREEN_HEIGHT_PX, nullptr},
    {"device-width", FeatureKind::Length, SCREEN_WIDTH_PX, nullptr},
    {"device-height", FeatureKind::Length, SCREEN_HEIGHT_PX, nullptr},
    {"aspect-ratio", FeatureKind::Ratio, SCREEN_WIDTH_PX / SCREEN_HEIGHT_PX, nullptr},
    {"device-aspect-ratio", FeatureKind::Ratio, SCREEN_WIDTH_PX / SCREEN_HEIGHT_PX, nullptr},
    {"resolution", FeatureKind::Resolution, 1, nullptr},
    {"device-pixel-ratio", FeatureKind::Ratio, 1, nullptr},
    {"color", FeatureKind::Number, 8, nullptr},
    {"color-index", FeatureKind::Number, 0, nullptr},
    {"monochrome", FeatureKind::Number, 0, nullptr},
    {"grid", FeatureKind::Number, 0, nullptr},
    {"orientation", FeatureKind::Keyword, 0, "landscape"},
    {"prefers-color-scheme", FeatureKind::Keyword, 0, "light"},
    {"hover", FeatureKind::Keyword, 0, "none"},
    {"any-hover", FeatureKind::Keyword, 0, "none"},
    {"pointer", FeatureKind::Keyword, 0, "none"},
    {"any-pointer", FeatureKind::Keyword, 0, "none"},
    {"prefers-reduced-motion", FeatureKind::Keyword, 0, "no-preference"},
    {"prefers-reduced-transparency", FeatureKind::Keyword, 0, "no-preference"},
    {"prefers-reduced-data", FeatureKind::Keyword, 0, "no-preference"},
    {"prefers-contrast", FeatureKind::Keyword, 0, "no-preference"},
    {"forced-colors", FeatureKind::Keyword, 0, "none"},
    {"inverted-colors", FeatureKind::Keyword, 0, "none"},
    {"scripting", FeatureKind::Keyword, 0, "none"},
    {"update", FeatureKind::Keyword, 0, "fast"},
    {"overflow-block", FeatureKind::Keyword, 0, "scroll"},
    {"overflow-inline", FeatureKind::Keyword, 0, "scroll"},
    {"display-mode", FeatureKind::Keyword, 0, "browser"},
    {"color-gamut", FeatureKind::Keyword, 0, "srgb"},
    {"dynamic-range", FeatureKind::Keyword, 0, "standard"},
    {"video-dynamic-range", FeatureKind::Keyword, 0, "standard"},
    {"-ms-high-contrast", FeatureKind::Keyword, 0, ""},  // old Internet Explorer's only
};

// The feature a name asks about, and whether as a minimum or a maximum
// ("min-width"); vendors' names of the pixel ratio are one feature.
const Feature* feature_named(std::string name, int& bound) {
    // The vendor prefix is taken off twice because it can stand on either side of the bound.
    // "-webkit-min-device-pixel-ratio" loses it before "min-" is recognised, and
    // "min--moz-device-pixel-ratio" after. Both end as "device-pixel-ratio" with a bound of 1.
    bound = 0;
    auto strip_vendor = [&] {
        for (const char* v : {"-webkit-", "-moz-", "-o-"})
            if (name.rfind(v, 0) == 0 && name.find("device-pixel-ratio") != std::string::npos)
                name.erase(0, std::strlen(v));
    };
    strip_vendor();
    if (name.rfind("min-", 0) == 0 || name.rfind("max-", 0) == 0) {
        // The second letter tells the two apart: the "i" of "min-" gives 1 and the "a" of "max-"
        // gives -1. A bound on a keyword feature has no meaning and gives no feature.
        bound = name[1] == 'i' ? 1 : -1;
        name.erase(0, 4);
        strip_vendor();
    }
    for (const Feature& f : FEATURES)
        if (name == f.name) return bound != 0 && f.kind == FeatureKind::Keyword ? nullptr : &f;
    return nullptr;
}

// A value of the feature's kind as a number.
std::optional<double> feature_value(const Feature& f, std::string_view v) {
    v = trim_html_space(v);
    switch (f.kind) {
    case FeatureKind::Length: return length_px(v, 16);
    case FeatureKind::Ratio: {
        // "16/9" is divided out to about 1.78, and a single number stands for itself. Units are
        // refused, and so is a second number of zero, which could not be divided by.
        const std::size_t slash = v.find('/');
        const std::optional<Number> a = number(v.substr(0, slash));
        if (!a || !a->unit.empty()) return std::nullopt;
        if (slash == std::string_view::npos) return a->value;
        const std::optional<Number> b = number(v.substr(slash + 1));
        if (!b || !b->unit.empty() || b->value == 0) return std::nullopt;
        return a->value / b->value;
    }
    case FeatureKind::Resolution: {
        const std::optional<Number> n = number(v);
        if (!n) return std::nullopt;
        // Results are in dots per pixel, the unit of the table's value 1: "192dpi" is 192 / 96 =
        // 2.
        if (n->unit == "dppx" || n->unit == "x") return n->value;
        if (n->unit == "dpi") return n->value / 96;
        if (n->unit == "dpcm") return n->value * 2.54 / 96;
        return std::nullopt;
    }
    case FeatureKind::Number: {
        const std::optional<Number> n = number(v);
        if (!n || !n->unit.empty()) return std::nullopt;
        return n->value;
    }
    case FeatureKind::Keyword: break;
    }
    return std::nullopt;
}

Truth truth(bool b) { return b ? Truth::Yes : Truth::No; }

Truth compare(double a, std::string_view op, double b) {
    // The small tolerance makes values equal that differ only by rounding, such as a ratio divided
    // out of "4/3" and the screen's own 800 / 600. It is applied to the inequalities too, so "<"
    // and ">=" stay exact opposites.
    constexpr double eps = 1e-9;
    if (op == "=") return truth(std::fabs(a - b) < eps);
    if (op == "<") return truth(a < b - eps);
    if (op == "<=") return truth(a <= b + eps);
    if (op == ">") return truth(a > b + eps);
    if (op == ">=") return truth(a >= b - eps);
    return Truth::Unknown;
}

// One media feature: "(color)", "(min-width: 600px)", "(width >= 600px)",
// "(400px < width <= 700px)".
Truth media_feature(std::string_view content) {
    std::vector<std::string_view> parts;
    std::vector<std::string_view> ops;
    std::size_t from = 0;
    for (std::size_t i = 0; i < content.size(); ++i) {
        const char ch = content[i];
        if (ch != '<' && ch != '>' && ch != '=') continue;
        // A "<" or ">" directly followed by "=" is one operator of two characters; the loop then
        // skips the second, which would otherwise be taken for an operator of its own.
        const std::size_t len = ch != '=' && i + 1 < content.size() && content[i + 1] == '=' ? 2 : 1;
        parts.push_back(trim_html_space(content.substr(from, i - from)));
        ops.push_back(content.substr(i, len));
        i += len - 1;
        from = i + 1;
    }
    parts.push_back(trim_html_space(content.substr(from)));
    int bound = 0;
    // Without an operator this is the older form with a colon, or a bare name. The name is
    // everything before the colon, or all of it if there is none.
    if (ops.empty()) {
        const std::size_t colon = content.find(':');
        const Feature* f = feature_named(lower(trim_html_space(content.substr(0, colon))), bound);
        if (!f) return Truth::Unknown;
        if (colon == std::string_view::npos) {  // boolean: anything but zero or none
            // "(min-width)" without a value asks nothing that can be answered. A bare "(color)" is
            // Yes because the table says 8, while "(hover)" is No because the screen's keyword
            // there is "none".
            if (bound != 0) return Truth::Unknown;
            if (f->kind == FeatureKind::Keyword)
                return truth(*f->keyword && std::string_view(f->keyword) != "none" &&
                             std::string_view(f->keyword) != "no-preference");
            return truth(f->number != 0);
        }
        const std::string_view value = content.substr(colon + 1);
        if (f->kind == FeatureKind::Keyword) return truth(lower(trim_html_space(value)) == f->keyword);
        const std::optional<double> v = feature_value(*f, value);
        if (!v) return Truth::Unknown;
        // The bound picks the operator, with the screen's value on the left: "(max-width: 600px)"
        // asks 800 <= 600 and is No.
        return compare(f->number, bound > 0 ? ">=" : bound < 0 ? "<=" : "=", *v);
    }
    // Range syntax: the feature's name is the one part that names one.
    auto named = [&](std::string_view part) {
        int b = 0;
        const Feature* f = feature_named(lower(part), b);
        return f && b == 0 && f->kind != FeatureKind::Keyword ? f : nullptr;
    };
    // With one operator the name may stand on either side. The order of the operands is kept, so
    // "600px <= width" is tested as 600 <= 800, without turning the operator round.
    if (ops.size() == 1) {
        if (const Feature* f = named(parts[0])) {
            const std::optional<double> v = feature_value(*f, parts[1]);
            return v ? compare(f->number, ops[0], *v) : Truth::Unknown;
        }
        if (const Feature* f = named(parts[1])) {
            const std::optional<double> v = feature_value(*f, parts[0]);
            return v ? compare(*v, ops[0], f->number) : Truth::Unknown;
        }
        return Truth::Unknown;
    }
    // Both operators have to point the same way, and the feature stands in the middle. "400px <
    // width <= 700px" tests 400 < 800, which holds, and 800 <= 700, which does not, so the result
    // is No.
    if (ops.size() == 2 && ops[0][0] == ops[1][0] && ops[0][0] != '=') {
        const Feature* f = named(parts[1]);
        if (!f) return Truth::Unknown;
        const std::optional<double> lo = feature_value(*f, parts[0]), hi = feature_value(*f, parts[2]);
        if (!lo || !hi) return Truth::Unknown;
        return both(compare(*lo, ops[0], f->number), compare(f->number, ops[1], *hi));
    }
    return Truth::Unknown;
}

// One media query: "[not|only] type [and condition]" or a condition.
Truth media_query(std::string_view q) {
    Cursor c{q};
    c.blanks();
    if (c.peek() == '(') {
        const Truth t = condition(
            c, [](std::string_view leaf, bool) { return media_feature(leaf); }, true, false, 0);
        c.blanks();
        return c.failed || !c.end() ? Truth::Unknown : t;
    }
    std::string word = lower(c.ident());
    bool invert = false;
    if (word == "not" || word == "only") {
        c.blanks();
        if (word == "not" && c.peek() == '(') {  // "not (feature)"
            // Goes back to the start so that condition() reads the "not" itself and inverts the
            // one operand after it.
            c.i = 0;
            const Truth t = condition(
                c, [](std::string_view leaf, bool) { return media_feature(leaf); }, false, false, 0);
            c.blanks();
            return c.failed || !c.end() ? Truth::Unknown : t;
        }
        invert = word == "not";
        word = lower(c.ident());
    }
    // These words cannot be the name of a medium, so a query with one of them in that place is
    // malformed and stays Unknown.
    if (word.empty() || word == "and" || word == "or" || word == "not" || word == "only")
        return Truth::Unknown;
    // Types other than these (print, speech, tv...) are never the screen.
    Truth t = truth(word == "screen" || word == "all");
    c.blanks();
    if (!c.end()) {
        // After a type, only "and" may follow, and the condition behind it may not use "or" at its
        // top level, which the false for `allow_or` enforces.
        if (lower(c.ident()) != "and") return Truth::Unknown;
        const Truth cond = condition(
            c, [](std::string_view leaf, bool) { return media_feature(leaf); }, false, false, 0);
        c.blanks();
        if (c.failed || !c.end()) return Truth::Unknown;
        t = both(t, cond);
    }
    // "not" applies to the whole query, the condition included: "not screen and (min-width:
    // 900px)" is the negation of Yes and No, thus Yes on the 800 px screen.
    return invert ? negated(t) : t;
}

// A media query list: any of its queries; an empty list is every medium.
Truth media_matches(std::string_view list) {
    list = trim_html_space(list);
    if (list.empty()) return Truth::Yes;
    // Starts from No so that one query that holds is enough. If none holds but one could not be
    // decided, the list is Unknown, and the rules under it are counted instead of applied.
    Truth t = Truth::No;
    for (std::string_view q : split_top(list, ','))
        if ((t = either(t, media_query(trim_html_space(q)))) == Truth::Yes) break;
    return t;
}

// Every property style_element reads: @supports holds for these (and for
// custom properties); of any other the model cannot tell.
bool property_read(std::string_view name) {
    // When style_element starts to read another property, its name has to be added to this list as
    // well. Until then an @supports condition that asks for it stays Unknown, and the rules inside
    // are not applied.
    if (name.size() > 2 && name[0] == '-' && name[1] == '-') return true;
    return listed(
        "display mso-hide content-visibility font-size font overflow overflow-x overflow-y height "
        "max-height width max-width position left top right bottom margin margin-left margin-top "
        "text-indent transform clip clip-path zoom opacity filter visibility background "
        "background-color background-image color -webkit-text-fill-color font-weight font-style",
        name);
}

Truth supports_leaf(std::string_view leaf, bool function) {
    if (function) {
        const std::size_t open = leaf.find('(');
        if (lower(leaf.substr(0, open)) != "selector") return Truth::Unknown;
        // A selector that matches nothing in a still message, such as one with :hover, is known
        // syntax all the same, so Never counts as supported. What this parser cannot read may be
        // supported elsewhere, hence Unknown.
        const Reading r =
            parse_selector(trim_html_space(leaf.substr(open + 1, leaf.size() - open - 2))).first;
        return r == Reading::Read || r == Reading::Never ? Truth::Yes : Truth::Unknown;
    }
    // Only the name of the property is judged, not the value: "display: grid" holds because
    // `display` is read.
    const std::size_t colon = leaf.find(':');
    if (colon == std::string_view::npos) return Truth::Unknown;
    const std::string_view prop = trim_html_space(leaf.substr(0, colon));
    return property_read(prop.size() > 2 && prop[0] == '-' && prop[1] == '-' ? prop : lower(prop))
               ? Truth::Yes
               : Truth::Unknown;
}

Truth supports_matches(std::string_view cond) {
    Cursor c{trim_html_space(cond)};
    const Truth t = condition(c, supports_leaf, true, true, 0);
    c.blanks();
    return c.failed || !c.end() ? Truth::Unknown : t;
}

// Whether the rules inside an at-rule's block apply; Unknown for those whose
// rules apply under conditions the model cannot decide, No for at-rules that
// hold no style rules for the page (@font-face, @keyframes, @page...).
Truth at_rule_applies(std::string_view prelude) {
    Cursor c{prelude};
    // The prelude must begin with the "@", which the caller has checked. What follows the name is
    // handed on untrimmed; the functions for the conditions trim it themselves.
    ++c.i;  // "@"
    const std::string name = lower(c.ident());
    const std::string_view rest = prelude.substr(c.i);
    if (name == "media") return media_matches(rest);
    if (name == "supports") return supports_matches(rest);
    if (name == "layer" || name == "container" || name == "scope" || name == "document" ||
        name == "-moz-document")
        return Truth::Unknown;
    return Truth::No;
}

// Where the prelude before `at` ends: at "{", ";" or "}" outside strings (a
// string also ends at a line end, as CSS reads one), or at `end`.
std::size_t prelude_end(std::string_view s, std::size_t at, std::size_t end) {
    char quote = 0;
    for (std::size_t i = at; i < end; ++i) {
        const char c = s[i];
        if (quote) {
            if (c == quote || c == '\n') quote = 0;
        } else if (c == '"' || c == '\'') {
            quote = c;
        } else if (c == '{' || c == ';' || c == '}') {
            return i;
        }
    }
    return end;
}

// A block's own declarations, without the rules nested in it.
std::string own_declarations(std::string_view block) {
    std::string out;
    for (std::size_t at = 0; at < block.size();) {
        const std::size_t i = prelude_end(block, at, block.size());
        if (i < block.size() && block[i] == '{') {
            // The text before a "{" is the nested rule's selector and is dropped together with its
            // block. "color:red; b { top:0 } left:0" comes out as "color:red; left:0;". The
            // position may end up one past the end when the block is not closed, and the loop
            // condition takes care of that.
            at = std::min(block_end(block, i + 1), block.size()) + 1;
            continue;
        }
        out.append(block.substr(at, i - at));
        out += ';';
        at = i + 1;
    }
    return out;
}

// Whether a rule's block holds rules of its own (CSS nesting).
bool holds_rules(std::string_view block) {
    // Steps over finished declarations until a "{" turns up. Reaching the end without one means
    // the block is made of declarations only, and add_rules can take it as it is.
    for (std::size_t at = 0; at < block.size();) {
        const std::size_t i = prelude_end(block, at, block.size());
        if (i >= block.size()) return false;
        if (block[i] == '{') return true;
        at = i + 1;
    }
    return false;
}

// At-rules and nested rules inside one another are read this deep; deeper
// ones are left out (each level scans its block once more).
constexpr int MAX_BLOCK_DEPTH = 8;

}  // namespace

// Called at most once for a block, whatever the number of its selectors, so the counter gives
// rules and not selectors.
void StyleSheet::count_if_hiding(const std::vector<Declaration>& declarations) {
    if (declarations_hide(declarations)) ++unread_hiding_;
}

void StyleSheet::add_rules(std::string_view selectors, std::string_view block, bool unevaluated) {
    // The declarations are read once and copied into the rule of each selector. A block without
    // declarations can neither style nor hide, so it is dropped before its selectors are looked
    // at.
    const std::vector<Declaration> decls = declarations(block);
    if (decls.empty()) return;
    std::vector<Rule> read;
    bool unread = false, vendor = false;
    for (std::string_view sel : split_top(selectors, ',')) {
        auto [reading, rule] = parse_selector(trim_html_space(sel));
        switch (reading) {
        case Reading::Read: read.push_back(std::move(rule)); break;
        case Reading::Unread: unread = true; break;
        case Reading::Vendor: vendor = true; break;
        case Reading::Never: break;
        }
    }
    // One vendor's selector voids the list everywhere else: no engine shows
    // what the rest would hide, bar that vendor's.
    if (vendor && !read.empty()) {
        // Setting `unread` has the block counted below if it would hide text. A list in which only
        // vendor selectors were found does not get here and is left out without being counted.
        read.clear();
        unread = true;
    }
    if (unevaluated) {
        // Nothing is stored for a block under an undecided condition. It counts only if at least
        // one selector might match; a list whose selectors are all Never has no effect under any
        // condition.
        if (unread || !read.empty()) count_if_hiding(decls);
        return;
    }
    for (Rule& rule : read) {
        // Once the sheet is full, the remaining selectors of the list are left out, and the block
        // is counted once if it hides.
        if (rules_.size() >= MAX_RULES) {
            unread = true;  // past the cap
            break;
        }
        rule.declarations = decls;
        // The key comes from the rightmost compound, since that describes the element being
        // styled, and uses its most selective part. "div.note" is filed under ".note", so elements
        // without that class do not look at the rule. Rules with none of these parts, such as
        // ":first-child", go under "*". style_element has to build its keys in the same spelling.
        const Compound& last = rule.compounds.back();
        const std::string key = !last.id.empty()           ? "#" + last.id
                                : !last.classes.empty()    ? "." + last.classes.front()
                                : !last.tag.empty()        ? last.tag
                                : !last.attributes.empty() ? "[" + last.attributes.front().name
                                                           : std::string("*");
        // Tells style_element whether it is worth building keys from an element's attributes;
        // without such rules it skips that work.
        if (key[0] == '[') keys_attributes_ = true;
        // The position has to be recorded before the rule is appended. Positions grow in the order
        // of reading, and style_element uses them as the order in the cascade, where a later rule
        // beats an earlier one of equal weight.
        index_[key].push_back(rules_.size());
        rules_.push_back(std::move(rule));
    }
    if (unread) count_if_hiding(decls);
}

void StyleSheet::add(std::string_view raw, std::string_view media) {
    // A sheet for another medium is dropped without being read. One whose medium cannot be decided
    // is still read, but its rules are only counted.
    const Truth shown = media_matches(media);
    if (shown == Truth::No) return;
    // Comments and escapes are resolved before blocks are looked for, so a "{" inside a comment
    // cannot upset the nesting. The cleaned text is local; rules keep copies of what they need
    // from it.
    const std::string css = clean_css(raw);
    read_blocks(css, shown == Truth::Unknown);
}

void StyleSheet::read_blocks(std::string_view s, bool unevaluated) {
    struct Pending {
        std::size_t at, end;
        int depth;
        bool unevaluated;  // the rules here are counted, not read
    };
    // Each step consumes at least one character, and each level of nesting
    // scans its block once more, so the reading is linear.
    std::vector<Pending> pending{{0, s.size(), 0, unevaluated}};
    // A stack in place of recursion. Where a block has to be entered, the rest of the present
    // level is pushed first and the inner block on top, so the inner one is taken next and rules
    // are still added in the order of the text, on which the cascade depends.
    while (!pending.empty()) {
        Pending p = pending.back();
        pending.pop_back();
        while (p.at < p.end) {
            const std::size_t i = prelude_end(s, p.at, p.end);
            if (i >= p.end) break;
            const std::string_view prelude = trim_html_space(s.substr(p.at, i - p.at));
            if (s[i] != '{') {  // "@import ...;", a stray "}" or ";"
                p.at = i + 1;
                continue;
            }
            // An unclosed block ends where the enclosing one does, so its rules cannot reach into
            // text outside it.
            const std::size_t close = std::min(block_end(s, i + 1), p.end);
            const std::string_view block = s.substr(i + 1, close - i - 1);
            // The defaults suit a style rule with rules nested in it: those are entered but only
            // counted. An at-rule replaces both values. Inside it the rules are read normally only
            // if neither it nor anything around it is undecided.
            bool inner = false, inner_unevaluated = true;
            if (!prelude.empty() && prelude[0] == '@') {
                const Truth t = at_rule_applies(prelude);
                inner = t != Truth::No;
                inner_unevaluated = p.unevaluated || t == Truth::Unknown;
            } else if (holds_rules(block)) {
                // Nested rules: this model reads the block's own declarations only.
                const std::string own = own_declarations(block);
                add_rules(prelude, own, p.unevaluated);
                // The inner pass meets the block's own declarations again but skips them at their
                // ";", so they are not added twice.
                inner = true;
            } else {
                add_rules(prelude, block, p.unevaluated);
            }
            if (inner && p.depth < MAX_BLOCK_DEPTH) {
                // The rest of this level waits until the inner block is read.
                pending.push_back({close + 1, p.end, p.depth, p.unevaluated});
                pending.push_back({i + 1, close, p.depth + 1, inner_unevaluated});
                break;
            }
            p.at = close + 1;
        }
    }
}

namespace {

// ---- places among siblings ----

// The element children of one parent: each one's place, all and by type.
struct Places {
    std::vector<unsigned> index, type_index, type_count;  // by child position; 0 for other nodes
    unsigned count = 0;
};

// Takes two passes, because the number of siblings of one type is known only after the last child
// has been seen. MatchContext::place keeps the result per parent, so a parent with many children
// is counted once and not once for each child.
Places places_of(const GumboNode* parent) {
    const GumboVector& kids = children_of(parent);
    Places p;
    p.index.assign(kids.length, 0);
    p.type_index.assign(kids.length, 0);
    p.type_count.assign(kids.length, 0);
    std::unordered_map<std::string, unsigned> types;
    for (unsigned i = 0; i < kids.length; ++i) {
        const auto* n = static_cast<const GumboNode*>(kids.data[i]);
        if (!is_element(n)) continue;
        p.index[i] = ++p.count;
        p.type_index[i] = ++types[tag_name(n->v.element)];
    }
    for (unsigned i = 0; i < kids.length; ++i) {
        const auto* n = static_cast<const GumboNode*>(kids.data[i]);
        if (is_element(n)) p.type_count[i] = types[tag_name(n->v.element)];
    }
    return p;
}

}  // namespace

// Survives from piece to piece, except for `places`, which refers to nodes of the present tree.
// `last` starts as true, so a context used without begin_piece treats its tree as complete.
struct MatchContext::State {
    std::unordered_map<const GumboNode*, Places> places;  // of this piece's parents
    bool last = true;
    // The body's element children in the earlier pieces, all and by type.
    unsigned body_before = 0;
    std::unordered_map<std::string, unsigned> body_types_before;
};

MatchContext::MatchContext() : state_(std::make_unique<State>()) {}
// Defined here and not in the header because destroying the unique_ptr needs the complete State,
// which is known only in this file.
MatchContext::~MatchContext() = default;

// Has to be called before the elements of a new piece are styled. The cache is keyed by node
// addresses, and a new tree may reuse the addresses of an old one.
void MatchContext::begin_piece(bool last) {
    state_->places.clear();  // the nodes of the last piece are gone
    state_->last = last;
}

// Has to be called after a piece has been styled and while its tree still exists, since it reads
// the children of the body. Calling it earlier would add this piece's children to their own
// positions.
void MatchContext::end_piece(const GumboNode& body) {
    const GumboVector& kids = children_of(&body);
    for (unsigned i = 0; i < kids.length; ++i) {
        const auto* n = static_cast<const GumboNode*>(kids.data[i]);
        if (!is_element(n)) continue;
        ++state_->body_before;
        ++state_->body_types_before[tag_name(n->v.element)];
    }
}

MatchContext::Place MatchContext::place(const GumboNode& element) {
    Place p;
    const GumboNode* parent = element.parent;
    if (!parent) return p;
    const GumboVector& kids = children_of(parent);
    const unsigned at = element.index_within_parent;
    // If the recorded position does not lead back to the element, the place stays unknown and
    // place_matches answers Unknown.
    if (at >= kids.length || kids.data[at] != &element) return p;
    auto it = state_->places.find(parent);
    if (it == state_->places.end()) it = state_->places.emplace(parent, places_of(parent)).first;
    const Places& ps = it->second;
    p.known = true;
    p.index = ps.index[at];
    p.count = ps.count;
    p.type_index = ps.type_index[at];
    p.type_count = ps.type_count[at];
    // The children of the body are spread over the pieces, so those of earlier pieces are added:
    // with 10 before, the third here has index 13. The total is final only in the last piece;
    // until then conditions counted from the end are Unknown. Deeper parents need no such
    // correction.
    if (parent->type == GUMBO_NODE_ELEMENT && parent->v.element.tag == GUMBO_TAG_BODY) {
        const auto before = state_->body_types_before.find(tag_name(element.v.element));
        const unsigned of_type = before == state_->body_types_before.end() ? 0 : before->second;
        p.index += state_->body_before;
        p.count += state_->body_before;
        p.type_index += of_type;
        p.type_count += of_type;
        p.count_known = state_->last;
    }
    return p;
}

Visual root_visual() { return Visual{}; }

// False means that the box is not drawn, with everything in it, and `out` is then only partly
// filled. True means that it is drawn, and out.text_seen tells about the element's own text;
// children are judged for themselves, starting from `out`. Properties are worked out in an order
// that matters: custom properties, font size, then the lengths that depend on it.
bool style_element(const GumboNode& node, const Visual& parent, const StyleSheet& sheet,
                   MatchContext& context, Visual& out) {
    const GumboElement& el = node.v.element;
    out = parent;
    // These two report what this element itself declares, so they are not taken over from the
    // parent like the rest.
    out.weight_normal = out.style_normal = false;

    // The declarations that apply, each property's winner by the cascade.
    std::unordered_map<std::string, Winner> won;
    std::vector<std::pair<std::string, std::string>> hints;  // presentational attributes
    std::vector<StyleSheet::Declaration> inline_decls;
    if (gumbo_get_attribute(&el.attributes, "style"))
        inline_decls = declarations(clean_css(attribute(el, "style")));
    // An equal rank replaces the holder, which happens when one rule sets a property twice: both
    // have the rule's position as their order, and the one written later has to win.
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
        if (sheet.keys_attributes())
            for (unsigned i = 0; i < el.attributes.length; ++i)
                keys.push_back("[" + lower(static_cast<const GumboAttribute*>(el.attributes.data[i])->name));
        std::sort(keys.begin(), keys.end());
        // Duplicates go, because class="a a" would otherwise have the same rules matched twice and
        // spend matching budget for nothing.
        keys.erase(std::unique(keys.begin(), keys.end()), keys.end());
        for (const std::string& key : keys) {
            const std::vector<std::size_t>* ids = sheet.by_key(key);
            if (!ids) continue;
            for (std::size_t id : *ids) {
                const StyleSheet::Rule& r = sheet.rules()[id];
                if (!rule_matches(r, node, context)) continue;
                for (const StyleSheet::Declaration& d : r.declarations)
                    offer(d, rank_of(d.important, false, r.specificity, id));
            }
        }
    }
    // Inline declarations need no specificity, since the inline bit already lifts them over the
    // sheet's rules of the same importance. Their position in the attribute decides among them.
    for (std::size_t i = 0; i < inline_decls.size(); ++i)
        offer(inline_decls[i], rank_of(inline_decls[i].important, true, 0, i));

    // Custom properties first: the other values may use them.
    std::shared_ptr<std::map<std::string, std::string>> own_vars;
    // The parent's map is copied only if this element sets a custom property of its own; otherwise
    // the parent's map is shared. The copy is changed before it is put into `out`, so the parent
    // and its other children do not see these values.
    for (const auto& [prop, w] : won) {
        if (prop.size() < 2 || prop[0] != '-' || prop[1] != '-') continue;
        if (!own_vars)
            own_vars = std::make_shared<std::map<std::string, std::string>>(
                parent.vars ? *parent.vars : std::map<std::string, std::string>{});
        (*own_vars)[prop] = *w.value;
    }
    if (own_vars) out.vars = own_vars;
    const std::map<std::string, std::string>* vars = out.vars.get();
    // Gives the winning value with its references replaced, trimmed and in lower case. Nothing
    // comes back if the property is not set, its value is invalid or it is one of the CSS-wide
    // keywords; the code below then leaves what `out` has from the parent. Each call that meets a
    // var() spends the budget again.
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
    // A `display` from the cascade has the last word: "display:block" shows an element that
    // carries the "hidden" attribute, as in a browser. The attribute counts only when there is no
    // such value.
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
    // From here on `em` is the element's own size and no longer the parent's. With a font size of
    // 10 px, "text-indent:-60em" is -600 px and places the text off-screen.
    if (font) out.font_px = std::max(0.0, *font);
    const double em = out.font_px;

    const auto overflow = get("overflow"), overflow_x = get("overflow-x"), overflow_y = get("overflow-y");
    auto clips = [](const std::optional<std::string>& v) {
        return v && (has_word(*v, "hidden") || has_word(*v, "clip"));
    };
    // A small box hides its text only if the overflow is cut off in that direction; otherwise the
    // text spills out and can be read. A height therefore needs clip_y and a width clip_x, and the
    // `overflow` shorthand sets both.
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
    // Offsets such as "left" move a box only if it is positioned. On a static one browsers ignore
    // them, so "left:-9999px" alone hides nothing.
    const auto position = get("position");
    if (position && *position != "static" &&
        (far_negative("left") || far_negative("top") || far_negative("right") || far_negative("bottom")))
        return false;
    if (far_negative("margin-left") || far_negative("margin-top") || far_negative("text-indent"))
        return false;
    if (const auto m = get("margin")) {
        const std::vector<std::string_view> a = color_args(*m);
        if (!a.empty()) {
            // The shorthand lists top, right, bottom, left. With two or three values the second
            // stands for left as well, and with one value it is used for all sides. "0 0 0
            // -9999px" has four, so the left margin is the last, and the box is off-screen.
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
        // A value that is no number counts as 1, so it has no effect. "5%" gives 0.05 and hides.
        const double factor = n ? (n->unit == "%" ? n->value / 100 : n->value) : 1;
        if (factor > 0 && factor < 0.1) return false;
    }

    // Opacity multiplies down the tree; a filter can do the same.
    if (const auto v = get("opacity")) {
        const std::optional<Number> n = number(*v);
        // Multiplied onto the value taken from the parent, because a child cannot be more opaque
        // than what it is in. Two nested boxes at 0.3 give 0.09, which is below the limit of 0.1
        // used at the end.
        if (n) out.opacity *= std::clamp(n->unit == "%" ? n->value / 100 : n->value, 0.0, 1.0);
    }
    if (const auto v = get("filter"); v && v->find("opacity(") != std::string::npos) {
        const std::size_t at = v->find("opacity(");
        const std::optional<Number> n = number(std::string_view(*v).substr(at + 8));
        if (n) out.opacity *= std::clamp(n->unit == "%" ? n->value / 100 : n->value, 0.0, 1.0);
    }

    // Kept as a flag, not answered with false: a descendant may set "visible" and show up inside a
    // hidden ancestor, so the children still have to be looked at.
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
            // With an image or gradient the colour behind the text is not known, so the contrast
            // test at the end is left out and the text counts as visible on that score.
            out.background_unknown = true;
            return;
        }
        // The shorthand: its colour is any token that reads as one.
        for (std::string_view token : color_args(v)) {
            // Functional notations hold blanks: take them whole.
            std::string_view whole = token;
            // color_args also splits inside parentheses, so "rgb(1, 2, 3)" arrives as "rgb(1". The
            // token is looked up again in the full value and extended to the next ")", which
            // restores the whole notation for parse_color.
            const std::size_t at = v.find(token);
            if (token.find('(') != std::string_view::npos && at != std::string::npos) {
                const std::size_t close = v.find(')', at);
                if (close != std::string::npos) whole = std::string_view(v).substr(at, close - at + 1);
            }
            if (const std::optional<Color> c = parse_color(whole, parent_text)) {
                if (c->alpha > 0) {
                    // Blends over the parent's background and not over out.background, so that a
                    // second background declaration of this element replaces the first instead of
                    // being laid on top of it.
                    out.background = blend(c->rgb, c->alpha, parent.background);
                    // A colour at least half opaque covers enough of an image further down that
                    // the contrast can be judged again. A fainter one leaves the background as
                    // unknown as it was.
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
        // Sorted by rank, lowest first, so that the declaration that wins the cascade is applied
        // last and has the final effect on `out`.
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
    // Steps that come later overrule earlier ones. If none of them gives a colour, `color` stays
    // empty and the parent's colour in `out` remains, which is the inheritance of the property.
    std::optional<Color> color;
    if (el.tag == GUMBO_TAG_FONT) color = parse_color(hint("color"), parent_text);
    if (el.tag == GUMBO_TAG_BODY) color = parse_color(hint("text"), parent_text);
    if (link) color = Color{{0, 0, 238}, 1};
    if (const auto v = get("color")) {
        if (const std::optional<Color> c = parse_color(*v, parent_text)) color = c;
    }
    // This property paints the letters in place of `color` where both are set, so it is read
    // afterwards. currentColor in it means the colour just found, or the parent's if there is
    // none.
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
    // The transparency of the colour and that of the box act together, so their product is
    // compared. These reasons hold whatever the background is; the contrast test follows only if
    // the text has passed them and the background is known.
    bool seen = !out.invisible && !too_small_px(out.font_px) && alpha >= 0.1;
    if (seen && !out.background_unknown) {
        // Compares the colour as it ends up on the page. Half-transparent black on white is drawn
        // as grey, and that grey is what has to stand out from the background.
        const Rgb drawn = blend(out.color, alpha, out.background);
        seen = !too_faint(drawn, out.background);
    }
    out.text_seen = seen;
    // The box is drawn even if its own text is not seen: a child may set another colour, size or
    // visibility and be readable.
    return true;
}

bool StyleSheet::declarations_hide(const std::vector<Declaration>& declarations) {
    // The declarations as the one rule of a sheet, on an element with no
    // attributes of its own: what they do by themselves.
    StyleSheet one;
    // The rule is put into the sheet directly, with an empty compound that matches any element,
    // and filed under "*", a key style_element looks up for each element. add_rules is not used,
    // so a count here cannot set off another.
    Rule rule;
    rule.compounds.emplace_back();
    rule.declarations = declarations;
    one.rules_.push_back(std::move(rule));
    one.index_["*"].push_back(0);
    GumboNode node;
    // Zeroing leaves the node with no parent, no children and an empty attribute list, so nothing
    // but the declarations can affect the outcome. The tag and the type are set afterwards, as the
    // zeroing would wipe them.
    std::memset(&node, 0, sizeof node);
    node.type = GUMBO_NODE_ELEMENT;
    node.v.element.tag = GUMBO_TAG_DIV;
    node.v.element.tag_namespace = GUMBO_NAMESPACE_HTML;
    MatchContext context;
    Visual out;
    // Either way of hiding counts: a box that is not drawn, or one that is drawn with text that
    // cannot be seen on the default page.
    return !style_element(node, root_visual(), one, context, out) || !out.text_seen;
}

}  // namespace papyra::html
