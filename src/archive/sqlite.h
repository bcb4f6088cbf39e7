#pragma once
// A small RAII layer over the SQLite C API for the archive index. Every
// failure becomes papyra::Error naming the database file and SQLite's reason;
// nothing here is kept beyond the operation that created it.
#include <QByteArray>
#include <QString>

#include <cstdint>

struct sqlite3;
struct sqlite3_stmt;

namespace papyra::sql {

// How long a statement waits for a lock held by another connection before it
// fails with SQLite's busy error.
inline constexpr int BUSY_TIMEOUT_MS = 5000;

enum class Open { ReadWriteCreate, ReadWrite };

class Connection {
public:
    // ReadWrite never creates the file; busy_ms is shortened only by tests.
    explicit Connection(const QString& path, Open mode = Open::ReadWriteCreate,
                        int busy_ms = BUSY_TIMEOUT_MS);
    ~Connection();
    Connection(const Connection&) = delete;
    Connection& operator=(const Connection&) = delete;

    sqlite3* handle() const { return db_; }
    const QString& path() const { return path_; }

    // Runs one or more statements without parameters.
    void exec(const char* sql);

    // The error for the connection's last failure: "<path>: <SQLite's message>",
    // followed by the advice to run the rebuild when the file is not a
    // database or is malformed.
    [[noreturn]] void fail() const;
    // SQLite's own message for the last failure, without the path.
    QString last_message() const;
    int last_code() const;

private:
    QString path_;
    sqlite3* db_ = nullptr;
};

class Statement {
public:
    Statement(Connection& db, const char* sql);
    ~Statement();
    Statement(const Statement&) = delete;
    Statement& operator=(const Statement&) = delete;

    Statement& bind(int index, const QString& text);  // 1-based, as SQLite counts
    Statement& bind(int index, const QByteArray& utf8);
    Statement& bind(int index, std::int64_t value);
    Statement& bind_null(int index);

    // True while a row is available, false once the statement is done.
    // A failure throws the connection's error and leaves the statement reset.
    bool step();
    // Steps to the end (for statements that give no rows).
    void run();
    // Ready for new bindings and another run.
    void reset();

    // SQLite's extended code and own message of the last failed step.
    int failed_code() const { return failed_code_; }
    const QString& failed_message() const { return failed_message_; }

    QString text(int column) const;  // 0-based, as SQLite counts
    // A path or a file name stored as its bytes, in the form of
    // name_from_bytes (base/files.h), so that it opens the file again.
    QString name(int column) const;
    std::int64_t integer(int column) const;
    bool is_null(int column) const;

    sqlite3_stmt* handle() const { return stmt_; }

private:
    Connection& db_;
    sqlite3_stmt* stmt_ = nullptr;
    int failed_code_ = 0;
    QString failed_message_;
};

// BEGIN IMMEDIATE at construction, so the write lock is taken (or waited for)
// before anything is read; a deferred transaction that has read could not
// wait for a writer and would fail at once. commit() makes the changes
// durable; a guard destroyed without a successful commit rolls them back.
class Transaction {
public:
    explicit Transaction(Connection& db);
    ~Transaction();
    Transaction(const Transaction&) = delete;
    Transaction& operator=(const Transaction&) = delete;

    void commit();

private:
    Connection& db_;
    bool open_ = false;
};

}  // namespace papyra::sql
