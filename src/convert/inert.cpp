#include "convert/inert.h"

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

// Whether an open or closing tag of CommonMark's grammar starts at `at` (a
// "<"); a candidate too long to read counts as one.
bool html_tag(const QString& s, qsizetype at, qsizetype end) {
    const qsizetype stop = std::min(end, at + TAG_SCAN);
    qsizetype i = at + 1;
    const bool closing = i < stop && s.at(i) == u'/';
    if (closing) ++i;
    if (i >= stop || !ascii_letter(s.at(i))) return false;
    while (i < stop && (ascii_letter(s.at(i)) || ascii_digit(s.at(i)) || s.at(i) == u'-')) ++i;
    auto skip_space = [&]() {
        const qsizetype from = i;
        while (i < stop && md_space(s.at(i))) ++i;
        return i > from;
    };
    if (closing) {
        skip_space();
        return i >= stop ? stop < end : s.at(i) == u'>';
    }
    for (;;) {
        const bool spaced = skip_space();
        if (i >= stop) return stop < end;
        if (s.at(i) == u'>') return true;
        if (s.at(i) == u'/') return i + 1 < stop ? s.at(i + 1) == u'>' : stop < end;
        if (!spaced || !attr_name_start(s.at(i))) return false;
        while (i < stop && attr_name_char(s.at(i))) ++i;
        const qsizetype before = i;
        skip_space();
        if (i < stop && s.at(i) == u'=') {
            ++i;
            skip_space();
            if (i >= stop) return stop < end;
            const QChar q = s.at(i);
            if (q == u'"' || q == u'\'') {
                ++i;
                while (i < stop && s.at(i) != q) ++i;
                if (i >= stop) return stop < end;
                ++i;
            } else {
                const qsizetype from = i;
                while (i < stop && !md_space(s.at(i)) && s.at(i) != u'"' && s.at(i) != u'\'' &&
                       s.at(i) != u'=' && s.at(i) != u'<' && s.at(i) != u'>' && s.at(i) != u'`')
                    ++i;
                if (i == from) return false;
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

// Whether a "<" at `at` opens raw HTML: a tag, a comment, a processing
// instruction, a declaration, CDATA, or, at a line's start, an HTML block.
bool opens_html(const QString& s, qsizetype at, qsizetype end, bool line_start, Closings& closings) {
    if (html_tag(s, at, end)) return true;
    const QStringView rest = QStringView(s).mid(at + 1, std::min<qsizetype>(end - at - 1, 16));
    if (rest.startsWith(u"!--")) return line_start || closings.after(at + 4, QStringLiteral("-->"));
    if (rest.startsWith(u"![CDATA[")) return line_start || closings.after(at + 9, QStringLiteral("]]>"));
    if (rest.startsWith(u'?')) return line_start || closings.after(at + 2, QStringLiteral("?>"));
    if (rest.size() >= 2 && rest.at(0) == u'!' && ascii_letter(rest.at(1)))
        return line_start || closings.after(at + 2, QStringLiteral(">"));
    if (line_start) {
        // An HTML block starts with "<name" or "</name" followed by a blank,
        // the line's end, ">" or "/>", with no need to close the tag.
        qsizetype i = at + 1;
        if (i < end && s.at(i) == u'/') ++i;
        if (i >= end || !ascii_letter(s.at(i))) return false;
        while (i < end && (ascii_letter(s.at(i)) || ascii_digit(s.at(i)) || s.at(i) == u'-')) ++i;
        return i >= end || md_space(s.at(i)) || s.at(i) == u'>' || s.at(i) == u'/';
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

// The code spans of one paragraph, from its backtick runs: a run is closed by
// the next run of the same length; an escaped first backtick is literal.
std::vector<Span> code_spans(const QString& s, qsizetype begin, qsizetype end) {
    struct Run {
        qsizetype at;
        int len;
    };
    std::vector<Run> runs;
    for (qsizetype i = begin; i < end;) {
        if (s.at(i) != u'`') {
            i += s.at(i) == u'\\' && i + 1 < end ? 2 : 1;
            continue;
        }
        qsizetype j = i;
        while (j < end && s.at(j) == u'`') ++j;
        runs.push_back({i, int(j - i)});
        i = j;
    }
    std::map<int, std::vector<std::size_t>> by_len;
    for (std::size_t k = 0; k < runs.size(); ++k) by_len[runs[k].len].push_back(k);
    std::vector<Span> spans;
    for (std::size_t k = 0; k < runs.size(); ++k) {
        const std::vector<std::size_t>& same = by_len[runs[k].len];
        const auto next = std::upper_bound(same.begin(), same.end(), k);
        if (next == same.end()) continue;
        spans.push_back({runs[k].at, runs[*next].at + runs[*next].len});
        k = *next;
    }
    return spans;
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
                if (dangerous_scheme(scheme)) at.push_back(i);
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
