/*
 * Classifies, trims, counts and filters text by Unicode code point, and builds regular expressions
 * on the same classes. QString holds UTF-16, so the functions that walk a string join surrogate
 * pairs before they judge a character. Patterns take another path: compiled() hands its text to
 * expand_classes(), which writes the class fragments into it before QRegularExpression sees it.
 * Nothing here keeps state between calls.
 */
#include "base/text_classes.h"

#include <QChar>

namespace papyra::text {

// Lists the same code points as SPACE_CLASS. Trimming uses this list and patterns use the other,
// so a change has to be made in both.
bool is_space(char32_t c) {
    return (c >= 0x09 && c <= 0x0D) || (c >= 0x1C && c <= 0x20) || c == 0x85 || c == 0xA0 || c == 0x1680 ||
           (c >= 0x2000 && c <= 0x200A) || c == 0x2028 || c == 0x2029 || c == 0x202F || c == 0x205F ||
           c == 0x3000;
}

// The categories are those of \p{L} and \p{N}, which keeps this in step with WORD_CLASS.
bool is_word_char(char32_t c) {
    if (c == U'_') return true;
    switch (QChar::category(c)) {
    case QChar::Letter_Uppercase:
    case QChar::Letter_Lowercase:
    case QChar::Letter_Titlecase:
    case QChar::Letter_Modifier:
    case QChar::Letter_Other:
    case QChar::Number_DecimalDigit:
    case QChar::Number_Letter:
    case QChar::Number_Other: return true;
    default: return false;
    }
}

namespace {

// Code point ending just before UTF-16 index i, and its width in units.
char32_t point_before(const QString& s, int i, int* width) {
    // Needs i >= 1. A surrogate without its partner is returned as it is, with width 1, so a
    // caller stepping by the width still moves on.
    const QChar lo = s.at(i - 1);
    if (lo.isLowSurrogate() && i >= 2 && s.at(i - 2).isHighSurrogate()) {
        *width = 2;
        return QChar::surrogateToUcs4(s.at(i - 2), lo);
    }
    *width = 1;
    return lo.unicode();
}

char32_t point_at(const QString& s, int i, int* width) {
    const QChar hi = s.at(i);
    if (hi.isHighSurrogate() && i + 1 < s.size() && s.at(i + 1).isLowSurrogate()) {
        *width = 2;
        return QChar::surrogateToUcs4(hi, s.at(i + 1));
    }
    *width = 1;
    return hi.unicode();
}

}  // namespace

QString trim_end(const QString& s) {
    int end = s.size();
    int w = 0;
    while (end > 0 && is_space(point_before(s, end, &w))) end -= w;
    return s.left(end);
}

QString trim(const QString& s) {
    int start = 0;
    int w = 0;
    while (start < s.size() && is_space(point_at(s, start, &w))) start += w;
    // Stopping at start keeps the length from going negative: for three blanks start is already 3,
    // the loop does not run, and the result is empty.
    int end = s.size();
    while (end > start && is_space(point_before(s, end, &w))) end -= w;
    return s.mid(start, end - start);
}

QString expand_classes(const QString& pattern) {
    const QString w = QString::fromLatin1(WORD_CLASS);
    const QString sp = QString::fromLatin1(SPACE_CLASS);
    const QString d = QString::fromLatin1(DIGIT_CLASS);
    // A boundary has a word character on exactly one side. The negative lookarounds also hold at
    // the ends of the text, so a word standing first or last still has its boundary.
    const QString boundary = QStringLiteral("(?:(?<=[%1])(?![%1])|(?<![%1])(?=[%1]))").arg(w);
    const QString non_boundary = QStringLiteral("(?:(?<=[%1])(?=[%1])|(?<![%1])(?![%1]))").arg(w);
    QString out;
    bool in_class = false;
    for (int i = 0; i < pattern.size(); ++i) {
        const QChar c = pattern.at(i);
        // A backslash and the character after it are consumed together, so an escaped bracket
        // neither opens nor closes a class, and an escaped backslash followed by w is not taken
        // for \w.
        if (c == u'\\' && i + 1 < pattern.size()) {
            const QChar n = pattern.at(++i);
            // Inside brackets only the bare class body fits: [\w-] becomes [\p{L}\p{N}_-], while
            // \w alone gets brackets of its own.
            if (n == u'w') out += in_class ? w : QStringLiteral("[%1]").arg(w);
            else if (n == u's') out += in_class ? sp : QStringLiteral("[%1]").arg(sp);
            else if (n == u'd') out += in_class ? d : QStringLiteral("[%1]").arg(d);
            else if (!in_class && n == u'W') out += QStringLiteral("[^%1]").arg(w);
            else if (!in_class && n == u'S') out += QStringLiteral("[^%1]").arg(sp);
            else if (!in_class && n == u'D') out += QStringLiteral("[^%1]").arg(d);
            else if (!in_class && n == u'b') out += boundary;
            else if (!in_class && n == u'B') out += non_boundary;
            else {
                // Other escapes pass through unchanged, among them \W, \S and \D inside a class,
                // which keep the regex engine's own meaning there.
                out += c;
                out += n;
            }
            continue;
        }
        if (!in_class && c == u'[') {
            in_class = true;
            out += c;
            // A "]" or "^]" right after the opening bracket is literal.
            if (i + 1 < pattern.size() && pattern.at(i + 1) == u'^') out += pattern.at(++i);
            // Taking this bracket here keeps the check below from ending the class early: in []a]
            // the class closes at the second closing bracket.
            if (i + 1 < pattern.size() && pattern.at(i + 1) == u']') out += pattern.at(++i);
            continue;
        }
        if (in_class && c == u']') in_class = false;
        out += c;
    }
    return out;
}

int code_points(const QString& s) {
    int n = 0;
    for (int i = 0; i < s.size(); ++i) {
        // A surrogate pair counts once, and so does a surrogate without its partner.
        if (s.at(i).isHighSurrogate() && i + 1 < s.size() && s.at(i + 1).isLowSurrogate()) ++i;
        ++n;
    }
    return n;
}

namespace {

bool variation_selector(char32_t c) { return (c >= 0xFE00 && c <= 0xFE0F) || (c >= 0xE0100 && c <= 0xE01EF); }

bool hidden_control(char32_t c) {
    return (c >= 0xE0000 && c <= 0xE007F) || (c >= 0x202A && c <= 0x202E) || (c >= 0x2066 && c <= 0x2069) ||
           c == 0x200E || c == 0x200F;
}

}  // namespace

QString strip_invisible(const QString& s) {
    // Most text holds none of them: no copy then.
    qsizetype first = 0;
    // Carries over into the second loop, which starts at the character that stopped the first and
    // must know whether a selector stood just before it.
    bool after_selector = false;
    for (; first < s.size(); ++first) {
        const QChar c = s.at(first);
        const bool pair = c.isHighSurrogate() && first + 1 < s.size() && s.at(first + 1).isLowSurrogate();
        const char32_t cp = pair ? QChar::surrogateToUcs4(c, s.at(first + 1)) : c.unicode();
        if (hidden_control(cp) || (after_selector && variation_selector(cp))) break;
        after_selector = variation_selector(cp);
        if (pair) ++first;
    }
    if (first == s.size()) return s;
    QString out = s.left(first);
    out.reserve(s.size());
    for (qsizetype i = first; i < s.size(); ++i) {
        const QChar c = s.at(i);
        const bool pair = c.isHighSurrogate() && i + 1 < s.size() && s.at(i + 1).isLowSurrogate();
        const char32_t cp = pair ? QChar::surrogateToUcs4(c, s.at(i + 1)) : c.unicode();
        if (pair) ++i;
        if (hidden_control(cp)) continue;  // a removed character does not part a run
        const bool selector = variation_selector(cp);
        // Only the first selector of a run is kept. For A, U+FE0F, U+200E, U+FE0F the result is A,
        // U+FE0F: the mark is dropped without resetting after_selector, so the last selector still
        // counts as a repeat.
        if (!(selector && after_selector)) {
            out += c;
            if (pair) out += s.at(i);
        }
        after_selector = selector;
    }
    return out;
}

QRegularExpression compiled(const char* pattern, bool caseless) {
    QRegularExpression::PatternOptions options = QRegularExpression::DontCaptureOption;
    if (caseless) options |= QRegularExpression::CaseInsensitiveOption;
    QRegularExpression re(expand_classes(QString::fromLatin1(pattern)), options);
    // Compiles the pattern now instead of leaving that work to later matches.
    re.optimize();
    return re;
}

}  // namespace papyra::text
