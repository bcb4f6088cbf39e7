/*
 * Extracts message identifiers from a header value by scanning for "<...>" pairs, and falls back
 * to a single bare word when the value has no "<".
 */
#include "mime/message_id.h"

namespace papyra {
namespace {

// A field line may hold no more (RFC 5322); a longer "id" is no identifier.
constexpr qsizetype kMaxIdLength = 998;

// Control characters count as blanks too, as do non-ASCII spaces.
bool blank(QChar c) { return c.unicode() <= 0x20 || c.isSpace(); }

}  // namespace

QStringList message_ids(const QString& value) {
    QStringList ids;
    qsizetype open = value.indexOf(u'<');
    while (open >= 0 && ids.size() < kMaxMessageIds) {
        const qsizetype close = value.indexOf(u'>', open + 1);
        // An unclosed "<" ends the scan but keeps the identifiers already found.
        if (close < 0) break;
        const qsizetype next_open = value.indexOf(u'<', open + 1);
        if (next_open >= 0 && next_open < close) {  // "<<id>": the inner one counts
            open = next_open;
            continue;
        }
        QString id = value.mid(open + 1, close - open - 1);
        id.removeIf([](QChar c) { return blank(c); });
        // The length is measured without brackets, after blanks are gone: "<a@ b>" yields "<a@b>".
        // Overlong identifiers are dropped, not cut.
        if (!id.isEmpty() && id.size() <= kMaxIdLength) ids << u'<' + id + u'>';
        open = value.indexOf(u'<', close + 1);
    }
    // A value such as "<>" gives an empty list, since its bracket rules out the bare word.
    if (ids.isEmpty() && !value.contains(u'<')) {
        const QString word = value.trimmed();
        bool one_word = !word.isEmpty() && word.size() <= kMaxIdLength;
        for (const QChar c : word) one_word = one_word && !blank(c);
        if (one_word) ids << u'<' + word + u'>';
    }
    return ids;
}

}  // namespace papyra
