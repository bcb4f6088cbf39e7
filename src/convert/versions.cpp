/*
 * Keeps one first take per key for a limited time and tells whether later bytes continue it.
 * taken() stores the size, digest and Message-ID of that take, not its bytes, and earlier()
 * compares new bytes with them. Both hold the same mutex and drop expired entries before they look
 * up a key.
 */
#include "convert/versions.h"

#include <QCryptographicHash>
#include <QMutexLocker>

namespace papyra {
namespace {

QByteArray digest_of(const QByteArray& bytes, qint64 size) {
    return QCryptographicHash::hash(QByteArrayView(bytes.constData(), size), QCryptographicHash::Sha256);
}

bool blank(char c) { return c == ' ' || c == '\t'; }

}  // namespace

QByteArray header_message_id(const QByteArray& message) {
    // Header lines up to the first empty one; a folded line goes on with blanks.
    QByteArray value;
    bool in_field = false;
    qsizetype at = 0;
    while (at < message.size()) {
        qsizetype end = message.indexOf('\n', at);
        if (end < 0) end = message.size();
        QByteArray line = message.mid(at, end - at);
        at = end + 1;
        if (line.endsWith('\r')) line.chop(1);
        if (line.isEmpty()) break;
        if (blank(line.front())) {
            if (in_field) value += line;
            continue;
        }
        if (in_field) break;  // the first Message-ID counts
        const qsizetype colon = line.indexOf(':');
        if (colon > 0 && line.left(colon).trimmed().compare("message-id", Qt::CaseInsensitive) == 0) {
            in_field = true;
            value = line.mid(colon + 1);
        }
    }
    QByteArray id;
    // Blanks go from the whole value, not just its ends, so a folded and an unfolded field compare
    // equal.
    for (const char c : value)
        if (!blank(c)) id += c;
    return id;
}

void RecentTakes::forget_old(qint64 now_ms) {
    for (auto it = firsts_.begin(); it != firsts_.end();) {
        // Age counts from the first take, which replacements never renew: after a take at 0, one
        // at 60000 still finds it, one at 60001 does not.
        if (now_ms - it->at_ms > kWindowMs) it = firsts_.erase(it);
        else ++it;
    }
}

std::optional<EarlierVersion> RecentTakes::earlier(const QString& key, const QByteArray& bytes, qint64 now_ms,
                                                   bool by_message_id) {
    QMutexLocker hold(&lock_);
    forget_old(now_ms);
    const auto it = firsts_.constFind(key);
    if (it == firsts_.constEnd()) return std::nullopt;
    const First& first = *it;
    // Without the empty check, two messages that both lack a Message-ID would match.
    const bool same_id = by_message_id && !first.message_id.isEmpty() &&
                         header_message_id(bytes) == first.message_id;
    // The size test must come first, as the digest reads first.size bytes from the new data. An
    // empty first take matches anything.
    const bool grown = bytes.size() >= first.size && digest_of(bytes, first.size) == first.digest;
    if (!same_id && !grown) return std::nullopt;
    return first.gave;
}

void RecentTakes::taken(const QString& key, const QByteArray& bytes, qint64 now_ms,
                        const EarlierVersion& gave, bool replaced) {
    QMutexLocker hold(&lock_);
    forget_old(now_ms);
    const auto it = firsts_.find(key);
    // If the entry expired since earlier() was called, the take is stored below as a new first.
    if (replaced && it != firsts_.end()) {
        it->gave = gave;
        return;
    }
    First first;
    first.at_ms = now_ms;
    first.message_id = header_message_id(bytes);
    first.size = bytes.size();
    first.digest = digest_of(bytes, bytes.size());
    first.gave = gave;
    firsts_.insert(key, first);
}

}  // namespace papyra
