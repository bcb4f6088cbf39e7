#pragma once
// When a watched file is taken again: mail programs save many messages under
// one name ("message.eml"), and a writer may also close a file and reopen it
// to finish it. A new version is the same message as the first one taken
// under that name (the same Message-ID, or the first version's bytes are the
// start of the new one) arriving within a minute of that first take: it then
// replaces that version's document. Anything else is a new message.
#include <QByteArray>
#include <QHash>
#include <QMutex>
#include <QString>

#include <optional>

namespace papyra {

// The Message-ID field of a message's header, as written (angle brackets
// kept, folding and surrounding blanks removed); empty when it has none.
QByteArray header_message_id(const QByteArray& message);

// What an earlier version gave: the document to write over and where its
// file was filed (either may have gone since; empty when there was none).
struct EarlierVersion {
    QString document;
    QString filed;
};

class RecentTakes {
public:
    static constexpr qint64 kWindowMs = 60000;

    // The earlier version that `bytes`, taken under `key` at `now_ms` (a
    // steady clock), is a new version of; nothing when it is a new message.
    std::optional<EarlierVersion> earlier(const QString& key, const QByteArray& bytes, qint64 now_ms,
                                          bool by_message_id = true);
    // Records what a take under `key` gave. A new message becomes the first
    // version that later ones are compared with; a new version (`replaced`)
    // only moves the first one's results.
    void taken(const QString& key, const QByteArray& bytes, qint64 now_ms, const EarlierVersion& gave,
               bool replaced);

private:
    struct First {
        qint64 at_ms = 0;
        QByteArray message_id;
        qint64 size = 0;
        QByteArray digest;  // of the first version's bytes
        EarlierVersion gave;
    };
    void forget_old(qint64 now_ms);
    QMutex lock_;
    QHash<QString, First> firsts_;
};

}  // namespace papyra
