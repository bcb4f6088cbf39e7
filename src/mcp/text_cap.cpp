/*
 * Cuts text to MAX_TEXT_BYTES of UTF-8 without splitting a character and words the note about the
 * cut. Both entry points find the end of the cut with cut_end and count in bytes, not in QString's
 * UTF-16 units, so the figures in a note can be passed back as offsets.
 */
#include "mcp/text_cap.h"

#include <QStringList>

namespace papyra {
namespace {

// Bytes after the first of a UTF-8 character have the form 10xxxxxx: in C3 A9 only A9 matches.
bool continuation(char c) { return (uchar(c) & 0xC0) == 0x80; }

// The longest prefix of `utf8` that fits `cap` bytes and ends between characters.
qsizetype cut_end(const QByteArray& utf8, qsizetype start, qint64 cap) {
    qsizetype end = qsizetype(qMin<qint64>(utf8.size(), start + cap));
    // Steps back while the first byte left out continues a character. At the very end of the
    // buffer there is no such byte to look at. The result is an index into utf8, not a length.
    if (end < utf8.size())
        while (end > start && continuation(utf8.at(end))) --end;
    return end;
}

}  // namespace

CappedText capped(const QString& text, qint64 whole_bytes) {
    const QByteArray utf8 = text.toUtf8();
    if (whole_bytes < 0) whole_bytes = utf8.size();
    // A whole_bytes larger than the text means it was already shortened, so it gets a note even
    // when it fits.
    if (utf8.size() <= MAX_TEXT_BYTES && whole_bytes <= utf8.size()) return {text, {}};
    const qsizetype end = cut_end(utf8, 0, MAX_TEXT_BYTES);
    return {QString::fromUtf8(utf8.constData(), end),
            QStringLiteral("[Cut: the first %1 of %2 bytes are shown.]").arg(end).arg(whole_bytes)};
}

CappedText document_window(const QByteArray& from, qint64 offset, qint64 whole_bytes, const QString& digest) {
    // An offset inside a character moves on to the next whole one.
    qsizetype start = 0;
    while (start < from.size() && start < 4 && continuation(from.at(start))) ++start;
    const qsizetype end = cut_end(from, start, MAX_TEXT_BYTES);
    const qint64 first = offset + start;
    // This lies on a character boundary unless the buffer itself ran out, so the next window opens
    // with no bytes skipped.
    const qint64 next = offset + end;
    CappedText out{QString::fromUtf8(from.constData() + start, end - start), {}};
    QStringList note;
    if (first > 0) note << QStringLiteral("[From byte %1 of %2.]").arg(first).arg(whole_bytes);
    if (next < whole_bytes) {
        const QString read_on =
            digest.isEmpty() ? QStringLiteral("offset %1 reads on").arg(next)
                             : QStringLiteral("offset %1 reads on, with digest %2").arg(next).arg(digest);
        note << (first == 0 ? QStringLiteral("[Cut: the first %1 of %2 bytes are shown; %3.]")
                                  .arg(QString::number(next), QString::number(whole_bytes), read_on)
                            : QStringLiteral("[Cut: bytes %1 to %2 of %3 are shown; %4.]")
                                  .arg(QString::number(first), QString::number(next),
                                       QString::number(whole_bytes), read_on));
    }
    out.note = note.join(u'\n');
    return out;
}

}  // namespace papyra
