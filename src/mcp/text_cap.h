#pragma once
// One tool call gives at most MAX_TEXT_BYTES of text, so a single document
// cannot flood the assistant's context; a cut text says so on its last line.
#include <QByteArray>
#include <QString>
#include <QtGlobal>

namespace papyra {

inline constexpr qint64 MAX_TEXT_BYTES = 200 * 1024;

// The text whole when its UTF-8 form fits MAX_TEXT_BYTES; otherwise its
// longest prefix that fits, cut between characters, followed by a line that
// gives the whole size (whole_bytes when known, else the text's own).
QString capped(const QString& text, qint64 whole_bytes = -1);

// A document read in windows: `from` holds the UTF-8 text from byte `offset`
// of a text of `whole_bytes` bytes (a few bytes past the cap are enough).
// Gives at most MAX_TEXT_BYTES of it, starting at the first whole character
// at or after `offset` and cut between characters. A window that does not
// start at the beginning says where it starts on its first line; one that
// stops before the end names, on its last line, the offset that reads on, so
// that the assistant can read any document to its end.
QString document_window(const QByteArray& from, qint64 offset, qint64 whole_bytes);

}  // namespace papyra
