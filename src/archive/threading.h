#pragma once
// Which conversation each archived message belongs to, kept in the side
// table's thread_id. The rules are assign_threads' (convert/thread_identity.h):
// the index only stores their answer, and gives them exactly the messages
// whose answer can change.
//
// A thread is named as assign_threads names it, with identifiers written
// "<id>": the root Message-ID of the conversation as its oldest message
// knows it, or "doc:<row>" for a conversation of messages without any
// identifier. Pattern starters and notes without a header block of mail are
// in no thread (thread_id NULL).
#include "convert/thread_identity.h"

#include <QString>

#include <cstdint>
#include <vector>

namespace papyra {
namespace sql {
class Connection;
}
struct SideRow;

// The message a side row stands for, as the thread rules take it.
ThreadMember _thread_member(std::int64_t rowid, const SideRow& side, const QString& subject);

// Whether a row of this kind belongs to threads at all.
bool _threaded_kind(const QString& kind);

// After the rows of `rowid` were written (inside the caller's transaction):
// every message whose thread this can change gets its thread anew. Those are
// the message itself, the messages it is tied to (by its Message-ID,
// In-Reply-To and References, or by the subject rule within 30 days on
// either side), and every member of their threads and of its own earlier
// thread. The rules see whole threads plus every tie the message adds, so
// their answer there is their answer over the whole archive: a message that
// arrives before the one it answers is re-threaded when that one arrives,
// two threads it ties become one under the name of the older root, and a
// subject thread it cuts in two is named anew.
//
// The messages tied to this one are found through the side table's indexes:
// by Message-ID, by In-Reply-To and by thread name. A message that names
// this one only in the middle of its References, and whose thread is named
// by an identifier this one does not know, is joined by the next rebuild.
void _rethread(sql::Connection& db, std::int64_t rowid);

// The threads of every member at once (a rebuild, which collects them as it
// writes the rows): their thread_id set inside the caller's transaction.
void _write_threads(sql::Connection& db, const std::vector<ThreadMember>& members);

}  // namespace papyra
