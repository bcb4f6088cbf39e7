#pragma once
// Header values as one line of decoded text. Every value that reaches the
// Markdown header block passes through one_line(), so no header can forge
// another line of the document.
#include "base/names.h"

#include <QByteArray>
#include <QString>

// NOLINTNEXTLINE(bugprone-reserved-identifier): GMime's own name for the type
typedef struct _GMimeParserOptions GMimeParserOptions;

namespace papyra {

// Unstructured text (Subject): unfolded, RFC 2047 words decoded (adjacent
// words of one charset are joined before decoding, so a character split across
// two words survives), raw bytes read as UTF-8 with U+FFFD. Leading white
// space goes; trailing blanks that the header holds stay.
QString decode_unstructured(const QByteArray& raw);

// An address list in RFC 5322 form, addresses joined by ", ". Falls back to
// the decoded text when nothing parses as an address.
QString decode_addresses(const QByteArray& raw, GMimeParserOptions* options);

// «Tue, 05 Mar 2024 09:03:00 +0100» when the value parses as a date, read
// leniently: comments and white space around the colons ignored, fractions of
// a second dropped, zone names in any case, "-600" as -0600. An unknown zone or
// none is "-0000" (never a claim of UTC); a value without a readable day,
// month, year and time stays as written: no part of a date is invented.
QString normalise_date(const QByteArray& raw);

}  // namespace papyra
