/*
 * Splits raw mail bytes into lines and classifies them as header fields, continuations or
 * multipart delimiters, with further helpers for boundary values and header bytes. A caller gets a
 * Line from line_at, passes it to the tests together with the same byte array, and moves on by
 * using its next offset as the new position. Lines hold offsets, not text, so they mean nothing
 * against another buffer. No state is kept between calls; the only shared data is the constant
 * name table, whose order other code relies on.
 */
#include "mime/raw_lines.h"

#include <cctype>
#include <cstring>
#include <iterator>

#include <QString>

#include <cstring>

namespace papyra::raw {
namespace {

// Characters that may continue a boundary (RFC 2046 bchars): a delimiter
// followed by one of them names another boundary.
bool is_bchar(char c) {
    return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') ||
           std::strchr("'()+_,-./:=?", c) != nullptr;
}

}  // namespace

// pos must lie within 0 and b.size(). At b.size() the result is an empty line whose next equals
// pos, so a loop over lines has to test pos itself or it never advances.
Line line_at(const QByteArray& b, qsizetype pos) {
    const char* data = b.constData();
    const void* nl = std::memchr(data + pos, '\n', size_t(b.size() - pos));
    Line l;
    l.begin = pos;
    l.next = nl ? static_cast<const char*>(nl) - data + 1 : b.size();
    l.end = nl ? l.next - 1 : b.size();
    // For "a\r\nb" from 0, the newline at 2 gives next 3 and end 2, and dropping the carriage
    // return leaves end 1.
    if (l.end > l.begin && data[l.end - 1] == '\r') --l.end;
    return l;
}

// True for a line of no characters too; a caller that treats empty and blank lines differently has
// to compare begin and end first.
bool only_blanks(const QByteArray& b, const Line& l) {
    for (qsizetype i = l.begin; i < l.end; ++i)
        if (!is_wsp(b.at(i))) return false;
    return true;
}

// "Name:" or "Name  :" with a name of printable ASCII other than the colon.
bool is_field(const QByteArray& b, const Line& l) {
    qsizetype i = l.begin;
    while (i < l.end && b.at(i) > ' ' && b.at(i) < 127 && b.at(i) != ':') ++i;
    // A line that starts with a colon or a blank has no name and is no field.
    if (i == l.begin) return false;
    while (i < l.end && is_wsp(b.at(i))) ++i;
    return i < l.end && b.at(i) == ':';
}

bool starts_with_ci(const QByteArray& b, qsizetype pos, qsizetype end, const char* prefix) {
    const qsizetype n = qsizetype(std::strlen(prefix));
    // The length test keeps the comparison inside the line. This is a prefix match only, so "to"
    // also matches "Tomorrow"; read_field_index adds the colon test for that reason.
    return end - pos >= n && qstrnicmp(b.constData() + pos, prefix, size_t(n)) == 0;
}

// Whether the line is a delimiter of `boundary`: "--" + boundary, then the end,
// "--", or anything that cannot continue a boundary.
Delimiter delimiter_kind(const QByteArray& b, const Line& l, const QByteArray& boundary) {
    const qsizetype n = boundary.size();
    // The length is tested first, as the byte reads and the memcmp after it rely on n + 2 bytes
    // being there.
    if (l.end - l.begin < n + 2 || b.at(l.begin) != '-' || b.at(l.begin + 1) != '-' ||
        std::memcmp(b.constData() + l.begin + 2, boundary.constData(), size_t(n)) != 0)
        return Delimiter::None;
    const qsizetype after = l.begin + 2 + n;
    if (after + 1 < l.end + 0 && b.at(after) == '-' && b.at(after + 1) == '-') return Delimiter::Close;
    if (after + 2 == l.end + 0 && b.at(after) == '-' && b.at(after + 1) == '-') return Delimiter::Close;
    // With boundary "b", the lines "--b" and "--b x" are Open, while "--b2" and "--b-x" name
    // another boundary and give None.
    if (after == l.end || !is_bchar(b.at(after))) return Delimiter::Open;
    return Delimiter::None;
}

// UTF-8 with U+FFFD for invalid sequences and NUL; encoded words keep their bytes.
QByteArray clean_header_bytes(const QByteArray& text) {
    QByteArray out;
    out.reserve(text.size() + 8);
    auto clean = [&](qsizetype from, qsizetype to) {
        QString s = QString::fromUtf8(text.constData() + from, to - from);
        s.replace(QChar(0), QChar(QChar::ReplacementCharacter));
        out += s.toUtf8();
    };
    qsizetype pos = 0;
    while (pos < text.size()) {
        const qsizetype open = text.indexOf("=?", pos);
        const qsizetype q1 = open < 0 ? -1 : text.indexOf('?', open + 2);
        // The search starts past the encoding letter and its question mark. In "=?utf-8?Q?=41?="
        // q1 is 7, so it starts at 10 and finds the end at 13; starting earlier would take the
        // "?=" at 9, where the text begins.
        const qsizetype close = q1 < 0 || q1 + 2 >= text.size() ? -1 : text.indexOf("?=", q1 + 3);
        // Without a complete encoded word ahead, everything from pos on is cleaned as one run
        // after the loop.
        if (close < 0) break;
        clean(pos, open);
        out += text.mid(open, close + 2 - open);
        pos = close + 2;
    }
    clean(pos, text.size());
    return out;
}

// Whether a header field's bytes are read as UTF-8 here: in the message's
// own header always (GMime would guess a legacy charset), in a part's header
// when they hold NUL or a valid multi-byte UTF-8 sequence (a raw UTF-8 name
// cut short is UTF-8 with a cut tail; GMime reads other 8-bit names as Windows-1252).
bool needs_cleaning(const QByteArray& b, qsizetype from, qsizetype to, bool top) {
    bool eight_bit = false;
    for (qsizetype i = from; i < to; ++i) {
        const unsigned char c = static_cast<unsigned char>(b.at(i));
        if (c == 0) return true;
        if (c < 0x80) continue;
        eight_bit = true;
        if (top) return true;
        // The lead byte tells how many trail bytes must follow: 0xC3 asks for one, so C3 A9 counts
        // as valid. A stray trail byte gives 0 and decides nothing.
        const int trail = (c & 0xE0) == 0xC0 ? 1 : (c & 0xF0) == 0xE0 ? 2 : (c & 0xF8) == 0xF0 ? 3 : 0;
        // A sequence cut off by the end of the range is passed over, which also keeps the reads
        // below inside it.
        if (trail == 0 || i + trail >= to) continue;
        bool valid = true;
        for (int k = 1; k <= trail; ++k)
            valid = valid && (static_cast<unsigned char>(b.at(i + k)) & 0xC0) == 0x80;
        if (valid) return true;
    }
    return eight_bit && top;
}

// The boundary parameter of a Content-Type value, unquoted; empty without one.
QByteArray boundary_of(const QByteArray& value) {
    // Lowercasing keeps the length, so offsets found here also hold in value, from which the
    // boundary is taken with its case intact.
    const QByteArray lower = value.toLower();
    qsizetype i = -1;
    for (qsizetype from = 0; (i = lower.indexOf("boundary", from)) >= 0; from = i + 8) {
        // The word must start a parameter: "x-boundary=" is passed over.
        if (i > 0 && !is_wsp(lower.at(i - 1)) && lower.at(i - 1) != ';') continue;
        qsizetype j = i + 8;
        while (j < value.size() && is_wsp(value.at(j))) ++j;
        if (j < value.size() && value.at(j) == '=') {
            i = j + 1;
            break;
        }
    }
    // Still -1 only when the search ran out; a "boundary" without an equals sign just moves the
    // search on.
    if (i < 0) return {};
    while (i < value.size() && is_wsp(value.at(i))) ++i;
    if (i < value.size() && value.at(i) == '"') {
        // A missing closing quote makes the rest of the value the boundary.
        const qsizetype end = value.indexOf('"', i + 1);
        return value.mid(i + 1, (end < 0 ? value.size() : end) - i - 1);
    }
    qsizetype end = i;
    while (end < value.size() && value.at(end) != ';' && !is_wsp(value.at(end))) ++end;
    return value.mid(i, end - i);
}

// The position in this table is the number read_field_index returns and the bit callers set for a
// field seen. Reordering it means changing kTransferEncoding and kOwnFields as well.
const char* const READ_FIELDS[kReadFieldCount] = {"from",
                                                  "to",
                                                  "cc",
                                                  "subject",
                                                  "date",
                                                  "content-type",
                                                  "content-transfer-encoding",
                                                  "content-disposition",
                                                  "content-id",
                                                  "mime-version"};

bool closes(const QByteArray& b, const Line& l) {
    qsizetype end = l.end;
    while (end > l.begin && is_wsp(b.at(end - 1))) --end;
    // Four characters are the least that can hold both pairs of dashes. The boundary between them
    // is not compared, so the caller must already know that the line is a delimiter.
    return end - l.begin >= 4 && b.at(end - 1) == '-' && b.at(end - 2) == '-';
}

bool field_within(const QByteArray& b, qsizetype pos, int n) {
    for (int i = 0; i < n && pos < b.size(); ++i) {
        const Line l = line_at(b, pos);
        if (l.begin == l.end) return false;
        if (is_field(b, l)) return true;
        pos = l.next;
    }
    return false;
}

bool lost_continuation(const QByteArray& b, const Line& above, const Line& l) {
    qsizetype end = above.end;
    while (end > above.begin && is_wsp(b.at(end - 1))) --end;
    // An empty or blank line above yields NUL, which matches none of the open endings below.
    const char last = end > above.begin ? b.at(end - 1) : '\0';
    if (last == ',' || last == ';') return true;
    if (last == '=' && end - above.begin >= 2 && b.at(end - 2) == '?' && l.end - l.begin >= 2 &&
        b.at(l.begin) == '=' && b.at(l.begin + 1) == '?')
        return true;
    qsizetype i = l.begin;
    while (i < l.end && (std::isalnum(static_cast<unsigned char>(b.at(i))) || b.at(i) == '-' ||
                         b.at(i) == '_' || b.at(i) == '*' || b.at(i) == '.'))
        ++i;
    // A name directly followed by an equals sign counts as a parameter, whatever the line above
    // ends with.
    return i > l.begin && i < l.end && b.at(i) == '=';
}

int read_field_index(const QByteArray& b, const Line& l) {
    for (int i = 0; i < int(std::size(READ_FIELDS)); ++i) {
        const qsizetype n = qsizetype(std::strlen(READ_FIELDS[i]));
        if (starts_with_ci(b, l.begin, l.end, READ_FIELDS[i]) && is_field_named(b, l, n)) return i;
    }
    return -1;
}

bool is_field_named(const QByteArray& b, const Line& l, qsizetype name_length) {
    qsizetype i = l.begin + name_length;
    while (i < l.end && is_wsp(b.at(i))) ++i;
    return i < l.end && b.at(i) == ':';
}

QByteArray unquoted_fold(const QByteArray& value, const QByteArray& boundary) {
    if (boundary.isEmpty()) return {};
    const qsizetype at = value.indexOf("=" + boundary);
    // A quoted boundary keeps its blanks in boundary_of already, so there is nothing to join.
    if (at < 0 || value.indexOf("=\"" + boundary) >= 0) return {};
    qsizetype i = at + 1 + boundary.size(), j = i;
    while (j < value.size() && is_wsp(value.at(j))) ++j;
    if (j == i) return {};
    qsizetype end = j;
    while (end < value.size() && value.at(end) != ';' && !is_wsp(value.at(end)) && value.at(end) != '=')
        ++end;
    // A token that runs into an equals sign is the next parameter: "boundary=abc charset=x" gives
    // nothing, while "boundary=abc def" gives "abc def".
    if (end == j || (end < value.size() && value.at(end) == '=')) return {};
    return value.mid(at + 1, end - at - 1);
}

}  // namespace papyra::raw
