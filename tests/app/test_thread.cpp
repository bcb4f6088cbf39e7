// `papyra thread`: the conversation a document, a message file, a Message-ID
// or a search row's thread names, printed once, oldest message first, after
// a line that names the thread. The messages are taken in by `papyra import`
// of the fixture conversation (tests/fixtures/threads).
#include "cli_fixture.h"

#include <QJsonDocument>
#include <QJsonObject>

using namespace papyra;
using namespace papyra::testing;

TEST_F(Cli, ThreadPrintsTheConversationOnceWhateverNamesIt) {
    const Outcome imported = run({"import", QStringLiteral(PAPYRA_FIXTURES "/threads")});
    ASSERT_EQ(imported.status, 0) << imported.err.toStdString();
    ASSERT_TRUE(imported.out.contains("8 converted")) << imported.out.toStdString();

    const QByteArray want =
        "Thread <offsite-1@example.org>: 6 messages, oldest first; 1 message they answer is not in the "
        "archive\n\n" +
        fixture("threads/offsite.thread.md");
    // Every row of the conversation names its thread, which the command takes back.
    const Outcome found = run({"search", "--json", "lake"});
    ASSERT_EQ(found.status, 0) << found.err.toStdString();
    QStringList documents, threads;
    for (const QByteArray& l : found.out.split('\n')) {
        if (l.isEmpty()) continue;
        const QJsonObject row = QJsonDocument::fromJson(l).object();
        documents << row.value("path").toString();
        threads << row.value("thread").toString();
    }
    ASSERT_EQ(documents.size(), 6);  // every message of the conversation
    EXPECT_EQ(threads, QStringList(6, "<offsite-1@example.org>"));

    const QString month = ARCHIVE + "/2026/03/";
    for (const QString& which : {threads.first(), QStringLiteral("offsite-5@example.org"), documents.last(),
                                 month + "m3_carol.msg", month + "m7_phone.eml"}) {
        SCOPED_TRACE(which.toStdString());
        const Outcome r = run({"thread", which});
        EXPECT_EQ(r.status, 0);
        EXPECT_EQ(r.err, "");
        EXPECT_EQ(r.out, want);
    }
    const Outcome late = run({"thread", month.chopped(3) + "04/u2_late.eml"});
    EXPECT_EQ(late.status, 0) << late.err.toStdString();
    EXPECT_TRUE(late.out.startsWith("Thread doc:")) << late.out.toStdString();
    EXPECT_TRUE(late.out.contains(": 1 message, oldest first\n\n## Re: Offsite planning for spring\n"));

    const QByteArray usage = "Usage: papyra thread <document | message file | Message-ID>\n";
    for (const QStringList& args : {QStringList{"thread"}, QStringList{"thread", "a", "b"}}) {
        const Outcome r = run(args);
        EXPECT_EQ(r.status, 1);
        EXPECT_EQ(r.out, usage);
    }
    const Outcome unknown = run({"thread", "nobody@example.org"});
    EXPECT_EQ(unknown.status, 1);
    EXPECT_EQ(unknown.out, "");
    EXPECT_EQ(
        unknown.err,
        "Error: nobody@example.org: no such file, and no thread or message of this Message-ID is in the "
        "index\n");
}
