#include "mime/charset.h"

#include <QStringDecoder>
#include "mime/gmime_support.h"

#include <gmime/gmime.h>
#include <iconv.h>

#include <cerrno>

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

// The GB 2312 labels name GBK in practice (as browsers read them): mail
// labelled gb2312 holds GBK characters such as A8 43 "–".
bool is_gb_label(const QByteArray& l) {
    return l == "gb2312" || l == "gb_2312-80" || l == "gb_2312" || l == "csgb2312" || l == "euc-cn" ||
           l == "eucgb2312_cn" || l == "x-gbk" || l == "gbk" || l == "cn-gb" || l == "x-euc-cn" ||
           l == "chinese" || l == "iso-ir-58" || l == "csiso58gb231280" || l == "cp936" || l == "ms936" ||
           l == "windows-936";
}

iconv_t open_decoder(const QByteArray& label) {
    iconv_t cd = iconv_open("UTF-8", is_gb_label(label) ? "GB18030" : label.constData());
    if (cd != reinterpret_cast<iconv_t>(-1)) return cd;
    ensure_gmime();
    // GMime knows many aliases that mail uses (x-unknown, ks_c_5601-1987...).
    const char* alias = g_mime_charset_iconv_name(label.constData());
    return alias ? iconv_open("UTF-8", alias) : cd;
}

struct IconvHandle {
    iconv_t cd;
    explicit IconvHandle(const QByteArray& label) : cd(open_decoder(label)) {}
    IconvHandle(const IconvHandle&) = delete;
    IconvHandle& operator=(const IconvHandle&) = delete;
    ~IconvHandle() { if (valid()) iconv_close(cd); }
    bool valid() const { return cd != reinterpret_cast<iconv_t>(-1); }
};

// iconv stops at a byte it cannot read; each such sequence becomes one U+FFFD
// and reading goes on after it, so no text shifts without a trace.
QString iconv_decode(IconvHandle& h, const QByteArray& bytes) {
    QByteArray out;
    out.reserve(bytes.size() * 2 + 16);
    char buffer[4096];
    char* in = const_cast<char*>(bytes.constData());
    size_t in_left = size_t(bytes.size());
    bool replaced_last = false;
    while (in_left > 0) {
        char* o = buffer;
        size_t o_left = sizeof buffer;
        const size_t r = iconv(h.cd, &in, &in_left, &o, &o_left);
        out.append(buffer, qsizetype(o - buffer));
        if (o != buffer) replaced_last = false;
        if (r != size_t(-1)) break;
        if (errno == E2BIG) continue;
        if (!replaced_last) out += "\xEF\xBF\xBD";
        if (errno == EINVAL) break;  // cut short at the end
        replaced_last = true;        // one mark for a run of unreadable bytes

        ++in;
        --in_left;
        iconv(h.cd, nullptr, nullptr, nullptr, nullptr);
    }
    char* o = buffer;
    size_t o_left = sizeof buffer;
    iconv(h.cd, nullptr, nullptr, &o, &o_left);  // a stateful charset's closing shift
    out.append(buffer, qsizetype(o - buffer));
    return QString::fromUtf8(out);
}

}  // namespace

QString decode_charset(const QByteArray& bytes, const QByteArray& label) {
    const QByteArray l = label.trimmed().toLower();
    if (l.isEmpty() || is_ascii_label(l))
        return is_valid_utf8(bytes) ? QString::fromUtf8(bytes) : ascii_with_replacement(bytes);
    if (l == "utf-8" || l == "utf8") return QString::fromUtf8(bytes);
    if (l == "iso-8859-1" || l == "latin1" || l == "iso_8859-1" || l == "latin-1")
        return QString::fromLatin1(bytes);

    IconvHandle h(l);
    if (h.valid()) return iconv_decode(h, bytes);
    if (is_valid_utf8(bytes)) return QString::fromUtf8(bytes);
    QStringDecoder windows1252("windows-1252");
    return windows1252.isValid() ? windows1252.decode(bytes) : QString::fromLatin1(bytes);
}

}  // namespace papyra
