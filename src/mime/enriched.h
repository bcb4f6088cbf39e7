#pragma once
// The text of text/enriched (RFC 1896) and text/richtext (RFC 1341) parts,
// their formatting commands left out: what a reader of the message sees.
#include <QString>

namespace papyra {

// text/enriched: commands ("<bold>", "</bold>") and the text of <param>
// dropped, "<<" shown as "<"; a single line break is a blank, a run of n
// line breaks n - 1 of them.
QString enriched_to_text(const QString& enriched);

// text/richtext: commands dropped, <nl> a line break, <lt> "<"; the line
// breaks of the source are blanks.
QString richtext_to_text(const QString& richtext);

}  // namespace papyra
