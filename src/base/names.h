#pragma once
// How a value from a message is written on one line of the document, and how
// a name (of a file, an archive entry, an attachment) is printed: every
// printer of a name calls printed_name(), so that no name can end the line it
// stands on or bring live Markdown into it, whatever characters it holds.
#include <QString>

namespace papyra {

// Every CR LF, CR, LF, line or paragraph separator and other control
// character becomes one blank, NUL becomes U+FFFD, and the invisible
// characters of text::strip_invisible are removed: the value shows on one
// line as its bytes read, whatever they hold.
QString one_line(QString value);

// The name on one line (as one_line), in a code span whose backtick run is
// one longer than the longest run inside it, with a blank inside each end
// when the name starts or ends with a backtick (or both ends are blanks, which
// a renderer would otherwise take off). A renderer shows exactly the name's
// characters, as text.
QString printed_name(const QString& name);

}  // namespace papyra
