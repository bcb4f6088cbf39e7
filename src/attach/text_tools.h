#pragma once
// What every reader needs: bytes to text, characters a reader cannot see
// removed, fenced blocks, and the cut at a line or paragraph boundary.
#include <QByteArray>
#include <QString>

namespace papyra::attach {

// A byte-order mark first (it never reaches the text); then the part's
// charset as decode_text_part() reads a text part, or without one the
// charset detector (see mime/charset.h).
QString decode_text(const QByteArray& data, const QByteArray& charset);

// Zero-width characters, bidirectional marks, overrides and isolates removed,
// a NUL shown as U+FFFD, CR LF and CR as LF.
QString clean_text(const QString& text);

// The text in a fenced block longer than any backtick run inside it.
QString fenced(const QString& text, const QString& language);

// ATX headings outside fenced blocks moved down so that "#" becomes level
// `top` (at most 6); a setext underline ("===", "---" under text) is escaped,
// since it would raise the line above it to level one or two.
QString headings_below(const QString& markdown, int top);

// The markdown with a fenced block left open by a cut closed again.
QString with_fences_closed(const QString& markdown);

// The text cut to at most `max` characters at the last paragraph boundary
// before the cap (else the last line boundary, else at the cap itself).
// `left_out` receives the number of characters not kept.
QString cut_at_boundary(const QString& text, qsizetype max, qsizetype& left_out);

// "812 bytes", "4.2 KB", "1.5 MB".
QString size_in_words(qsizetype bytes);

}  // namespace papyra::attach
