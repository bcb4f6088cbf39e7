#pragma once
// Reading the index back, and holding its write lock from another process.
#include "archive/rows.h"
#include "archive/sqlite.h"
#include "settings/settings.h"

#include <QString>
#include <QStringList>
#include <sqlite3.h>

#include <csignal>
#include <string>
#include <sys/wait.h>
#include <unistd.h>
#include <vector>

namespace papyra::testing {

struct Row {
    QString path, filename, subject, sender, date_str, body, archived_at, content_type;
    bool operator==(const Row& o) const {
        return path == o.path && filename == o.filename && subject == o.subject && sender == o.sender &&
               date_str == o.date_str && body == o.body && archived_at == o.archived_at &&
               content_type == o.content_type;
    }
};

inline std::vector<Row> all_rows(const QString& db_path = DB_PATH) {
    sql::Connection db(db_path, sql::Open::ReadWrite);
    sql::Statement st(db,
                      "SELECT path, filename, subject, sender, date_str, body, archived_at, "
                      "content_type FROM emails ORDER BY rowid");
    std::vector<Row> rows;
    while (st.step())
        rows.push_back(
            {st.name(0), st.name(1), st.text(2), st.text(3), st.text(4), st.text(5), st.text(6), st.text(7)});
    return rows;
}

// Every object of the database with its statement, by name.
inline QStringList schema(const QString& db_path = DB_PATH) {
    sql::Connection db(db_path, sql::Open::ReadWrite);
    sql::Statement st(db, "SELECT type, name, sql FROM sqlite_master ORDER BY name");
    QStringList out;
    while (st.step()) out << st.text(0) + " " + st.text(1) + " " + st.text(2);
    return out;
}

// The side rows by rowid: the rowid, then every column as text ("" for NULL).
inline std::vector<QStringList> side_rows(const QString& db_path = DB_PATH) {
    sql::Connection db(db_path, sql::Open::ReadWrite);
    sql::Statement st(db,
                      "SELECT doc_rowid, date_utc, from_addr, recipients, attachment_names, has_attachment, "
                      "kind, message_id, in_reply_to, refs, thread_id, source_path, source_sha256 FROM "
                      "messages ORDER BY doc_rowid");
    std::vector<QStringList> rows;
    while (st.step()) {
        QStringList r;
        for (int c = 0; c < 13; ++c) r << st.name(c);
        rows.push_back(r);
    }
    return rows;
}

inline int schema_version(const QString& db_path = DB_PATH) {
    sql::Connection db(db_path, sql::Open::ReadWrite);
    sql::Statement st(db, "PRAGMA user_version");
    return st.step() ? int(st.integer(0)) : -1;
}

inline const char* const MESSAGES_SCHEMA =
    "table messages CREATE TABLE messages(doc_rowid INTEGER PRIMARY KEY, date_utc, from_addr, recipients, "
    "attachment_names, has_attachment, kind, message_id, in_reply_to, refs, thread_id, source_path, "
    "source_sha256)";

inline const char* const EMAILS_SCHEMA =
    "table emails CREATE VIRTUAL TABLE emails USING fts5(path, filename, subject, sender, "
    "date_str, body, archived_at, content_type)";

// Another process that takes a lock on the database and keeps it for hold_ms
// before it commits: the write lock (BEGIN IMMEDIATE), or a read transaction,
// which lets others write but not commit. The constructor returns once the
// lock is held.
class LockHolder {
public:
    enum Kind { Write, Read };
    LockHolder(const QString& db_path, int hold_ms, Kind kind = Write) {
        int fds[2];
        if (::pipe(fds) != 0) return;
        const std::string path = db_path.toStdString();
        pid_ = ::fork();
        if (pid_ == 0) {
            ::close(fds[0]);
            sqlite3* db = nullptr;
            const char* take = kind == Write ? "BEGIN IMMEDIATE"
                                             : "BEGIN; SELECT count(*) FROM sqlite_master";
            const bool ok = sqlite3_open(path.c_str(), &db) == SQLITE_OK &&
                            sqlite3_exec(db, take, nullptr, nullptr, nullptr) == SQLITE_OK;
            const char c = ok ? '1' : '0';
            if (::write(fds[1], &c, 1) != 1) ::_exit(2);
            ::usleep(useconds_t(hold_ms) * 1000);
            sqlite3_exec(db, "COMMIT", nullptr, nullptr, nullptr);
            sqlite3_close(db);
            ::_exit(0);
        }
        ::close(fds[1]);
        char c = '0';
        locked_ = ::read(fds[0], &c, 1) == 1 && c == '1';
        ::close(fds[0]);
    }
    ~LockHolder() { release(); }
    bool locked() const { return locked_; }
    // Ends the holder at once (its lock goes with it).
    void release() {
        if (pid_ > 0) {
            ::kill(pid_, SIGKILL);
            int status = 0;
            ::waitpid(pid_, &status, 0);
            pid_ = -1;
        }
    }
    // Waits for the holder to commit and end by itself.
    void join() {
        if (pid_ > 0) {
            int status = 0;
            ::waitpid(pid_, &status, 0);
            pid_ = -1;
        }
    }

private:
    pid_t pid_ = -1;
    bool locked_ = false;
};

}  // namespace papyra::testing
