#pragma once
// The line-level reading of a raw message that the pre-read builds on: lines
// with their breaks, header fields, delimiter lines, boundary parameters and
// the cleaning of raw header bytes. Internal to the mime room.
#include <QByteArray>

namespace papyra::raw {

// One line of the raw message: [begin, end) holds its text, [end, next) its
// line break ("\n", "\r\n" or nothing at the end of the bytes).
struct Line {
    qsizetype begin = 0, end = 0, next = 0;
};

Line line_at(const QByteArray& b, qsizetype pos);

inline bool is_wsp(char c) { return c == ' ' || c == '\t'; }

bool only_blanks(const QByteArray& b, const Line& l);

// "Name:" or "Name  :" with a name of printable ASCII other than the colon.
bool is_field(const QByteArray& b, const Line& l);

bool starts_with_ci(const QByteArray& b, qsizetype pos, qsizetype end, const char* prefix);

enum class Delimiter { None, Open, Close };

// Whether the line is a delimiter of `boundary`: "--" + boundary, then the end,
// "--", or anything that cannot continue a boundary (RFC 2046 bchars).
Delimiter delimiter_kind(const QByteArray& b, const Line& l, const QByteArray& boundary);

// UTF-8 with U+FFFD for invalid sequences and NUL; encoded words keep their bytes.
QByteArray clean_header_bytes(const QByteArray& text);

// Whether a header field's bytes are read as UTF-8 here: in the message's
// own header always (GMime would guess a legacy charset), in a part's header
// when they hold NUL or a valid multi-byte UTF-8 sequence (a raw UTF-8 name
// cut short is UTF-8 with a cut tail; GMime reads other 8-bit names as Windows-1252).
bool needs_cleaning(const QByteArray& b, qsizetype from, qsizetype to, bool top);

// The boundary parameter of a Content-Type value, unquoted; empty without one.
QByteArray boundary_of(const QByteArray& value);

}  // namespace papyra::raw
