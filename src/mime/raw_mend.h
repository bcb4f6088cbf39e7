#pragma once
// A light pre-read of a raw message before GMime parses it: the mends a
// careful reader makes to broken mail, done in one pass over the lines, so
// that GMime's strict reading finds the structure the sender meant.
//
// What stands before the header block is dropped (byte-order mark, mbox
// envelope line, blank lines). In each header block (the message's and each
// part's):
// - a first line that starts with white space is still the first field;
// - a line of only blanks that no field or continuation follows ends the block;
// - a run of lines that are no fields, reaching the empty line, a delimiter or
//   the end, is body text: the block ends before it (a stray line that fields
//   follow stays where it is, and GMime skips it);
// - a second Content-Type field is dropped: the first one wins;
// - a part of a multipart/digest without Content-Type is text/plain;
// - raw 8-bit bytes outside encoded words are read as UTF-8, every invalid
//   sequence and NUL becoming U+FFFD (an encoded word keeps its bytes, which
//   its own charset decodes).
// In multipart content, a line "--" + boundary followed by other text is a
// delimiter (written back bare); boundaries of any length are read; when the
// declared boundary never occurs, the first "--" line that part fields follow
// is the delimiter; failing all that, the content is read as one part.
//
// Reading is bounded: a multipart nested more than 64 deep becomes one part
// of no text, parts after the 5,000th are left out, and past the 1,000th
// field of a header block only the first field of each name that is read
// stays. `unread_parts`, when given, receives how many parts were left out.
#include <QByteArray>

namespace papyra {

QByteArray mend_raw_message(const QByteArray& bytes, int* unread_parts = nullptr);

// Where the header block starts: after a byte-order mark, an mbox "From "
// envelope line (but not a "From :" field) and blank lines.
qsizetype header_start(const QByteArray& bytes);

}  // namespace papyra
