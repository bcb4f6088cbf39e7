#include "mime/charset.h"

#include <QSet>
#include <QStringDecoder>

#include <algorithm>
#include <array>
#include <optional>
#include <string_view>
#include <utility>

namespace papyra {
namespace {

// What one legacy multi-byte charset makes of the bytes, judged by their
// structure alone: how many characters its common rows hold (the everyday
// letters of its language), how many it reads at all, and how many sequences
// it cannot read. A text in another charset falls mostly into rare rows or
// into sequences that are no characters there.
struct Reading {
    const char* codec;
    int chars = 0, common = 0, errors = 0;
    int kana_rows = 0;  // EUC rows 0xA4/0xA5: hiragana and katakana in EUC-JP and GB 2312
};

using Bytes = const unsigned char*;

bool in(unsigned c, unsigned lo, unsigned hi) { return c >= lo && c <= hi; }

Reading read_gbk(Bytes b, qsizetype n) {
    Reading r{"GB18030"};
    for (qsizetype i = 0; i < n;) {
        const unsigned c = b[i];
        if (c < 0x80) {
            ++i;
            continue;
        }
        const unsigned t = i + 1 < n ? b[i + 1] : 0;
        if (in(c, 0x81, 0xFE) && in(t, 0x30, 0x39) && i + 3 < n && in(b[i + 2], 0x81, 0xFE) &&
            in(b[i + 3], 0x30, 0x39)) {
            ++r.chars;  // a four-byte sequence: rare characters
            i += 4;
        } else if (in(c, 0x81, 0xFE) && in(t, 0x40, 0xFE) && t != 0x7F) {
            ++r.chars;
            r.common += t >= 0xA1 && (in(c, 0xB0, 0xD7) || in(c, 0xA1, 0xA3));
            r.kana_rows += t >= 0xA1 && in(c, 0xA4, 0xA5);
            i += 2;
        } else {
            ++r.errors;
            ++i;
        }
    }
    return r;
}

Reading read_big5(Bytes b, qsizetype n) {
    Reading r{"Big5"};
    for (qsizetype i = 0; i < n;) {
        const unsigned c = b[i];
        if (c < 0x80) {
            ++i;
            continue;
        }
        const unsigned t = i + 1 < n ? b[i + 1] : 0;
        if (in(c, 0x81, 0xFE) && (in(t, 0x40, 0x7E) || in(t, 0xA1, 0xFE))) {
            ++r.chars;
            r.common += in(c, 0xA4, 0xC6) || in(c, 0xA1, 0xA3);
            i += 2;
        } else {
            ++r.errors;
            ++i;
        }
    }
    return r;
}

// EUC-KR, and EUC-JP with its kana and supplementary prefixes.
Reading read_euc(Bytes b, qsizetype n, bool japanese) {
    Reading r{japanese ? "EUC-JP" : "EUC-KR"};
    for (qsizetype i = 0; i < n;) {
        const unsigned c = b[i];
        if (c < 0x80) {
            ++i;
            continue;
        }
        const unsigned t = i + 1 < n ? b[i + 1] : 0;
        if (japanese && c == 0x8E && in(t, 0xA1, 0xDF)) {
            ++r.chars;  // half-width katakana
            i += 2;
        } else if (japanese && c == 0x8F && in(t, 0xA1, 0xFE) && i + 2 < n && in(b[i + 2], 0xA1, 0xFE)) {
            ++r.chars;
            i += 3;
        } else if (in(c, 0xA1, 0xFE) && in(t, 0xA1, 0xFE)) {
            ++r.chars;
            r.common += japanese ? (c == 0xA1 || in(c, 0xA4, 0xA5) || in(c, 0xB0, 0xCF))
                                 : (c == 0xA1 || in(c, 0xB0, 0xC8));
            r.kana_rows += in(c, 0xA4, 0xA5);
            i += 2;
        } else {
            ++r.errors;
            ++i;
        }
    }
    return r;
}

Reading read_shift_jis(Bytes b, qsizetype n) {
    Reading r{"Shift_JIS"};
    for (qsizetype i = 0; i < n;) {
        const unsigned c = b[i];
        if (c < 0x80) {
            ++i;
            continue;
        }
        const unsigned t = i + 1 < n ? b[i + 1] : 0;
        if (in(c, 0xA1, 0xDF)) {
            ++r.chars;  // half-width katakana
            ++i;
        } else if ((in(c, 0x81, 0x9F) || in(c, 0xE0, 0xFC)) && (in(t, 0x40, 0x7E) || in(t, 0x80, 0xFC))) {
            ++r.chars;
            r.common += c == 0x81 || in(c, 0x82, 0x83) || in(c, 0x88, 0x98);
            i += 2;
        } else {
            ++r.errors;
            ++i;
        }
    }
    return r;
}

// How well a reading explains the bytes: the share of common characters,
// lowered where the text lacks what its language always has (kana in
// Japanese, blanks between Korean words) or has another's (kana rows in a
// Chinese reading, blanks between Chinese or Japanese characters).
// `gaps` counts the blanks that stand between two 8-bit bytes.
double score(const Reading& r, int gaps) {
    if (r.chars < 2) return 0;
    double s = double(r.common) / double(r.chars + r.errors);
    const double kana = double(r.kana_rows) / double(r.chars);
    const double gap_share = double(gaps) / double(r.chars);
    const std::string_view codec(r.codec);
    if (codec == "EUC-JP" && kana < 0.05) s *= 0.8;
    if (codec == "GB18030" && kana >= 0.1) s *= 0.8;
    if (codec == "EUC-KR" ? gap_share < 0.05 : gap_share >= 0.1) s *= 0.8;
    return s;
}

// A Western text read as Windows-1252: its 8-bit characters are letters
// inside words ("für", "Drachenköpfe") or the punctuation such texts use
// (quotes, dashes, the euro sign); text in another charset shows mostly
// symbols, and letters standing alone.
bool reads_as_western(Bytes b, qsizetype n) {
    auto letter = [](unsigned c) {
        return (c >= 0xC0 && c != 0xD7 && c != 0xF7) || c == 0x8A || c == 0x8C || c == 0x8E || c == 0x9A ||
               c == 0x9C || c == 0x9E || c == 0x9F || c == 0xAA || c == 0xBA;
    };
    auto ascii_letter = [](unsigned c) { return in(c | 0x20, 'a', 'z'); };
    static const unsigned char punctuation[] = {0x80, 0x82, 0x84, 0x85, 0x8B, 0x91, 0x92, 0x93, 0x94,
                                                0x95, 0x96, 0x97, 0x9B, 0xA0, 0xA1, 0xA2, 0xA3, 0xA5,
                                                0xA7, 0xA9, 0xAB, 0xAE, 0xB0, 0xB7, 0xBB, 0xBF};
    int high = 0, letters = 0, in_words = 0, marks = 0;
    for (qsizetype i = 0; i < n; ++i) {
        const unsigned c = b[i];
        if (c < 0x80) continue;
        ++high;
        if (letter(c)) {
            ++letters;
            const unsigned before = i > 0 ? b[i - 1] : 0, after = i + 1 < n ? b[i + 1] : 0;
            in_words += ascii_letter(before) || ascii_letter(after) || letter(before) || letter(after);
        } else {
            for (const unsigned char p : punctuation) marks += c == p;
        }
    }
    return high > 0 && letters + marks >= high * 4 / 5 && in_words * 2 >= letters;
}

// Valid multi-byte UTF-8 sequences at least as many as the bytes that are
// none: UTF-8 with a few faults, not text in another charset.
bool mostly_utf8(Bytes b, qsizetype n) {
    int valid = 0, invalid = 0;
    for (qsizetype i = 0; i < n;) {
        const unsigned c = b[i];
        const int len = c < 0x80            ? 1
                        : in(c, 0xC2, 0xDF) ? 2
                        : in(c, 0xE0, 0xEF) ? 3
                        : in(c, 0xF0, 0xF4) ? 4
                                            : 0;
        bool ok = len > 0 && i + len <= n;
        for (int k = 1; ok && k < len; ++k) ok = (b[i + k] & 0xC0) == 0x80;
        if (!ok) {
            ++invalid;
            ++i;
            continue;
        }
        valid += len > 1;
        i += len;
    }
    return valid > 0 && valid >= invalid;
}

QString decoded_as(const QByteArray& bytes, const char* codec) {
    QStringDecoder decoder(codec);
    if (!decoder.isValid()) return {};
    QString text = decoder.decode(bytes);
    if (text.contains(QChar(0x1A)) && !bytes.contains('\x1A'))
        text.replace(QChar(0x1A), QChar(QChar::ReplacementCharacter));
    return text;
}

// The legacy multi-byte charset that explains the bytes, or none.
const char* east_asian_charset(const QByteArray& bytes) {
    const auto* b = reinterpret_cast<Bytes>(bytes.constData());
    const qsizetype n = bytes.size();
    int gaps = 0;
    for (qsizetype i = 1; i + 1 < n; ++i) gaps += b[i] == ' ' && b[i - 1] >= 0x80 && b[i + 1] >= 0x80;
    const std::array<Reading, 5> readings{read_shift_jis(b, n), read_euc(b, n, true), read_gbk(b, n),
                                          read_big5(b, n), read_euc(b, n, false)};
    // A few byte pairs repeated (a rule of ASCII art) is a pattern, not text:
    // any text of some length uses more than a handful of characters.
    QSet<quint16> pairs;
    int total = 0;
    for (qsizetype i = 0; i + 1 < n; ++i)
        if (b[i] >= 0x80) {
            if (pairs.size() < 8) pairs.insert(quint16(b[i] << 8 | b[i + 1]));
            ++total;
            ++i;
        }
    if (pairs.size() < std::min(8, total / 4)) return nullptr;
    const char* best = nullptr;
    double best_score = 0.7;  // below this no reading explains the bytes
    for (const Reading& r : readings)
        if (const double s = score(r, gaps); s > best_score) {
            best_score = s;
            best = r.codec;
        }
    return best;
}

}  // namespace

namespace {

// A reading of bytes that are no valid UTF-8 other than the one they were
// given in: UTF-8 with a few faults, an East Asian charset, or (when
// `western` is asked for) Windows-1252 for a text that reads as Western.
std::optional<QString> explaining_reading(const QByteArray& bytes, bool western) {
    const auto* b = reinterpret_cast<Bytes>(bytes.constData());
    if (mostly_utf8(b, bytes.size())) return decode_utf8_lossy(bytes);
    if (const char* codec = east_asian_charset(bytes)) {
        QString text = decoded_as(bytes, codec);
        if (!text.isNull()) return text;
    }
    if (western && reads_as_western(b, bytes.size())) return decoded_as(bytes, "windows-1252");
    return std::nullopt;
}

}  // namespace

QString decode_detected(const QByteArray& bytes) {
    if (is_valid_utf8(bytes)) return QString::fromUtf8(bytes);
    if (std::optional<QString> text = explaining_reading(bytes, false)) return std::move(*text);
    return decoded_as(bytes, "windows-1252");
}

QString decode_text_part(const QByteArray& bytes, const QByteArray& label) {
    const QByteArray l = label.trimmed().toLower();
    if (l.isEmpty() || is_ascii_label(l) || !is_known_charset(l)) return decode_detected(bytes);
    QString declared = decode_charset(bytes, l);
    if (!declared.contains(QChar(QChar::ReplacementCharacter)) || is_valid_utf8(bytes)) return declared;
    // The label does not fit the bytes. Another reading replaces it only when
    // it explains them: a stray byte in a text of the declared charset stays
    // one U+FFFD.
    if (std::optional<QString> text = explaining_reading(bytes, true)) return std::move(*text);
    return declared;
}

}  // namespace papyra
