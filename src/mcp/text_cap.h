#pragma once
// One tool call gives at most MAX_TEXT_BYTES of text, so a single document
// cannot flood the assistant's context; a cut text says so on its last line.
#include <QString>
#include <QtGlobal>

namespace papyra {

inline constexpr qint64 MAX_TEXT_BYTES = 200 * 1024;

// The text whole when its UTF-8 form fits MAX_TEXT_BYTES; otherwise its
// longest prefix that fits, cut between characters, followed by a line that
// gives the whole size (whole_bytes when known, else the text's own).
QString capped(const QString& text, qint64 whole_bytes = -1);

}  // namespace papyra
