#pragma once
// One tool call gives at most MAX_TEXT_BYTES of text, so a single document
// cannot flood the assistant's context. What the server says about a cut
// (where a window starts, where it stops, how to read on) is its own note,
// kept apart from the text, so that no mail can spell one.
#include <QByteArray>
#include <QString>
#include <QtGlobal>

namespace papyra {

inline constexpr qint64 MAX_TEXT_BYTES = 200 * 1024;

// A text as a tool gives it, and the server's note about it (empty when
// there is nothing to say).
struct CappedText {
    QString text;
    QString note;
};

// The text whole when its UTF-8 form fits MAX_TEXT_BYTES; otherwise its
// longest prefix that fits, cut between characters, with a note that gives
// the whole size (whole_bytes when known, else the text's own).
CappedText capped(const QString& text, qint64 whole_bytes = -1);

// A document read in windows: `from` holds the UTF-8 text from byte `offset`
// of a text of `whole_bytes` bytes (a few bytes past the cap are enough).
// Gives at most MAX_TEXT_BYTES of it, starting at the first whole character
// at or after `offset` and cut between characters. The note says where a
// window that does not start at the beginning starts, and, for one that
// stops before the end, the offset that reads on (and `digest`, when given,
// to pass back with it), so that the assistant can read any document to its
// end.
CappedText document_window(const QByteArray& from, qint64 offset, qint64 whole_bytes,
                           const QString& digest = QString());

}  // namespace papyra
