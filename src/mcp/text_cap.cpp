#include "mcp/text_cap.h"

#include <QByteArray>

namespace papyra {

QString capped(const QString& text, qint64 whole_bytes) {
    const QByteArray utf8 = text.toUtf8();
    if (whole_bytes < 0) whole_bytes = utf8.size();
    if (utf8.size() <= MAX_TEXT_BYTES && whole_bytes <= utf8.size()) return text;
    qsizetype end = qsizetype(qMin<qint64>(utf8.size(), MAX_TEXT_BYTES));
    // Back off over continuation bytes so no character is split.
    if (end < utf8.size())
        while (end > 0 && (uchar(utf8.at(end)) & 0xC0) == 0x80) --end;
    return QString::fromUtf8(utf8.constData(), end) +
           QStringLiteral("\n\n[Cut: the first %1 of %2 bytes are shown.]").arg(end).arg(whole_bytes);
}

}  // namespace papyra
