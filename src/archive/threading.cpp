#include "archive/threading.h"

#include "archive/facts.h"
#include "archive/query.h"
#include "archive/sqlite.h"

#include <QDate>
#include <QDateTime>
#include <QHash>
#include <QSet>

#include <algorithm>
#include <optional>

namespace papyra {
namespace {

QString bracketed(const QString& bare) { return QStringLiteral("<%1>").arg(bare); }

QString bracketed_list(const QStringList& bare) {
    QStringList out;
    out.reserve(bare.size());
    for (const QString& id : bare)
        if (!id.isEmpty()) out << bracketed(id);
    return out.join(u' ');
}

// Seconds since the epoch of a date_utc value ("YYYY-MM-DDTHH:MM:SSZ"); 0
// when it is empty or not of that form.
qint64 seconds_of(const QString& date_utc) {
    if (date_utc.size() != 20 || date_utc.at(10) != u'T' || date_utc.at(19) != u'Z') return 0;
    const QDate day = QDate::fromString(date_utc.left(10), Qt::ISODate);
    bool h = false, m = false, s = false;
    const int hour = date_utc.mid(11, 2).toInt(&h), minute = date_utc.mid(14, 2).toInt(&m),
              second = date_utc.mid(17, 2).toInt(&s);
    if (!day.isValid() || !h || !m || !s) return 0;
    return QDateTime(day, QTime(hour, minute, second), Qt::UTC).toSecsSinceEpoch();
}

QString date_utc_at(qint64 seconds) {
    return QDateTime::fromSecsSinceEpoch(seconds, Qt::UTC).toString(QStringLiteral("yyyy-MM-ddTHH:mm:ss'Z'"));
}

// One row as the thread step reads it back.
struct Row {
    ThreadMember member;
    QString kind;
    QString thread;  // its thread_id; empty when it has none
};

const char* const ROW_SQL =
    "SELECT m.doc_rowid, m.kind, m.date_utc, m.message_id, m.in_reply_to, m.refs, m.thread_id, e.subject "
    "FROM messages m CROSS JOIN emails e ON e.rowid = m.doc_rowid WHERE m.doc_rowid = ?";

Row row_of(const sql::Statement& st) {
    Row r;
    r.member.doc_rowid = st.integer(0);
    r.kind = st.text(1);
    r.member.date_utc = seconds_of(st.text(2));
    if (const QString id = st.text(3); !id.isEmpty()) r.member.message_id = bracketed(id);
    if (const QString id = st.text(4); !id.isEmpty()) r.member.in_reply_to = bracketed(id);
    r.member.refs = bracketed_list(st.text(5).split(u' ', Qt::SkipEmptyParts));
    r.thread = st.text(6);
    r.member.subject = st.text(7);
    return r;
}

// The bare identifiers a row names: its own and those it answers.
QStringList named_ids(const ThreadMember& m) {
    QStringList ids;
    const auto add = [&](const QString& list) {
        for (const QString& id : split_ids(list)) {
            const QString bare = bare_message_id(id);
            if (!bare.isEmpty() && !ids.contains(bare)) ids << bare;
        }
    };
    add(m.message_id);
    add(m.in_reply_to);
    add(m.refs);
    return ids;
}

// The rows found so far and the threads to take whole.
class Gathering {
public:
    explicit Gathering(sql::Connection& db) : db_(db) {}

    void thread(const QString& name) {
        if (!name.isEmpty()) threads_.insert(name);
    }
    // A row tied to the message: its whole thread, or itself when it has none yet.
    void row(std::int64_t rowid, const QString& thread_id) {
        if (thread_id.isEmpty()) rows_.insert(rowid);
        else thread(thread_id);
    }

    void by_identifiers(const QStringList& ids) {
        sql::Statement by_id(db_, "SELECT doc_rowid, thread_id FROM messages WHERE message_id = ?");
        sql::Statement by_parent(db_, "SELECT doc_rowid, thread_id FROM messages WHERE in_reply_to = ?");
        sql::Statement by_thread(db_, "SELECT 1 FROM messages WHERE thread_id = ? LIMIT 1");
        for (const QString& id : ids) {
            for (sql::Statement* st : {&by_id, &by_parent}) {
                st->reset();
                st->bind(1, id);
                while (st->step()) row(st->integer(0), st->text(1));
            }
            by_thread.reset();
            by_thread.bind(1, bracketed(id));
            if (by_thread.step()) thread(bracketed(id));
        }
    }

    // The messages of the same thread subject within the subject rule's reach
    // on either side: one of them may take this message as the one before it.
    void by_subject(const ThreadMember& m) {
        const QString subject = thread_subject(m.subject);
        if (subject.isEmpty() || m.date_utc == 0) return;
        // The full-text index narrows the rows to those whose subject holds
        // the words; the rule itself then decides.
        sql::Statement st(db_,
                          "SELECT m.doc_rowid, m.thread_id, emails.subject FROM emails CROSS JOIN messages m "
                          "ON m.doc_rowid = emails.rowid WHERE emails MATCH ? AND m.date_utc >= ? AND "
                          "m.date_utc <= ?");
        st.bind(1, QStringLiteral("subject : ") + fts_phrase(subject))
            .bind(2, date_utc_at(m.date_utc - kSubjectJoinSeconds))
            .bind(3, date_utc_at(m.date_utc + kSubjectJoinSeconds));
        while (st.step())
            if (thread_subject(st.text(2)) == subject) row(st.integer(0), st.text(1));
    }

    // Every row found, and every member of the threads found.
    QSet<std::int64_t> rows() {
        QSet<std::int64_t> all = rows_;
        sql::Statement members(db_, "SELECT doc_rowid FROM messages WHERE thread_id = ?");
        for (const QString& name : std::as_const(threads_)) {
            members.reset();
            members.bind(1, name);
            while (members.step()) all.insert(members.integer(0));
        }
        return all;
    }

private:
    sql::Connection& db_;
    QSet<QString> threads_;
    QSet<std::int64_t> rows_;
};

void set_thread(sql::Statement& update, std::int64_t rowid, const QString& name) {
    update.reset();
    if (name.isEmpty()) update.bind_null(1);
    else update.bind(1, name);
    update.bind(2, rowid).run();
}

}  // namespace

bool _threaded_kind(const QString& kind) { return kind == QLatin1String("email"); }

ThreadMember _thread_member(std::int64_t rowid, const SideRow& side, const QString& subject) {
    ThreadMember m;
    m.doc_rowid = rowid;
    m.date_utc = seconds_of(side.date_utc);
    if (!side.message_id.isEmpty()) m.message_id = bracketed(side.message_id);
    if (!side.in_reply_to.isEmpty()) m.in_reply_to = bracketed(side.in_reply_to);
    m.refs = bracketed_list(side.refs);
    m.subject = subject;
    return m;
}

void _rethread(sql::Connection& db, std::int64_t rowid) {
    sql::Statement read(db, ROW_SQL);
    read.bind(1, rowid);
    if (!read.step()) return;
    const Row self = row_of(read);
    Gathering found(db);
    found.thread(self.thread);
    if (_threaded_kind(self.kind)) {
        found.row(rowid, QString());
        found.by_identifiers(named_ids(self.member));
        found.by_subject(self.member);
    }
    std::vector<Row> rows;
    for (const std::int64_t id : found.rows()) {
        read.reset();
        read.bind(1, id);
        if (read.step()) rows.push_back(row_of(read));
    }
    sql::Statement update(db, "UPDATE messages SET thread_id = ? WHERE doc_rowid = ?");
    if (!_threaded_kind(self.kind) && !self.thread.isEmpty()) set_thread(update, rowid, QString());
    std::vector<ThreadMember> members;
    std::vector<const Row*> of;
    for (const Row& r : rows) {
        if (!_threaded_kind(r.kind)) continue;
        members.push_back(r.member);
        of.push_back(&r);
    }
    const std::vector<QString> names = assign_threads(members);
    for (size_t i = 0; i < members.size(); ++i)
        if (names[i] != of[i]->thread) set_thread(update, of[i]->member.doc_rowid, names[i]);
}

void _write_threads(sql::Connection& db, const std::vector<ThreadMember>& members) {
    const std::vector<QString> names = assign_threads(members);
    sql::Statement update(db, "UPDATE messages SET thread_id = ? WHERE doc_rowid = ?");
    for (size_t i = 0; i < members.size(); ++i) set_thread(update, members[i].doc_rowid, names[i]);
}

}  // namespace papyra
