/*
 * Decodes uuencoded text to bytes. uudecode_content finds where the data starts and ends and hands
 * each trimmed line to uudecode_line, which appends to the shared output or leaves it as it was,
 * so a bad line ends the decoding without spoiling what came before.
 */
#include "mime/uudecode.h"

#include <QString>

#include <algorithm>

namespace papyra {
namespace {

QStringView trim_end(QStringView s) {
    while (!s.isEmpty() && (s.back() == u' ' || s.back() == u'\t' || s.back() == u'\r')) s.chop(1);
    return s;
}

}  // namespace

bool uudecode_line(QStringView s, QByteArray& out) {
    if (s.isEmpty()) return false;
    auto value = [](QChar c) -> int {
        // A Japanese charset's decoder shows the backslash as a yen sign.
        const char16_t u = c.unicode() == 0xA5 ? u'\\' : c.unicode();
        // Space and backquote both give 0: 0x60 - 0x20 is 64, and the mask clears it.
        return u >= 0x20 && u <= 0x60 ? (u - 0x20) & 63 : -1;
    };
    const int n = value(s[0]);
    if (n < 0) return false;
    // Groups are rounded up: 4 bytes need two groups, so 9 characters with the length.
    const qsizetype needed = 1 + (n + 2) / 3 * 4;
    if (s.size() > needed + 1) return false;  // one checksum character at most
    const qsizetype start = out.size();
    for (int i = 0; i < n; i += 3) {
        int v[4];
        for (int k = 0; k < 4; ++k) {
            const qsizetype at = 1 + i / 3 * 4 + k;
            v[k] = at < s.size() ? value(s[at]) : 0;  // a lost trailing blank stands for zero
            if (v[k] < 0) {
                out.truncate(start);
                return false;
            }
        }
        // "#0V%T" declares 3 bytes; its values 16, 54, 5, 52 give 67, 97, 116, or "Cat".
        const char bytes[3] = {char(v[0] << 2 | v[1] >> 4), char((v[1] & 15) << 4 | v[2] >> 2),
                               char((v[2] & 3) << 6 | v[3])};
        // The last group may hold padding beyond the declared length, which is cut here.
        out.append(bytes, std::min(3, n - i));
    }
    return true;
}

QByteArray uudecode_content(const QByteArray& encoded) {
    const QString text = QString::fromLatin1(encoded);
    const QStringView all(text);
    const bool has_begin = text.startsWith(QLatin1String("begin ")) ||
                           text.contains(QLatin1String("\nbegin "));
    // Without a begin line, decoding starts at the first line.
    bool begun = !has_begin;
    QByteArray out;
    out.reserve(encoded.size() * 3 / 4);
    for (qsizetype from = 0; from < all.size();) {
        qsizetype nl = all.indexOf(u'\n', from);
        if (nl < 0) nl = all.size();
        const QStringView line = trim_end(all.mid(from, nl - from));
        from = nl + 1;
        if (!begun) {
            begun = line.startsWith(QLatin1String("begin "));
            continue;
        }
        if (line == QLatin1String("end")) break;
        // Trimming turns a zero-length line written as a space into an empty one, so both
        // spellings end the data.
        if (line.isEmpty() || line == QLatin1String("`")) {
            if (out.isEmpty()) continue;  // blank lines before the data
            break;                        // the line of length zero
        }
        if (!uudecode_line(line, out)) break;
    }
    return out;
}

}  // namespace papyra
