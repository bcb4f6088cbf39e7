#include "mime/charset.h"

#include <QStringDecoder>
#include "mime/gmime_support.h"

#include <gmime/gmime.h>

namespace papyra {

bool is_valid_utf8(const QByteArray& bytes) {
    return g_utf8_validate(bytes.constData(), bytes.size(), nullptr);
}

QString decode_utf8_lossy(const QByteArray& bytes) { return QString::fromUtf8(bytes); }

namespace {

QString ascii_with_replacement(const QByteArray& bytes) {
    QString out;
    out.reserve(bytes.size());
    for (char c : bytes) out += (static_cast<unsigned char>(c) < 0x80) ? QChar(c) : QChar(0xFFFD);
    return out;
}

bool is_ascii_label(const QByteArray& l) {
    return l == "us-ascii" || l == "ascii" || l == "ansi_x3.4-1968" || l == "us";
}

}  // namespace

QString decode_charset(const QByteArray& bytes, const QByteArray& label) {
    const QByteArray l = label.trimmed().toLower();
    if (l.isEmpty() || is_ascii_label(l))
        return is_valid_utf8(bytes) ? QString::fromUtf8(bytes) : ascii_with_replacement(bytes);
    if (l == "utf-8" || l == "utf8") return QString::fromUtf8(bytes);

    QStringDecoder decoder(l.constData());
    if (!decoder.isValid()) {
        ensure_gmime();
        // GMime knows many aliases that mail uses (eucgb2312_cn, x-unknown...).
        if (const char* alias = g_mime_charset_iconv_name(l.constData()))
            decoder = QStringDecoder(alias);
    }
    if (decoder.isValid()) return decoder.decode(bytes);
    if (is_valid_utf8(bytes)) return QString::fromUtf8(bytes);
    QStringDecoder windows1252("windows-1252");
    return windows1252.isValid() ? windows1252.decode(bytes) : QString::fromLatin1(bytes);
}

}  // namespace papyra
