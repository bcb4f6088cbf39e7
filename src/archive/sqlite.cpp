#include "archive/sqlite.h"

#include "base/error.h"
#include "base/files.h"

#include <QFile>
#include <QStringDecoder>
#include <sqlite3.h>

namespace papyra::sql {
namespace {

// "<path>: <SQLite's message>", and for a file SQLite cannot read as a
// database, what repairs it: the rebuild puts such a file aside.
QString failure(const QString& path, const QString& message, int code) {
    QString text = QStringLiteral("%1: %2").arg(path, message);
    if ((code & 0xff) == SQLITE_NOTADB || (code & 0xff) == SQLITE_CORRUPT)
        text += QStringLiteral(" (\"papyra reindex\" repairs the index)");
    return text;
}

}  // namespace

Connection::Connection(const QString& path, Open mode, int busy_ms) : path_(path) {
    const int flags = SQLITE_OPEN_READWRITE | SQLITE_OPEN_NOMUTEX |
                      (mode == Open::ReadWriteCreate ? SQLITE_OPEN_CREATE : 0);
    const QByteArray name = QFile::encodeName(path);
    const int rc = sqlite3_open_v2(name.constData(), &db_, flags, nullptr);
    if (rc != SQLITE_OK) {
        const QString why = db_ ? QString::fromUtf8(sqlite3_errmsg(db_))
                                : QString::fromUtf8(sqlite3_errstr(rc));
        sqlite3_close_v2(db_);
        db_ = nullptr;
        throw Error(QStringLiteral("%1: cannot open the index: %2").arg(path, why));
    }
    sqlite3_extended_result_codes(db_, 1);
    sqlite3_busy_timeout(db_, busy_ms);
}

Connection::~Connection() {
    // close_v2 defers the close until every statement is finalized, so an
    // exception that unwinds in any order still releases the file.
    sqlite3_close_v2(db_);
}

void Connection::exec(const char* sql) {
    if (sqlite3_exec(db_, sql, nullptr, nullptr, nullptr) != SQLITE_OK) fail();
}

QString Connection::last_message() const { return QString::fromUtf8(sqlite3_errmsg(db_)); }

int Connection::last_code() const { return sqlite3_extended_errcode(db_); }

void Connection::fail() const { throw Error(failure(path_, last_message(), last_code())); }

Statement::Statement(Connection& db, const char* sql) : db_(db) {
    if (sqlite3_prepare_v2(db.handle(), sql, -1, &stmt_, nullptr) != SQLITE_OK) db.fail();
}

Statement::~Statement() { sqlite3_finalize(stmt_); }

Statement& Statement::bind(int index, const QString& text) { return bind(index, text.toUtf8()); }

Statement& Statement::bind(int index, const QByteArray& utf8) {
    if (sqlite3_bind_text64(stmt_, index, utf8.constData(), sqlite3_uint64(utf8.size()), SQLITE_TRANSIENT,
                            SQLITE_UTF8) != SQLITE_OK)
        db_.fail();
    return *this;
}

Statement& Statement::bind(int index, std::int64_t value) {
    if (sqlite3_bind_int64(stmt_, index, value) != SQLITE_OK) db_.fail();
    return *this;
}

Statement& Statement::bind_null(int index) {
    if (sqlite3_bind_null(stmt_, index) != SQLITE_OK) db_.fail();
    return *this;
}

bool Statement::step() {
    const int rc = sqlite3_step(stmt_);
    if (rc == SQLITE_ROW) return true;
    if (rc == SQLITE_DONE) return false;
    failed_code_ = sqlite3_extended_errcode(db_.handle());
    failed_message_ = db_.last_message();
    sqlite3_reset(stmt_);  // a failed statement must not stay half run
    throw Error(failure(db_.path(), failed_message_, failed_code_));
}

void Statement::run() {
    while (step()) {}
}

void Statement::reset() {
    sqlite3_reset(stmt_);
    sqlite3_clear_bindings(stmt_);
}

QString Statement::text(int column) const {
    const auto* p = reinterpret_cast<const char*>(sqlite3_column_text(stmt_, column));
    if (!p) return QString();
    // QString::fromUtf8 would drop a leading byte-order mark, which is text here.
    QStringDecoder decoder(QStringDecoder::Utf8,
                           QStringDecoder::Flag::Stateless | QStringDecoder::Flag::ConvertInitialBom);
    return decoder.decode(QByteArrayView(p, sqlite3_column_bytes(stmt_, column)));
}

QString Statement::name(int column) const {
    const auto* p = reinterpret_cast<const char*>(sqlite3_column_text(stmt_, column));
    if (!p) return QString();
    return name_from_bytes(QByteArray(p, sqlite3_column_bytes(stmt_, column)));
}

std::int64_t Statement::integer(int column) const { return sqlite3_column_int64(stmt_, column); }

bool Statement::is_null(int column) const { return sqlite3_column_type(stmt_, column) == SQLITE_NULL; }

Transaction::Transaction(Connection& db) : db_(db) {
    db.exec("BEGIN IMMEDIATE");
    open_ = true;
}

Transaction::~Transaction() {
    // A COMMIT that failed (busy beyond the wait, disk full) may leave the
    // transaction open; either way nothing of it may survive.
    if (open_ && !sqlite3_get_autocommit(db_.handle()))
        sqlite3_exec(db_.handle(), "ROLLBACK", nullptr, nullptr, nullptr);
}

void Transaction::commit() {
    db_.exec("COMMIT");
    open_ = false;
}

}  // namespace papyra::sql
