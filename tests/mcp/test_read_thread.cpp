// read_thread: the conversation of the fixture (tests/fixtures/threads) as
// `papyra thread` prints it, named by a search row's thread, a document, a
// message file or a Message-ID; each document through the path guard; long
// threads read in windows that notice a thread that changed meanwhile.
#include "archive/index.h"
#include "archive/intake_index.h"
#include "archive/thread_read.h"
#include "mcp/mcp_support.h"
#include "mcp/text_cap.h"
#include "support/layout.h"

#include <QCryptographicHash>
#include <QDir>
#include <QFileInfo>
#include <gtest/gtest.h>

using namespace papyra;
using namespace papyra::testing;

namespace {

// Compared whole with the note item, so wording and counts are both fixed. The guard test expects
// the same sentence with one clause more.
const char* const SAID = "[Thread: 6 messages, oldest first; 1 message they answer is not in the archive.]";

// Each test gets a new fixture object, and with it an empty layout and a counter back at zero, so
// no test sees another's threads.
class ReadThread : public ::testing::Test {
protected:
    TempLayout layout;
    std::uint32_t draws = 0;
    void SetUp() override {
        // Replaces the random source with a counter: successive draws give 0, 1, 2 and so on
        // modulo n, which makes every run draw the same values. n must not be zero.
        set_random([this](std::uint32_t n) { return draws++ % n; });
    }
    // Runs a message through real conversion and indexing, so the thread tests read what intake
    // itself stored. Returns the path of the document made.
    QString take(const QString& name, const QByteArray& bytes) {
        return convert_and_index(layout.write("inbox/" + name, bytes)).md_path;
    }
    // Files the messages from m7 down to m1, so a thread printed oldest first cannot merely echo
    // the order of filing. Seven files go in, but the thread the tests expect has six messages.
    void take_conversation() {
        for (const char* name : {"m7_phone.eml", "m6_forward.eml", "m5_bob_inline.eml", "m3_carol.msg",
                                 "m2_bob.eml", "m1_offsite.eml", "u1_autumn.eml"})
            take(name, fixture(QStringLiteral("threads/") + name));
    }
    // For mistakes answered as a JSON-RPC error, where there is no tool result to look at. If the
    // reply holds no error the object is empty, its code reads as 0, and the caller's check for
    // -32602 fails.
    static QJsonObject error_of(const QJsonObject& arguments) {
        return reply_to(request(9, "tools/call", {{"name", "read_thread"}, {"arguments", arguments}}))
            .value("error")
            .toObject();
    }
};

}  // namespace

TEST_F(ReadThread, GivesTheConversationByAnyNameOfIt) {
    take_conversation();
    // The fixture file has one character more at its end than the tool's text, so that one is
    // dropped before comparing.
    const QString golden = QString::fromUtf8(fixture("threads/offsite.thread.md")).chopped(1);
    // Parsing the whole answer as one JSON object works just for a single row: a second line would
    // make the parse fail and leave row empty, which the assertion below catches.
    const QJsonObject row =
        QJsonDocument::fromJson(call("search_archive", {{"query", "hamburg"}}).text.toUtf8()).object();
    ASSERT_EQ(row.value("thread").toString(), "<offsite-1@example.org>");
    const QString month = ARCHIVE + "/2024/03/";
    // Five names for one conversation: the thread of the row, another message's ID without angle
    // brackets, the document, the message file, and a path given as the hex of its UTF-8 bytes.
    // The text and note must come out the same for each.
    for (const QJsonObject& args :
         {QJsonObject{{"thread", row.value("thread")}}, QJsonObject{{"thread", "offsite-6@example.org"}},
          QJsonObject{{"path", row.value("path")}}, QJsonObject{{"path", row.value("message_path")}},
          QJsonObject{{"path_bytes", QString::fromLatin1((month + "m7_phone.eml").toUtf8().toHex())}}}) {
        SCOPED_TRACE(QJsonDocument(args).toJson().toStdString());
        const ToolReply r = call("read_thread", args);
        EXPECT_FALSE(r.is_error) << r.text.toStdString();
        EXPECT_EQ(r.text, golden);
        EXPECT_EQ(r.note, SAID);
    }
    // A well-formed name that matches nothing is a tool result marked as an error, unlike the
    // malformed arguments below, which are refused as JSON-RPC errors.
    const ToolReply unknown = call("read_thread", {{"thread", "nobody@example.org"}});
    EXPECT_TRUE(unknown.is_error);
    EXPECT_EQ(
        unknown.text,
        "nobody@example.org: no such file, and no thread or message of this Message-ID is in the index");

    // One case each for no name, two names at once, a wrong type and a value below the range. All
    // get -32602, the JSON-RPC code for invalid params, with a message that names the argument.
    for (const auto& [args, message] : std::vector<std::pair<QJsonObject, QString>>{
             {{}, "Missing argument: thread (or path, of a document or a message file)"},
             {{{"thread", "offsite-1@example.org"}, {"path", month + "m1_offsite.eml"}},
              "Give either thread or path, not both"},
             {{{"thread", 3}}, "Argument thread must be a string"},
             {{{"thread", "offsite-1@example.org"}, {"offset", -1}}, "Argument offset must be at least 0"}}) {
        const QJsonObject e = error_of(args);
        EXPECT_EQ(e.value("code").toInt(), -32602) << message.toStdString();
        EXPECT_EQ(e.value("message").toString(), message);
    }
}

// Paths go through the guard exactly as read_document's do: one given is
// refused outside the folders, and so is a thread's document that lies there.
TEST_F(ReadThread, EveryDocumentPassesThePathGuard) {
    take_conversation();
    // Written beside the inbox rather than in it. It has no Message-ID or In-Reply-To, so the
    // subject is what can tie it to the conversation.
    const QString outside = layout.write(
        "elsewhere/notes.md",
        "# Re: Offsite planning for spring\n\n**From:** Mallory <m@example.org>\n"
        "**Date:** Thu, 05 Mar 2026 20:00:00 +0100\n\n---\n\nOUTSIDE THE FOLDERS\n");
    index_document(outside);  // joins the thread by its subject
    // Six documents of the conversation plus the one outside. Without this check the test could
    // pass merely because the outside document never joined the thread.
    ASSERT_EQ(find_thread("offsite-1@example.org").documents.size(), 7u);

    // The same path is tried under both arguments, since thread also takes file paths and must not
    // be a way round the guard.
    for (const char* argument : {"path", "thread"}) {
        const ToolReply given = call("read_thread", {{argument, outside}});
        EXPECT_TRUE(given.is_error) << argument;
        EXPECT_TRUE(given.text.contains("refused: only files inside the inbox folder"))
            << given.text.toStdString();
        EXPECT_FALSE(given.text.contains("OUTSIDE"));
    }

    // Naming the thread by ID succeeds even though one of its documents is refused: that one is
    // left out of the text and counted in the note, and the rest reads exactly as it does without
    // it.
    const ToolReply r = call("read_thread", {{"thread", "offsite-1@example.org"}});
    EXPECT_FALSE(r.is_error);
    EXPECT_FALSE(r.text.contains("OUTSIDE"));
    EXPECT_EQ(r.text, QString::fromUtf8(fixture("threads/offsite.thread.md")).chopped(1));
    EXPECT_EQ(
        r.note,
        "[Thread: 6 messages, oldest first; 1 message they answer is not in the archive; 1 document could "
        "not be read.]");
}

// A thread longer than one call reads on from the offset its cut note names,
// with the digest beside it; a thread that changed meanwhile is read again.
TEST_F(ReadThread, ALongThreadReadsOnAndNoticesAChange) {
    // Grows past 300 KiB, so that the thread cannot fit in one answer.
    QByteArray body;
    for (int i = 0; body.size() < 300 * 1024; ++i)
        body += "Line " + QByteArray::number(i) + " of the long report, with words enough to count.\n";
    take("long.eml",
         "From: Ann <ann@example.org>\nSubject: The long report of the year\nDate: Mon, 02 Mar "
         "2026 09:00:00 +0000\nMessage-ID: <long@example.org>\n\n" +
             body);
    take("answer.eml",
         "From: Bob <bob@example.org>\nSubject: Re: The long report of the year\nDate: Tue, 03 "
         "Mar 2026 09:00:00 +0000\nMessage-ID: <answer@example.org>\nIn-Reply-To: "
         "<long@example.org>\n\nRead it all, thank you.\n");
    // Built straight from the library, not through the tool, so the joined windows are checked
    // against an independent copy. The digest is the first 16 hex digits of the SHA-256 of the
    // whole thread's UTF-8, not of one window.
    const QByteArray whole = thread_text(find_thread("long@example.org")).text.toUtf8();
    const QString digest = QString::fromLatin1(
        QCryptographicHash::hash(whole, QCryptographicHash::Sha256).toHex().left(16));

    QByteArray read;
    qint64 offset = 0;
    // Three calls at most, so a wrong offset cannot loop for ever; if the thread is not finished
    // by then, the comparison after the loop fails.
    for (int calls = 0; calls < 3 && offset >= 0; ++calls) {
        QJsonObject args{{"thread", "<long@example.org>"}};
        // The first call sends neither argument; the later ones send both, as the cut note asks.
        if (offset > 0) {
            args.insert("offset", double(offset));
            args.insert("digest", digest);
        }
        const ToolReply r = call("read_thread", args);
        ASSERT_FALSE(r.is_error) << r.text.toStdString();
        EXPECT_LE(r.text.toUtf8().size(), MAX_TEXT_BYTES);
        read += r.text.toUtf8();
        // The expected offset is the number of bytes received so far. If the tool names another
        // one, the note does not match, offset becomes -1, the loop stops early and the comparison
        // with whole fails.
        const QString next =
            QStringLiteral("offset %1 reads on, with digest %2.]").arg(read.size()).arg(digest);
        offset = r.note.contains(next) ? read.size() : -1;
        // The sentence about the thread closes the note in every window, after any cut note.
        EXPECT_TRUE(r.note.endsWith("[Thread: 2 messages, oldest first.]")) << r.note.toStdString();
    }
    EXPECT_EQ(read, whole);

    // Answers the second message and so adds a third to the thread, which changes the text the old
    // digest was taken from.
    take("more.eml",
         "From: Carl <carl@example.org>\nSubject: Re: The long report of the year\nDate: Wed, 04 "
         "Mar 2026 09:00:00 +0000\nIn-Reply-To: <answer@example.org>\n\nMe too.\n");
    // Offset 1000 still lies well inside the longer thread, so the stale digest is the reason for
    // the refusal.
    const ToolReply changed = call("read_thread",
                                   {{"thread", "long@example.org"}, {"offset", 1000}, {"digest", digest}});
    EXPECT_TRUE(changed.is_error);
    EXPECT_EQ(changed.text, "long@example.org: the thread has changed since; read it again from offset 0");
    // No digest is sent here, so the range check answers. The size it reports is that of the
    // thread as it stands now, with the third message.
    const ToolReply past = call("read_thread", {{"thread", "long@example.org"}, {"offset", 1e9}});
    EXPECT_TRUE(past.is_error);
    EXPECT_EQ(past.text,
              QStringLiteral("long@example.org: offset 1000000000 is past the end of the thread (%1 bytes)")
                  .arg(thread_text(find_thread("long@example.org")).text.toUtf8().size()));
}
