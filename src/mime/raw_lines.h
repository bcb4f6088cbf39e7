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

// Header field names whose first field is read; past the field limit of a
// block, only the first field of each of these is kept.
constexpr int kReadFieldCount = 10;
extern const char* const READ_FIELDS[kReadFieldCount];
// READ_FIELDS indices: the transfer encoding, and the fields a message's
// own header block has (From, Subject, Date) and a part's has not.
constexpr int kTransferEncoding = 6;
constexpr unsigned kOwnFields = 1u << 0 | 1u << 3 | 1u << 4;

// Which of READ_FIELDS the field on `l` is; -1 for any other.
int read_field_index(const QByteArray& b, const Line& l);

// Whether the line's field name, `name_length` long, is followed by its colon.
bool is_field_named(const QByteArray& b, const Line& l, qsizetype name_length);

// Whether a delimiter line closes ("--" after the boundary).
bool closes(const QByteArray& b, const Line& l);

// Whether a field starts one of the `n` lines from `pos` on, none of them empty.
bool field_within(const QByteArray& b, qsizetype pos, int n);

// A line without indentation that still continues the field above it: a
// list or parameters that the line above leaves open ("," or ";" at its
// end), a parameter ("charset=utf-8"), or an encoded word after one.
bool lost_continuation(const QByteArray& b, const Line& above, const Line& l);

// An unquoted boundary ends at a blank, so one folded in its field loses
// its second half: the boundary, the blanks and the token after them as
// the unfolded value holds them; empty when no token follows.
QByteArray unquoted_fold(const QByteArray& value, const QByteArray& boundary);

}  // namespace papyra::raw
