#pragma once
// Which archived messages form one conversation. Messages are tied by their
// identifiers: a message's Message-ID, In-Reply-To and References each name
// messages of its thread, whether or not those are archived. A message that
// names none it answers (a phone's reply, a gateway that drops the fields) is
// joined by subject instead: the same subject without reply and forward
// prefixes and list tags, at most 30 days after an earlier message of that
// subject. Pure functions over the values an archive keeps for each message.
#include <QString>
#include <QtGlobal>

#include <vector>

namespace papyra {

// One archived message, as the archive's message table holds it.
struct ThreadMember {
    qint64 doc_rowid = 0;  // the document's row; names a member without identifiers
    qint64 date_utc = 0;   // seconds since 1970-01-01 UTC; 0 when unknown
    QString message_id;    // "<id>"; empty when none
    QString in_reply_to;   // identifiers, blank-separated ("<a@x> <b@y>")
    QString refs;          // the References identifiers, blank-separated
    QString subject;       // the document's subject
};

// How far after an earlier message of its subject a message joins that thread.
constexpr qint64 kSubjectJoinSeconds = 30 * 24 * 3600;

// The thread of each member, in the members' order. A thread is named by its
// oldest member (the earliest date, then the lowest row): the first identifier
// of its References, else of its In-Reply-To, else its own Message-ID, else
// "doc:" and its row. The name stays while messages join the thread, so an
// archive can keep it; only a message older than all of a thread's, or one
// that ties two threads together, renames one.
std::vector<QString> assign_threads(const std::vector<ThreadMember>& members);

// The subject as threads compare it: reply and forward prefixes ("Re:",
// "AW:", "回复:" ...) and list tags ("[users]") removed at its start, every
// run of white space one blank, case folded. Empty when it never joins a
// thread: fewer than three words, or "(no subject)".
QString thread_subject(const QString& subject);

// The identifiers of a blank-separated list.
std::vector<QString> split_ids(const QString& ids);

}  // namespace papyra
