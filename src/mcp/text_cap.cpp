#include "mcp/text_cap.h"

namespace papyra {
namespace {

bool continuation(char c) { return (uchar(c) & 0xC0) == 0x80; }

// The longest prefix of `utf8` that fits `cap` bytes and ends between characters.
qsizetype cut_end(const QByteArray& utf8, qsizetype start, qint64 cap) {
    qsizetype end = qsizetype(qMin<qint64>(utf8.size(), start + cap));
    if (end < utf8.size())
        while (end > start && continuation(utf8.at(end))) --end;
    return end;
}

}  // namespace

QString capped(const QString& text, qint64 whole_bytes) {
    const QByteArray utf8 = text.toUtf8();
    if (whole_bytes < 0) whole_bytes = utf8.size();
    if (utf8.size() <= MAX_TEXT_BYTES && whole_bytes <= utf8.size()) return text;
    const qsizetype end = cut_end(utf8, 0, MAX_TEXT_BYTES);
    return QString::fromUtf8(utf8.constData(), end) +
           QStringLiteral("\n\n[Cut: the first %1 of %2 bytes are shown.]").arg(end).arg(whole_bytes);
}

QString document_window(const QByteArray& from, qint64 offset, qint64 whole_bytes) {
    // An offset inside a character moves on to the next whole one.
    qsizetype start = 0;
    while (start < from.size() && start < 4 && continuation(from.at(start))) ++start;
    const qsizetype end = cut_end(from, start, MAX_TEXT_BYTES);
    const qint64 first = offset + start;
    const qint64 next = offset + end;
    QString out;
    if (first > 0) out = QStringLiteral("[From byte %1 of %2.]\n\n").arg(first).arg(whole_bytes);
    out += QString::fromUtf8(from.constData() + start, end - start);
    if (next < whole_bytes) {
        out += first == 0
                   ? QStringLiteral("\n\n[Cut: the first %1 of %2 bytes are shown; offset %1 reads on.]")
                         .arg(next)
                         .arg(whole_bytes)
                   : QStringLiteral("\n\n[Cut: bytes %1 to %2 of %3 are shown; offset %2 reads on.]")
                         .arg(first)
                         .arg(next)
                         .arg(whole_bytes);
    }
    return out;
}

}  // namespace papyra
