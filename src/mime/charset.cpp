#include "mime/charset.h"

#include <QStringDecoder>
#include "mime/gmime_support.h"

#include <gmime/gmime.h>

#include <cstring>

namespace papyra {

// By length, piece by piece between NULs: a NUL is a valid character here,
// while GLib's validation fails at one.
bool is_valid_utf8(const QByteArray& bytes) {
    const char* p = bytes.constData();
    const char* const end = p + bytes.size();
    while (p < end) {
        const char* nul = static_cast<const char*>(std::memchr(p, 0, size_t(end - p)));
        const char* piece_end = nul ? nul : end;
        if (!g_utf8_validate_len(p, gsize(piece_end - p), nullptr)) return false;
        p = nul ? nul + 1 : end;
    }
    return true;
}

QString decode_utf8_lossy(const QByteArray& bytes) { return QString::fromUtf8(bytes); }

namespace {

QString ascii_with_replacement(const QByteArray& bytes) {
    QString out;
    out.reserve(bytes.size());
    for (char c : bytes) out += (static_cast<unsigned char>(c) < 0x80) ? QChar(c) : QChar(0xFFFD);
    return out;
}

bool has_eight_bit(const QByteArray& bytes) {
    for (char c : bytes)
        if (static_cast<unsigned char>(c) >= 0x80) return true;
    return false;
}


// The GB 2312 labels name GBK in practice (as browsers read them): mail
// labelled gb2312 holds GBK characters such as A8 43 "–".
bool is_gb_label(const QByteArray& l) {
    return l == "gb2312" || l == "gb_2312-80" || l == "gb_2312" || l == "csgb2312" || l == "euc-cn" ||
           l == "eucgb2312_cn" || l == "x-gbk" || l == "gbk" || l == "cn-gb" || l == "x-euc-cn" ||
           l == "chinese" || l == "iso-ir-58" || l == "csiso58gb231280" || l == "cp936" || l == "ms936" ||
           l == "windows-936";
}

// The decoders mark what they cannot read with SUB (U+001A); the reader is
// shown U+FFFD instead, one per unreadable sequence, unless the bytes held SUB.
QString marked(QString text, const QByteArray& bytes) {
    if (text.contains(QChar(0x1A)) && !bytes.contains('\x1A'))
        text.replace(QChar(0x1A), QChar(QChar::ReplacementCharacter));
    return text;
}

}  // namespace

bool is_ascii_label(const QByteArray& l) {
    return l == "us-ascii" || l == "ascii" || l == "ansi_x3.4-1968" || l == "us";
}

namespace {

// The decoder for a lower-case label, invalid when neither Qt nor GMime knows it.
QStringDecoder decoder_for(const QByteArray& l) {
    QStringDecoder decoder(is_gb_label(l) ? "GB18030" : l.constData());
    if (!decoder.isValid()) {
        ensure_gmime();
        // GMime knows many aliases that mail uses (x-unknown, ks_c_5601-1987...).
        if (const char* alias = g_mime_charset_iconv_name(l.constData())) decoder = QStringDecoder(alias);
    }
    return decoder;
}

}  // namespace

bool is_known_charset(const QByteArray& label) {
    const QByteArray l = label.trimmed().toLower();
    return l == "utf-8" || l == "utf8" || is_ascii_label(l) || decoder_for(l).isValid();
}

QString decode_charset(const QByteArray& bytes, const QByteArray& label) {
    const QByteArray l = label.trimmed().toLower();
    if (l.isEmpty() || is_ascii_label(l))
        return is_valid_utf8(bytes) ? QString::fromUtf8(bytes) : ascii_with_replacement(bytes);
    if (l == "utf-8" || l == "utf8") return QString::fromUtf8(bytes);
    // Multi-byte UTF-8 under a legacy label is UTF-8 mislabelled: text in a
    // legacy charset is almost never valid UTF-8 by chance.
    if (has_eight_bit(bytes) && is_valid_utf8(bytes)) return QString::fromUtf8(bytes);

    QStringDecoder decoder = decoder_for(l);
    if (decoder.isValid()) return marked(decoder.decode(bytes), bytes);
    if (is_valid_utf8(bytes)) return QString::fromUtf8(bytes);
    QStringDecoder windows1252("windows-1252");
    return windows1252.isValid() ? windows1252.decode(bytes) : QString::fromLatin1(bytes);
}

}  // namespace papyra
