// The SQLite layer under faults: what a failed step, a failed commit or an
// abandoned transaction leaves behind. Short busy waits keep these quick.
#include "archive/sqlite.h"
#include "base/error.h"

#include <QFile>
#include <QTemporaryDir>
#include <gtest/gtest.h>

#include <functional>

using namespace papyra;
using namespace papyra::sql;

namespace {

class SqliteLayer : public ::testing::Test {
protected:
    QTemporaryDir dir;
    QString path = dir.filePath("t.db");
    void SetUp() override {
        Connection db(path);
        db.exec("CREATE TABLE t(v TEXT); INSERT INTO t VALUES ('old')");
    }
    static QStringList values(Connection& db) {
        Statement st(db, "SELECT v FROM t ORDER BY rowid");
        QStringList out;
        while (st.step()) out << st.text(0);
        return out;
    }
    QStringList values() {
        Connection db(path);
        return values(db);
    }
    static QString message_of(const std::function<void()>& f) {
        try {
            f();
        } catch (const Error& e) {
            return QString::fromUtf8(e.what());
        }
        return QString();
    }
};

}  // namespace

TEST_F(SqliteLayer, AbandonedTransactionRollsBack) {
    Connection db(path);
    EXPECT_FALSE(message_of([&] {
                     Transaction tx(db);
                     Statement(db, "INSERT INTO t VALUES (?)").bind(1, QString("new")).run();
                     throw Error("step failed");
                 }).isEmpty());
    EXPECT_EQ(values(db), QStringList{"old"});
    {
        Transaction tx(db);
        Statement(db, "INSERT INTO t VALUES (?)").bind(1, QString("kept")).run();
        tx.commit();
    }
    EXPECT_EQ(values(), (QStringList{"old", "kept"}));
}

TEST_F(SqliteLayer, FailuresNameTheFileAndSQLitesReason) {
    Connection db(path);
    struct Case {
        const char* what;
        std::function<void()> run;
        const char* reason;
    };
    const Case cases[] = {
        {"bad SQL at prepare", [&] { Statement(db, "SELEC 1"); }, "syntax error"},
        {"missing table", [&] { Statement(db, "SELECT * FROM nowhere"); }, "no such table: nowhere"},
        {"failing step", [&] { Statement(db, "SELECT abs(-9223372036854775807 - 1)").run(); },
         "integer overflow"},
        {"commit outside a transaction", [&] { db.exec("COMMIT"); }, "no transaction is active"},
    };
    for (const Case& c : cases) {
        const QString m = message_of(c.run);
        EXPECT_TRUE(m.startsWith(path + ": ")) << c.what << ": " << m.toStdString();
        EXPECT_TRUE(m.contains(c.reason)) << c.what << ": " << m.toStdString();
    }
    // After a failed step the statement runs again.
    Statement st(db, "SELECT abs(?)");
    st.bind(1, std::int64_t(INT64_MIN));
    EXPECT_THROW(st.step(), Error);
    EXPECT_EQ(st.failed_message(), "integer overflow");
    st.reset();
    st.bind(1, std::int64_t(-3));
    ASSERT_TRUE(st.step());
    EXPECT_EQ(st.integer(0), 3);
}

TEST_F(SqliteLayer, OpeningFailsWithoutCreatingWhenAskedNotTo) {
    const QString missing = dir.filePath("missing.db");
    EXPECT_TRUE(message_of([&] { Connection db(missing, Open::ReadWrite); }).contains("missing.db"));
    EXPECT_FALSE(QFile::exists(missing));
    EXPECT_TRUE(
        message_of([&] { Connection db(dir.filePath("no/such/folder.db")); }).contains("cannot open"));
}

TEST_F(SqliteLayer, NotADatabaseFailsAtTheFirstStatement) {
    const QString junk = dir.filePath("junk.db");
    QFile f(junk);
    ASSERT_TRUE(f.open(QIODevice::WriteOnly));
    f.write(QByteArray(2048, 'j'));
    f.close();
    Connection db(junk);
    EXPECT_TRUE(message_of([&] { Transaction tx(db); }).contains("file is not a database"));
}

// BEGIN IMMEDIATE waits for another writer and then fails; a deferred
// transaction would not have waited at all once it had read.
TEST_F(SqliteLayer, ImmediateTransactionWaitsThenFailsWhileAnotherWriterHoldsTheLock) {
    Connection holder(path);
    holder.exec("BEGIN IMMEDIATE");
    Connection db(path, Open::ReadWrite, 200);
    EXPECT_TRUE(message_of([&] { Transaction tx(db); }).contains("database is locked"));
    holder.exec("COMMIT");
    Transaction tx(db);
    Statement(db, "INSERT INTO t VALUES ('after')").run();
    tx.commit();
    EXPECT_EQ(values(), (QStringList{"old", "after"}));
}

// A commit that cannot get the exclusive lock (a reader keeps its snapshot)
// fails and leaves the transaction open; the guard must still roll it back,
// or the connection's close would be the only thing standing between the
// half-done change and the next statement.
TEST_F(SqliteLayer, FailedCommitIsRolledBackByTheGuard) {
    Connection reader(path);
    reader.exec("BEGIN");
    EXPECT_EQ(values(reader), QStringList{"old"});
    Connection db(path, Open::ReadWrite, 200);
    const QString m = message_of([&] {
        Transaction tx(db);
        db.exec("DELETE FROM t");
        Statement(db, "INSERT INTO t VALUES ('new')").run();
        tx.commit();
    });
    EXPECT_TRUE(m.contains("database is locked")) << m.toStdString();
    // The same connection goes on without a transaction left open.
    EXPECT_EQ(values(db), QStringList{"old"});
    reader.exec("COMMIT");
    EXPECT_EQ(values(), QStringList{"old"});
}
