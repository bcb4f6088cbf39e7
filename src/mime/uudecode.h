#pragma once
// uuencode, as mail carries it: in a part sent with the x-uuencode transfer
// encoding, and written into a plain body. Trailing blanks are often lost in
// transit, so a line shorter than its length character declares is read as if
// padded with them, as every uudecode does.
#include <QByteArray>
#include <QStringView>

namespace papyra {

// Appends the bytes of one uuencoded line (a length character, then groups of
// four characters of three bytes each, at most one checksum character after
// them) to `out`. False, with `out` unchanged, when it is no such line.
bool uudecode_line(QStringView line, QByteArray& out);

// A part's uuencoded content: the lines after "begin <mode> <name>" (or from
// the first line when there is none) up to the line of length zero or "end";
// what decodes before a line that is no uuencode.
QByteArray uudecode_content(const QByteArray& encoded);

}  // namespace papyra
