#include "convert/inert.h"

#include "convert/elements.h"

#include <algorithm>
#include <map>
#include <vector>

namespace papyra {
namespace {

// A tag longer than this is escaped without reading it to its end: escaping
// a "<" that would not have opened one costs a backslash, reading every
// candidate to the end of the text would cost quadratic time.
constexpr qsizetype TAG_SCAN = 256;
// Enough of a link target to see its scheme through entities and escapes.
constexpr qsizetype TARGET_SCAN = 96;

bool ascii_letter(QChar c) { return (c >= u'a' && c <= u'z') || (c >= u'A' && c <= u'Z'); }
bool ascii_digit(QChar c) { return c >= u'0' && c <= u'9'; }
bool ascii_punct(QChar c) {
    const char16_t u = c.unicode();
    return (u >= 0x21 && u <= 0x2F) || (u >= 0x3A && u <= 0x40) || (u >= 0x5B && u <= 0x60) ||
           (u >= 0x7B && u <= 0x7E);
}
bool md_space(QChar c) { return c == u' ' || c == u'\t' || c == u'\n' || c == u'\r' || c == u'\f'; }

// Tab stops every four columns, as CommonMark counts indentation.
int indent_of(QStringView line, qsizetype* end = nullptr) {
    int col = 0;
    qsizetype i = 0;
    for (; i < line.size(); ++i) {
        if (line.at(i) == u' ') ++col;
        else if (line.at(i) == u'\t') col += 4 - col % 4;
        else break;
    }
    if (end) *end = i;
    return col;
}

bool blank(QStringView line) {
    for (const QChar c : line)
        if (c != u' ' && c != u'\t') return false;
    return true;
}

// Number of ">" block quote markers a line opens with, and where its content starts.
int quote_depth(QStringView line, qsizetype* content) {
    int depth = 0;
    qsizetype i = 0;
    for (;;) {
        qsizetype j = i;
        int spaces = 0;
        while (j < line.size() && line.at(j) == u' ' && spaces < 4) ++j, ++spaces;
        if (spaces > 3 || j >= line.size() || line.at(j) != u'>') break;
        i = j + 1;
        if (i < line.size() && line.at(i) == u' ') ++i;
        ++depth;
    }
    *content = i;
    return depth;
}

bool list_item(QStringView content) {
    qsizetype i = 0;
    while (i < content.size() && content.at(i) == u' ') ++i;
    if (i >= content.size()) return false;
    const QChar c = content.at(i);
    qsizetype after = i + 1;
    if (c == u'-' || c == u'*' || c == u'+') {
    } else if (ascii_digit(c)) {
        while (after < content.size() && ascii_digit(content.at(after))) ++after;
        if (after >= content.size() || (content.at(after) != u'.' && content.at(after) != u')')) return false;
        ++after;
    } else {
        return false;
    }
    return after == content.size() || content.at(after) == u' ' || content.at(after) == u'\t';
}

// A fence line: its character and length, with the info string checked.
bool fence_of(QStringView content, QChar* ch, int* len) {
    qsizetype i = 0;
    if (indent_of(content, &i) > 3 || i >= content.size()) return false;
    const QChar c = content.at(i);
    if (c != u'`' && c != u'~') return false;
    qsizetype j = i;
    while (j < content.size() && content.at(j) == c) ++j;
    if (j - i < 3) return false;
    if (c == u'`' && content.indexOf(u'`', j) >= 0) return false;  // an info string holding "`"
    *ch = c;
    *len = int(j - i);
    return true;
}

bool closes_fence(QStringView content, QChar ch, int len) {
    qsizetype i = 0;
    if (indent_of(content, &i) > 3) return false;
    qsizetype j = i;
    while (j < content.size() && content.at(j) == ch) ++j;
    return j - i >= len && content.mid(j).trimmed().isEmpty();
}

// The lines of the text that belong to code blocks, which stay as written.
std::vector<bool> code_lines(const std::vector<QStringView>& lines) {
    std::vector<bool> code(lines.size(), false);
    bool in_fence = false;
    QChar fence_ch;
    int fence_len = 0, fence_depth = 0;
    // Whether the last line with less than four columns of indentation stood
    // at the margin outside any container: only then is an indented line
    // after a blank one certainly code, not the continuation of a list item.
    bool margin = true;
    bool prev_blank = true, prev_code = false;
    for (std::size_t n = 0; n < lines.size(); ++n) {
        qsizetype at = 0;
        const int depth = quote_depth(lines[n], &at);
        const QStringView content = lines[n].mid(at);
        if (in_fence) {
            if (depth == fence_depth) {
                code[n] = true;
                if (closes_fence(content, fence_ch, fence_len)) in_fence = false;
                continue;
            }
            in_fence = false;  // the quote holding the fence has ended
        }
        if (blank(content)) {
            prev_blank = true;
            continue;
        }
        if (fence_of(content, &fence_ch, &fence_len)) {
            in_fence = true;
            fence_depth = depth;
            code[n] = true;
            prev_blank = prev_code = false;
            continue;
        }
        const int indent = indent_of(content);
        if (indent >= 4 && depth == 0 && margin && (prev_blank || prev_code)) {
            code[n] = true;
            prev_code = true;
            prev_blank = false;
            continue;
        }
        if (indent < 4) margin = depth == 0 && indent == 0 && !list_item(content);
        prev_blank = prev_code = false;
    }
    return code;
}

bool dangerous_scheme(const QString& target) {
    static const char* const schemes[] = {"javascript:", "vbscript:", "data:", "file:"};
    for (const char* s : schemes)
        if (target.startsWith(QLatin1String(s), Qt::CaseInsensitive)) return true;
    return false;
}

// An autolink's scheme (with its ":") that stays live: the web's and mail's.
bool web_scheme(const QString& scheme) {
    return scheme.compare(QLatin1String("http:"), Qt::CaseInsensitive) == 0 ||
           scheme.compare(QLatin1String("https:"), Qt::CaseInsensitive) == 0 ||
           scheme.compare(QLatin1String("mailto:"), Qt::CaseInsensitive) == 0;
}

// The start of a link target as a browser would read it: character
// references and backslash escapes resolved, the white space and control
// characters a URL parser drops removed.
QString target_start(const QString& s, qsizetype i, qsizetype end) {
    QString out;
    const qsizetype stop = std::min(end, i + TARGET_SCAN);
    while (i < stop && out.size() < 16) {
        const QChar c = s.at(i);
        if (c == u'\\' && i + 1 < stop && ascii_punct(s.at(i + 1))) {
            out += s.at(i + 1);
            i += 2;
        } else if (c == u'&') {
            const qsizetype semi = s.indexOf(u';', i);
            if (semi < 0 || semi > i + 12) {
                out += c;
                ++i;
                continue;
            }
            const QString ref = s.mid(i + 1, semi - i - 1);
            bool ok = false;
            uint code = 0;
            if (ref.startsWith(u'#'))
                code = (ref.size() > 1 && (ref.at(1) == u'x' || ref.at(1) == u'X'))
                           ? ref.mid(2).toUInt(&ok, 16)
                           : ref.mid(1).toUInt(&ok, 10);
            else if (ref.compare(QLatin1String("colon"), Qt::CaseInsensitive) == 0) code = ':', ok = true;
            else if (ref == QLatin1String("Tab") || ref == QLatin1String("NewLine")) code = '\t', ok = true;
            else code = 'x', ok = true;  // some other named character: no letter of a scheme we block
            // Only ASCII can spell a scheme; anything else stands as a letter.
            if (ok) out += code < 0x80 ? QChar(char16_t(code)) : QChar(u'x');
            i = semi + 1;
        } else {
            out += c;
            ++i;
        }
    }
    QString clean;
    for (const QChar c : out)
        if (c.unicode() > 0x20 && c.unicode() != 0x7F) clean += c;
    return clean;
}

// An autolink "<scheme:...>" at `at`: gives its end (after ">") or -1.
qsizetype autolink_end(const QString& s, qsizetype at, qsizetype end, QString* scheme) {
    qsizetype i = at + 1;
    if (i >= end || !ascii_letter(s.at(i))) return -1;
    while (i < end && i - at <= 33 &&
           (ascii_letter(s.at(i)) || ascii_digit(s.at(i)) || s.at(i) == u'+' || s.at(i) == u'.' ||
            s.at(i) == u'-'))
        ++i;
    if (i >= end || s.at(i) != u':' || i - at - 1 < 2 || i - at - 1 > 32) return -1;
    *scheme = s.mid(at + 1, i - at);
    for (qsizetype j = i + 1; j < end; ++j) {
        const QChar c = s.at(j);
        if (c == u'>') return j + 1;
        if (c == u'<' || c.unicode() <= 0x20) return -1;
    }
    return -1;
}

bool attr_name_start(QChar c) { return ascii_letter(c) || c == u'_' || c == u':'; }
bool attr_name_char(QChar c) {
    return ascii_letter(c) || ascii_digit(c) || c == u'_' || c == u'.' || c == u':' || c == u'-';
}

struct Tag {
    bool found = false;       // an open or closing tag of CommonMark's grammar
    bool attributes = false;  // it has one, or is too long to read to its end
    QStringView name;
    qsizetype end = -1;  // after its ">", when read to the end
};

// The open or closing tag of CommonMark's grammar that starts at `at` (a
// "<"), if any; a candidate too long to read counts as one with attributes.
Tag html_tag(const QString& s, qsizetype at, qsizetype end) {
    const qsizetype stop = std::min(end, at + TAG_SCAN);
    Tag tag;
    auto too_long = [&]() {
        if (stop < end) tag.found = tag.attributes = true;
        return tag;
    };
    qsizetype i = at + 1;
    const bool closing = i < stop && s.at(i) == u'/';
    if (closing) ++i;
    if (i >= stop || !ascii_letter(s.at(i))) return tag;
    const qsizetype name_from = i;
    while (i < stop && (ascii_letter(s.at(i)) || ascii_digit(s.at(i)) || s.at(i) == u'-')) ++i;
    tag.name = QStringView(s).mid(name_from, i - name_from);
    auto skip_space = [&]() {
        const qsizetype from = i;
        while (i < stop && md_space(s.at(i))) ++i;
        return i > from;
    };
    auto close = [&](qsizetype after) {
        tag.found = true;
        tag.end = after;
        return tag;
    };
    if (closing) {
        skip_space();
        if (i >= stop) return too_long();
        return s.at(i) == u'>' ? close(i + 1) : tag;
    }
    for (;;) {
        const bool spaced = skip_space();
        if (i >= stop) return too_long();
        if (s.at(i) == u'>') return close(i + 1);
        if (s.at(i) == u'/') {
            if (i + 1 >= stop) return too_long();
            return s.at(i + 1) == u'>' ? close(i + 2) : tag;
        }
        if (!spaced || !attr_name_start(s.at(i))) return tag;
        tag.attributes = true;
        while (i < stop && attr_name_char(s.at(i))) ++i;
        const qsizetype before = i;
        skip_space();
        if (i < stop && s.at(i) == u'=') {
            ++i;
            skip_space();
            if (i >= stop) return too_long();
            const QChar q = s.at(i);
            if (q == u'"' || q == u'\'') {
                ++i;
                while (i < stop && s.at(i) != q) ++i;
                if (i >= stop) return too_long();
                ++i;
            } else {
                const qsizetype from = i;
                while (i < stop && !md_space(s.at(i)) && s.at(i) != u'"' && s.at(i) != u'\'' &&
                       s.at(i) != u'=' && s.at(i) != u'<' && s.at(i) != u'>' && s.at(i) != u'`')
                    ++i;
                if (i == from) {
                    tag.attributes = false;
                    return tag;
                }
            }
        } else {
            i = before;  // an attribute without a value; the blanks count again
        }
    }
}

// The closings that comments, processing instructions, declarations and
// CDATA sections need, each searched once from the left: the positions asked
// for only grow, so the search stays linear.
class Closings {
public:
    explicit Closings(const QString& s, qsizetype end) : s_(s), end_(end) {}
    bool after(qsizetype from, const QString& closer) {
        auto it = next_.find(closer);
        if (it == next_.end()) it = next_.emplace(closer, search(closer, from)).first;
        else if (it->second >= 0 && it->second < from) it->second = search(closer, from);
        return it->second >= 0;
    }

private:
    qsizetype search(const QString& closer, qsizetype from) const {
        const qsizetype found = s_.indexOf(closer, from);
        return found >= 0 && found + closer.size() <= end_ ? found : -1;
    }
    const QString& s_;
    qsizetype end_;
    std::map<QString, qsizetype> next_;  // where each closer was found; -1: nowhere
};

// Whether only blanks follow `from` on its line.
bool rest_of_line_blank(const QString& s, qsizetype from) {
    qsizetype i = from;
    while (i < s.size() && (s.at(i) == u' ' || s.at(i) == u'\t')) ++i;
    return i == s.size() || s.at(i) == u'\n';
}

// Whether the line after the one holding `from` is blank or there is none:
// an HTML block opened by a tag alone on its line would end there.
bool next_line_blank(const QString& s, qsizetype from) {
    const qsizetype nl = s.indexOf(u'\n', from);
    if (nl < 0) return true;
    for (qsizetype i = nl + 1; i < s.size() && s.at(i) != u'\n'; ++i)
        if (s.at(i) != u' ' && s.at(i) != u'\t') return false;
    return true;
}

// Whether a "<" at `at` opens raw HTML that a renderer would act on: a
// comment, a processing instruction, a declaration, CDATA, a tag with an
// attribute or of a known element; at a line's start also an HTML block,
// which a tag alone on its line opens too, whatever its name, and which
// would carry the lines after it to the next blank line as raw HTML.
bool opens_html(const QString& s, qsizetype at, qsizetype end, bool line_start, Closings& closings) {
    const Tag tag = html_tag(s, at, end);
    if (tag.found && (tag.attributes || known_element(tag.name))) return true;
    if (tag.found && line_start && tag.end > 0 && rest_of_line_blank(s, tag.end) &&
        !next_line_blank(s, tag.end))
        return true;
    const QStringView rest = QStringView(s).mid(at + 1, std::min<qsizetype>(end - at - 1, 16));
    if (rest.startsWith(u"!--")) return line_start || closings.after(at + 4, QStringLiteral("-->"));
    if (rest.startsWith(u"![CDATA[")) return line_start || closings.after(at + 9, QStringLiteral("]]>"));
    if (rest.startsWith(u'?')) return line_start || closings.after(at + 2, QStringLiteral("?>"));
    if (rest.size() >= 2 && rest.at(0) == u'!' && ascii_letter(rest.at(1)))
        return line_start || closings.after(at + 2, QStringLiteral(">"));
    if (line_start) {
        // An HTML block of a known element starts with "<name" or "</name"
        // followed by a blank, the line's end, ">" or "/>", with no need to
        // close the tag.
        qsizetype i = at + 1;
        if (i < end && s.at(i) == u'/') ++i;
        if (i >= end || !ascii_letter(s.at(i))) return false;
        const qsizetype from = i;
        while (i < end && (ascii_letter(s.at(i)) || ascii_digit(s.at(i)) || s.at(i) == u'-')) ++i;
        return (i >= end || md_space(s.at(i)) || s.at(i) == u'>' || s.at(i) == u'/') &&
               known_element(QStringView(s).mid(from, i - from));
    }
    return false;
}

// Where the link target after "](" begins, and whether it is one we block.
bool dangerous_target(const QString& s, qsizetype open, qsizetype end) {
    qsizetype i = open + 1;
    while (i < end && md_space(s.at(i))) ++i;
    if (i < end && s.at(i) == u'<') ++i;
    return dangerous_scheme(target_start(s, i, end));
}

struct Span {
    qsizetype from, to;  // [from, to)
};

// The code spans of one paragraph, as CommonMark reads them: a backtick run
// outside a span (a backslash before its first backtick makes that one
// literal) opens a span that the next run of the same length closes; inside
// a span a backslash is a character like any other, so a span can end right
// after one. A run that nothing closes is literal.
std::vector<Span> code_spans(const QString& s, qsizetype begin, qsizetype end) {
    // Every maximal run, by length: the closers to look for.
    std::map<int, std::vector<qsizetype>> runs;
    for (qsizetype i = begin; i < end;) {
        if (s.at(i) != u'`') {
            ++i;
            continue;
        }
        qsizetype j = i;
        while (j < end && s.at(j) == u'`') ++j;
        runs[int(j - i)].push_back(i);
        i = j;
    }
    std::vector<Span> spans;
    if (runs.empty()) return spans;
    for (qsizetype i = begin; i < end;) {
        const QChar c = s.at(i);
        if (c == u'\\' && i + 1 < end && ascii_punct(s.at(i + 1))) {
            i += 2;
            continue;
        }
        if (c != u'`') {
            ++i;
            continue;
        }
        qsizetype j = i;
        while (j < end && s.at(j) == u'`') ++j;
        const auto found = runs.find(int(j - i));
        const std::vector<qsizetype>* same = found == runs.end() ? nullptr : &found->second;
        const auto next = same ? std::upper_bound(same->begin(), same->end(), i)
                               : std::vector<qsizetype>::const_iterator();
        if (!same || next == same->end()) {
            i = j;  // literal backticks
            continue;
        }
        const qsizetype close_end = *next + (j - i);
        spans.push_back({i, close_end});
        i = close_end;
    }
    return spans;
}

// Where a list item's marker that starts at `i` ends ("-", "+" or "*", or
// one to nine digits and "." or ")", then a blank or the line's end), or `i`
// when none starts there.
qsizetype list_marker_end(const QString& s, qsizetype i, qsizetype end) {
    qsizetype j = i;
    if (s.at(i) == u'-' || s.at(i) == u'+' || s.at(i) == u'*') {
        ++j;
    } else {
        while (j < end && j - i < 9 && ascii_digit(s.at(j))) ++j;
        if (j == i || j >= end || (s.at(j) != u'.' && s.at(j) != u')')) return i;
        ++j;
    }
    if (j < end && s.at(j) != u' ' && s.at(j) != u'\t' && s.at(j) != u'\n') return i;
    return j;
}

// The escapes of one paragraph's text [begin, end), as positions to put a
// backslash before.
void paragraph_escapes(const QString& s, qsizetype begin, qsizetype end, std::vector<qsizetype>& at) {
    const std::vector<Span> spans = code_spans(s, begin, end);
    std::size_t next_span = 0;
    const qsizetype last_bracket = [&] {
        for (qsizetype i = end - 1; i >= begin; --i)
            if (s.at(i) == u']') return i;
        return qsizetype(-1);
    }();
    Closings closings(s, end);
    qsizetype next_close = -1;  // the first "]" at or after the place asked for
    bool line_start = true;
    for (qsizetype i = begin; i < end; ++i) {
        if (next_span < spans.size() && i == spans[next_span].from) {
            i = spans[next_span++].to - 1;
            line_start = false;
            continue;
        }
        const QChar c = s.at(i);
        if (c == u'\n') {
            line_start = true;
            continue;
        }
        if (line_start && (c == u' ' || c == u'\t' || c == u'>')) continue;  // indentation, quote markers
        // A list item's marker: what follows it starts a line of the item,
        // where a reference definition or an HTML block can start as well.
        if (line_start) {
            if (const qsizetype after = list_marker_end(s, i, end); after > i) {
                i = after - 1;
                continue;
            }
        }
        const bool at_line_start = line_start;
        line_start = false;
        if (c == u'\\') {
            if (i + 1 < end && ascii_punct(s.at(i + 1))) ++i;
            continue;
        }
        if (c == u'!' && i + 1 < end && s.at(i + 1) == u'[' && last_bracket > i) {
            at.push_back(i + 1);
            ++i;
        } else if (c == u'[' && at_line_start) {
            // A link reference definition "[label]: target".
            if (next_close == -1 || (next_close >= 0 && next_close < i)) {
                next_close = s.indexOf(u']', i);
                if (next_close < 0 || next_close >= end) next_close = -2;  // none left
            }
            if (next_close > i && next_close + 1 < end && s.at(next_close + 1) == u':' &&
                dangerous_target(s, next_close + 1, end))
                at.push_back(i);
        } else if (c == u']' && i + 1 < end && s.at(i + 1) == u'(' && dangerous_target(s, i + 1, end)) {
            at.push_back(i);
        } else if (c == u'<') {
            QString scheme;
            const qsizetype auto_end = autolink_end(s, i, end, &scheme);
            if (auto_end > 0) {
                if (!web_scheme(scheme)) at.push_back(i);
                i = auto_end - 1;
            } else if (opens_html(s, i, end, at_line_start, closings)) {
                at.push_back(i);
            }
        }
    }
}

QString with_escapes(const QString& s, const std::vector<qsizetype>& at) {
    if (at.empty()) return s;
    QString out;
    out.reserve(s.size() + qsizetype(at.size()));
    qsizetype from = 0;
    for (qsizetype p : at) {
        out += QStringView(s).mid(from, p - from);
        out += u'\\';
        from = p;
    }
    out += QStringView(s).mid(from);
    return out;
}

}  // namespace

QString inert_markdown(const QString& markdown) {
    // Views into the text: a copy of each line would double the memory.
    std::vector<QStringView> lines;
    std::vector<qsizetype> starts;
    for (qsizetype from = 0;;) {
        const qsizetype nl = markdown.indexOf(u'\n', from);
        starts.push_back(from);
        lines.push_back(QStringView(markdown).mid(from, (nl < 0 ? markdown.size() : nl) - from));
        if (nl < 0) break;
        from = nl + 1;
    }
    const std::vector<bool> code = code_lines(lines);
    std::vector<qsizetype> at;
    // Paragraphs: runs of lines that are neither blank nor code.
    for (std::size_t n = 0; n < lines.size();) {
        if (code[n] || blank(lines[n])) {
            ++n;
            continue;
        }
        std::size_t m = n;
        while (m < lines.size() && !code[m] && !blank(lines[m])) ++m;
        const qsizetype begin = starts[n];
        const qsizetype end = starts[m - 1] + lines[m - 1].size();
        paragraph_escapes(markdown, begin, end, at);
        n = m;
    }
    return with_escapes(markdown, at);
}

QString inert_header_value(const QString& value) {
    QString doubled;
    doubled.reserve(value.size());
    for (qsizetype i = 0; i < value.size(); ++i) {
        doubled += value.at(i);
        if (value.at(i) == u'\\' && i + 1 < value.size()) {
            const QChar n = value.at(i + 1);
            if (n == u'\\' || n == u'[' || n == u']' || n == u'<') doubled += u'\\';
        }
    }
    return inert_markdown(doubled);
}

QString header_value_text(const QString& written) {
    QString out;
    out.reserve(written.size());
    for (qsizetype i = 0; i < written.size(); ++i) {
        if (written.at(i) == u'\\' && i + 1 < written.size()) {
            const QChar n = written.at(i + 1);
            if (n == u'\\' || n == u'[' || n == u']' || n == u'<') {
                out += n;
                ++i;
                continue;
            }
        }
        out += written.at(i);
    }
    return out;
}

}  // namespace papyra
