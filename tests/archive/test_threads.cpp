// Threads in the index: every archived message's thread is what the thread
// rules give the whole archive, in whatever order its messages arrive, and
// the rebuild gives the same; a thread is found by any of its documents,
// message files or identifiers and read once, oldest message first.
//
// The conversation (tests/fixtures/threads, written by make_threads.py):
// Ann's question, Bob's and Carol's answers to it (Carol's an Outlook .msg),
// Bob's inline answer to Dana's message that never reaches the archive, Ann's
// forward of Bob's message, and Carol's phone reply that names no message;
// beside it Ann's autumn thread, and the spring subject 52 days later.
#include "archive/facts.h"
#include "archive/index_detail.h"
#include "archive/intake_index.h"
#include "archive/search.h"
#include "archive/thread_read.h"
#include "base/error.h"
#include "base/files.h"
#include "db_helpers.h"
#include "settings/settings.h"
#include "support/layout.h"

#include <QDir>
#include <QFileInfo>
#include <QHash>
#include <QRegularExpression>
#include <gtest/gtest.h>

#include <algorithm>

using namespace papyra;
using namespace papyra::testing;

namespace {

const QStringList CONVERSATION = {"m1_offsite.eml",    "m2_bob.eml",     "m3_carol.msg",
                                  "m5_bob_inline.eml", "m6_forward.eml", "m7_phone.eml"};
const QString ROOT = QStringLiteral("<offsite-1@example.org>");

// One archive, its messages taken in as the strip takes them.
class Archive {
public:
    Archive() {
        set_random([this](std::uint32_t n) { return draws_++ % n; });
    }
    void take(const QString& name) {
        convert_and_index(layout.write("inbox/" + name, fixture("threads/" + name)));
    }
    void take_all(const QStringList& names) {
        for (const QString& n : names) take(n);
    }
    // The thread of each message, by the name of its message file.
    QHash<QString, QString> threads() const {
        QHash<QString, QString> out;
        for (const QStringList& side : side_rows())
            if (!side[11].isEmpty()) out.insert(QFileInfo(side[11]).fileName(), side[10]);
        return out;
    }
    // The document made from a message file.
    QString document(const QString& name) const {
        return document_of_message(ARCHIVE + "/2024/03/" + name).value_or(QString());
    }
    TempLayout layout;

private:
    std::uint32_t draws_ = 0;
};

QStringList reversed(QStringList l) {
    std::reverse(l.begin(), l.end());
    return l;
}

void expect_threads_of_the_fixture(const QHash<QString, QString>& threads, const char* when) {
    SCOPED_TRACE(when);
    for (const QString& m : CONVERSATION) EXPECT_EQ(threads.value(m), ROOT) << m.toStdString();
    EXPECT_EQ(threads.value("u1_autumn.eml"), "<autumn-1@example.org>");
    // Too late for the subject rule: a thread of its own, named by its row.
    EXPECT_TRUE(threads.value("u2_late.eml").startsWith("doc:"))
        << threads.value("u2_late.eml").toStdString();
}

}  // namespace

TEST(Threads, EveryArrivalOrderGivesTheThreadsOfTheWholeArchive) {
    const QStringList all = CONVERSATION + QStringList{"u1_autumn.eml", "u2_late.eml"};
    const struct {
        const char* what;
        QStringList order;
    } cases[] = {
        {"oldest first", all},
        {"newest first: every answer before what it answers", reversed(all)},
        {"the reply without identifiers first, the root last",
         {"m7_phone.eml", "m5_bob_inline.eml", "u2_late.eml", "m6_forward.eml", "m3_carol.msg", "m2_bob.eml",
          "u1_autumn.eml", "m1_offsite.eml"}},
        {"the fork before its parent, strangers between",
         {"m3_carol.msg", "u2_late.eml", "m5_bob_inline.eml", "u1_autumn.eml", "m7_phone.eml",
          "m1_offsite.eml", "m6_forward.eml", "m2_bob.eml"}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        Archive a;
        a.take_all(c.order);
        expect_threads_of_the_fixture(a.threads(), "as they arrived");
        reindex_archive();
        expect_threads_of_the_fixture(a.threads(), "after a rebuild");
    }
}

// Each way the index finds the messages a newcomer is tied to, in a case
// only it can tell (the subjects differ, so only identifiers tie them).
TEST(Threads, EachLookupFindsWhatOnlyItCanFind) {
    const struct {
        const char* what;
        const char* first;   // arrives first
        const char* second;  // arrives later
        const char* thread;
    } cases[] = {
        {"by Message-ID: an answer whose References were cut to its parent",
         "Message-ID: <x@example.org>\nIn-Reply-To: <w@example.org>\nReferences: <w@example.org>\n"
         "Date: Mon, 02 Mar 2026 09:00:00 +0000\n",
         "Message-ID: <n@example.org>\nIn-Reply-To: <x@example.org>\nReferences: <x@example.org>\n"
         "Date: Tue, 03 Mar 2026 09:00:00 +0000\n",
         "<w@example.org>"},
        {"by In-Reply-To: the message answered comes later and names none itself",
         "Message-ID: <c@example.org>\nIn-Reply-To: <n@example.org>\n"
         "References: <r0@example.org> <n@example.org>\nDate: Tue, 03 Mar 2026 09:00:00 +0000\n",
         "Message-ID: <n@example.org>\nDate: Mon, 02 Mar 2026 09:00:00 +0000\n", "<n@example.org>"},
        {"by thread: the root comes last, itself answering a message not in the archive",
         "Message-ID: <c@example.org>\nIn-Reply-To: <x@example.org>\n"
         "References: <root@example.org> <x@example.org>\nDate: Tue, 03 Mar 2026 09:00:00 +0000\n",
         "Message-ID: <root@example.org>\nIn-Reply-To: <pre@example.org>\nReferences: <pre@example.org>\n"
         "Date: Mon, 02 Mar 2026 09:00:00 +0000\n",
         "<pre@example.org>"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        Archive a;
        int n = 0;
        for (const char* headers : {c.first, c.second}) {
            ++n;
            convert_and_index(a.layout.write(QStringLiteral("inbox/%1.eml").arg(n),
                                             QByteArray("From: Ann <ann@example.org>\nSubject: Part ") +
                                                 QByteArray::number(n) + " of the plan\n" + headers +
                                                 "\nText.\n"));
        }
        for (const char* when : {"as they arrived", "after a rebuild"}) {
            SCOPED_TRACE(when);
            const QHash<QString, QString> t = a.threads();
            EXPECT_EQ(t.value("1.eml"), c.thread);
            EXPECT_EQ(t.value("2.eml"), c.thread);
            reindex_archive();
        }
    }
}

// A message taking its place between two of one subject: the later one, which
// names no message it answers, now follows it, and the earlier one is left
// on its own, as a rebuild would have it.
TEST(Threads, AMessageBetweenTwoOfASubjectTakesTheLaterOne) {
    const auto mail = [](const char* date, const char* subject, const char* ids) {
        return QByteArray("From: Ann Lee <ann@example.org>\nTo: team@example.org\nSubject: ") + subject +
               "\nDate: " + date + "\n" + ids + "\nWhat the board wants to see.\n";
    };
    Archive a;
    const QHash<QString, QByteArray> messages = {
        {"early.eml", mail("Sun, 01 Mar 2026 09:00:00 +0000", "Quarterly numbers for the board", "")},
        {"late.eml", mail("Fri, 20 Mar 2026 09:00:00 +0000", "Re: Quarterly numbers for the board", "")},
        {"between.eml", mail("Tue, 10 Mar 2026 09:00:00 +0000", "Re: Quarterly numbers for the board",
                             "Message-ID: <between@example.org>\nIn-Reply-To: <elsewhere@example.org>\n")}};
    for (const char* name : {"early.eml", "late.eml"})
        convert_and_index(a.layout.write(QStringLiteral("inbox/") + name, messages.value(name)));
    QHash<QString, QString> t = a.threads();
    EXPECT_TRUE(t.value("early.eml").startsWith("doc:"));
    EXPECT_EQ(t.value("late.eml"), t.value("early.eml"));

    convert_and_index(a.layout.write("inbox/between.eml", messages.value("between.eml")));
    for (const char* when : {"as they arrived", "after a rebuild"}) {
        SCOPED_TRACE(when);
        t = a.threads();
        EXPECT_EQ(t.value("between.eml"), "<elsewhere@example.org>");
        EXPECT_EQ(t.value("late.eml"), "<elsewhere@example.org>");
        EXPECT_TRUE(t.value("early.eml").startsWith("doc:"));
        reindex_archive();
    }
}

// Documents of 2.7 name no message; the rebuild joins each with its message
// file and threads them from the identifiers those carry, the .msg's MAPI
// properties included.
TEST(Threads, TheRebuildThreadsDocumentsWithoutMessageIdLines) {
    Archive a;
    a.take_all(CONVERSATION);
    a.take("u1_autumn.eml");
    const QString before = thread_text(find_thread(ROOT)).text;
    QFile::remove(DB_PATH);
    {
        sql::Connection db(DB_PATH);  // the index as 2.7 wrote it: the full-text table alone
        db.exec(CREATE_SQL);
    }
    static const QRegularExpression id_line(QStringLiteral("\\n\\*\\*Message-ID:\\*\\* [^\\n]*"));
    const QStringList documents = QDir(OUTBOX).entryList({"*.md"}, QDir::Files);
    ASSERT_EQ(documents.size(), 7);
    int removed = 0;
    for (const QString& doc : documents) {
        const QString path = OUTBOX + "/" + doc;
        QString text = QString::fromUtf8(a.layout.read(path));
        removed += int(text.count(id_line));
        write_bytes(path, text.remove(id_line).toUtf8(), true);
    }
    EXPECT_EQ(removed, 6);  // every message but the phone's names itself
    reindex_archive();
    const QHash<QString, QString> t = a.threads();
    for (const QString& m : CONVERSATION) EXPECT_EQ(t.value(m), ROOT) << m.toStdString();
    EXPECT_EQ(t.value("u1_autumn.eml"), "<autumn-1@example.org>");
    QString without = before;
    EXPECT_EQ(thread_text(find_thread(ROOT)).text, without.remove(id_line));
}

TEST(Threads, AThreadIsFoundByAnyOfItsDocumentsMessagesAndIdentifiers) {
    Archive a;
    a.take_all(CONVERSATION + QStringList{"u1_autumn.eml", "u2_late.eml"});
    const ThreadFound root = find_thread(ROOT);
    EXPECT_EQ(root.name, ROOT);
    ASSERT_EQ(root.documents.size(), 6u);
    // Oldest message first, by the messages' own dates.
    QStringList order;
    for (const QString& doc : root.documents)
        for (const QString& m : CONVERSATION)
            if (a.document(m) == doc) order << m;
    EXPECT_EQ(order, CONVERSATION);
    EXPECT_EQ(root.not_archived, 1);  // Dana's message, which Bob answers
    EXPECT_FALSE(root.unthreaded);

    const QString in_month = ARCHIVE + "/2024/03/";
    const QString relative = QDir(a.layout.root()).relativeFilePath(a.document("m5_bob_inline.eml"));
    const QString cwd = QDir::currentPath();
    QDir::setCurrent(a.layout.root());
    for (const QString& which :
         {QStringLiteral("offsite-1@example.org"), QStringLiteral("  <offsite-5@example.org> "),
          QStringLiteral("offsite-3@example.org"), a.document("m7_phone.eml"), relative,
          in_month + "m3_carol.msg", in_month + "m6_forward.eml"}) {
        const ThreadFound f = find_thread(which);
        EXPECT_EQ(f.name, ROOT) << which.toStdString();
        EXPECT_EQ(f.documents, root.documents) << which.toStdString();
    }
    QDir::setCurrent(cwd);
    const ThreadFound late = find_thread(in_month + "u2_late.eml");
    ASSERT_EQ(late.documents.size(), 1u);
    EXPECT_EQ(find_thread(late.name).documents, late.documents);
    EXPECT_EQ(thread_text(late).summary, "1 message, oldest first");

    const auto fails = [](const QString& which, const char* says) {
        try {
            find_thread(which);
            ADD_FAILURE() << which.toStdString() << " found a thread";
        } catch (const Error& e) {
            EXPECT_TRUE(QString::fromUtf8(e.what()).contains(QLatin1String(says))) << e.what();
        }
    };
    fails("offsite-4@example.org", "no such file, and no thread or message of this Message-ID");
    fails("doc:99999", "no message of this thread is in the index");
    fails("", "Name a document, a message file or a Message-ID");
    a.layout.write("inbox/outbox/notes.md", "# Notes\n\nnot indexed\n");
    fails(OUTBOX + "/notes.md", "this document is not in the index");
    const QString stray = a.layout.write("inbox/stray.eml", fixture("threads/m1_offsite.eml"));
    fails(stray, "no document of this message is in the index");
    const QString starter = a.layout.write("inbox/outbox/TID_20240307_000001_TUNNEL_x.md",
                                           "# Tunnel Communication\n\n**Human:** Ann\n");
    index_document(starter);
    fails(starter, "a pattern starter belongs to no conversation");
    QFile::remove(DB_PATH);
    fails(ROOT, "there is no index of the archive");
}

// The conversation read once: each message with its header lines, its own
// text and its attachment sections; quoted parts shown above named in one
// line; what a missing message said kept as quoted; answers in place.
TEST(Threads, TheConversationReadsOnceAsTheGoldenTextSays) {
    Archive a;
    a.take_all(reversed(CONVERSATION));
    const ThreadText t = thread_text(find_thread(ROOT));
    EXPECT_EQ(t.text + "\n", QString::fromUtf8(fixture("threads/offsite.thread.md")));
    EXPECT_EQ(t.summary, "6 messages, oldest first; 1 message they answer is not in the archive");
    EXPECT_TRUE(t.unreadable.isEmpty());
    // Every message's own words exactly once, Dana's (never archived) too.
    for (const char* own :
         {"I would like to plan our spring offsite", "suits me, and the lake house is fine. I attached",
          "trade fair in Hamburg", "Does the lake house have a room for twelve people?",
          "Yes, the big hall seats fourteen", "Eve, here is Bob's proposal", "Wednesday works for me too"})
        EXPECT_EQ(t.text.count(QLatin1String(own)), 1) << own;
    EXPECT_EQ(t.text.count("quoting the message of 2 Mar 2026 from Ann Lee, shown above"), 2);
    EXPECT_EQ(t.text.count("quoting the message of 2 Mar 2026 from Bob Marsh, shown above"), 1);
    EXPECT_EQ(t.text.count("### Attachment: `agenda.txt`"), 1);

    // A document that cannot be read is left out and said so.
    const QString gone = a.document("m7_phone.eml");
    const ThreadText without = thread_text(find_thread(ROOT), [&](const QString& path) -> QString {
        if (path == gone) throw Error(path + ": cannot read");
        return QString::fromUtf8(read_bytes(path));
    });
    EXPECT_EQ(without.unreadable, QStringList{gone + ": cannot read"});
    EXPECT_FALSE(without.text.contains("Wednesday works for me too"));
    EXPECT_EQ(
        without.summary,
        "5 messages, oldest first; 1 message they answer is not in the archive; 1 document could not be read");
}

// An Exchange message whose own header block names nothing, with Outlook's
// winmail.dat that knows its Message-ID and the message it answers.
TEST(Threads, AWinmailDatNamesTheMessageItAnswers) {
    Archive a;
    convert_and_index(a.layout.write("inbox/status.eml", fixture("documents/o02_tnef_html_body.eml")));
    convert_and_index(a.layout.write("inbox/earlier.eml",
                                     "From: Ops <ops@exchange.example.com>\nTo: ann@example.com\n"
                                     "Subject: Nightly checks\nDate: Mon, 04 Mar 2024 08:00:00 +0100\n"
                                     "Message-ID: <status-6@exchange.example.com>\n\nAll checks passed.\n"));
    for (const char* when : {"as they arrived", "after a rebuild"}) {
        SCOPED_TRACE(when);
        const QHash<QString, QString> t = a.threads();
        EXPECT_EQ(t.value("status.eml"), "<status-6@exchange.example.com>");
        EXPECT_EQ(t.value("earlier.eml"), "<status-6@exchange.example.com>");
        EXPECT_EQ(find_thread("status-7@exchange.example.com").documents.size(), 2u);
        reindex_archive();
    }
}
