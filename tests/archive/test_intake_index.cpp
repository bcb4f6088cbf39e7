// Taking a message in through the index: searchable at once, and one
// message however often it arrives, without letting a stranger's choice of
// Message-ID suppress a genuine message.
#include "archive/facts.h"
#include "archive/intake_index.h"
#include "archive/search.h"
#include "base/error.h"
#include "db_helpers.h"
#include "settings/settings.h"
#include "support/layout.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <gtest/gtest.h>

using namespace papyra;
using namespace papyra::testing;

namespace {

// Builds a small CRLF message. An empty id leaves the Message-ID line out altogether. The extra
// text goes in just ahead of the blank line that ends the headers, so it must be whole header
// lines, each with its own CRLF, such as "X-A: 1\r\n".
QByteArray mail(const char* id, const char* body, const char* extra = "") {
    QByteArray m =
        "From: Anna Berg <anna.berg@example.com>\r\nSubject: Plans\r\nDate: Mon, 04 Mar 2024 09:00:00 +0000\r\n";
    if (*id) m += QByteArray("Message-ID: <") + id + ">\r\n";
    return m + extra + "\r\n" + body + "\r\n";
}

class IntakeIndex : public ::testing::Test {
protected:
    TempLayout layout;
    std::uint32_t draws = 0;
    void SetUp() override {
        // Random draws become a plain count: 0, 1, 2 and so on, each modulo n. The fixture is
        // built anew for each test, so every test starts again at 0 and its results repeat.
        set_random([this](std::uint32_t n) { return draws++ % n; });
    }

    struct Taken {
        IntakeResult result;
        QString note;
    };
    // Drops the bytes into the inbox under the given name and takes them in. The note starts
    // empty, so an empty one afterwards means that nothing was reported.
    Taken take(const QString& name, const QByteArray& bytes) {
        Taken t;
        t.result = convert_and_index(layout.write("inbox/" + name, bytes), {}, &t.note);
        return t;
    }
    QStringList outbox_documents() const { return QDir(OUTBOX).entryList({"*.md"}, QDir::Files, QDir::Name); }
    // Looks in the 2024/03 folder only, which suits mail() because its Date is fixed at 4 March
    // 2024.
    QStringList filed() const {
        return QDir(ARCHIVE + "/2024/03").entryList({"*.eml"}, QDir::Files, QDir::Name);
    }
};

}  // namespace

TEST_F(IntakeIndex, AConvertedMessageIsIndexedWithItsMessageFile) {
    const Taken t = take("plans.eml", mail("p1@example.com", "Let us meet on Friday."));
    EXPECT_FALSE(t.result.already_present);
    EXPECT_EQ(t.note, "");
    const SearchPage page = search_page("friday", {});
    ASSERT_EQ(page.rows.size(), 1u);
    EXPECT_EQ(page.rows[0].path, t.result.md_path);
    EXPECT_EQ(page.rows[0].message_path, ARCHIVE + "/2024/03/plans.eml");
    const std::vector<QStringList> sides = side_rows();
    ASSERT_EQ(sides.size(), 1u);
    // The Message-ID is stored without its angle brackets, and the hash covers the whole message
    // as it arrived, headers included.
    EXPECT_EQ(sides[0][7], "p1@example.com");
    EXPECT_EQ(sides[0][12],
              QString::fromLatin1(sha256_hex(mail("p1@example.com", "Let us meet on Friday."))));
}

TEST_F(IntakeIndex, TheSameMessageIsOneMessage) {
    const QByteArray bytes = mail("p1@example.com", "Let us meet on Friday.");
    const Taken first = take("plans.eml", bytes);
    struct Case {
        const char* what;
        QByteArray bytes;
    };
    // The second case differs from the first message in its bytes, so only the Message-ID together
    // with the text can match it. The empty bytes of the third are a marker that the loop
    // replaces.
    const Case same[] = {
        {"the same bytes", bytes},
        {"the same Message-ID and text, other header lines",
         mail("p1@example.com", "Let us meet on Friday.", "X-Mailer: other\r\n")},
        {"the same bytes, no Message-ID at all", {}},
    };
    int n = 0;
    for (const Case& c : same) {
        SCOPED_TRACE(c.what);
        QByteArray b = c.bytes;
        if (b.isEmpty()) {
            b = mail("", "No identifier here.");
            // With no Message-ID to go by, a first arrival must exist for the second to match by
            // its bytes.
            take("noid.eml", b);
        }
        const Taken again = take(QStringLiteral("again%1.eml").arg(n++), b);
        EXPECT_TRUE(again.result.already_present);
        EXPECT_EQ(again.note, "");
        // The message without an identifier must lead to its own earlier document, not to that of
        // plans.eml.
        if (c.bytes.isEmpty()) EXPECT_NE(again.result.md_path, first.result.md_path);
        else EXPECT_EQ(again.result.md_path, first.result.md_path);
    }
    EXPECT_EQ(outbox_documents().size(), 2u);  // plans and noid
    EXPECT_EQ(search_page("friday", {}).total, 1);
    // plans, again0, again1, noid and again2: a repeat adds no document, but its message file is
    // kept.
    EXPECT_EQ(filed().size(), 5);  // every arrival is filed
    EXPECT_TRUE(QDir(INBOX).entryList({"*.eml"}, QDir::Files).isEmpty());
}

TEST_F(IntakeIndex, ADifferentMessageUnderAKnownMessageIdIsConvertedAndNamesIt) {
    const Taken first = take("plans.eml", mail("p1@example.com", "Let us meet on Friday."));
    const QString first_name = QFileInfo(first.result.md_path).fileName();
    const Taken other = take("other.eml", mail("p1@example.com", "Something else entirely."));
    EXPECT_FALSE(other.result.already_present);
    EXPECT_NE(other.result.md_path, first.result.md_path);
    EXPECT_EQ(other.note,
              "its Message-ID <p1@example.com> also names " + first_name + ", a different message");
    EXPECT_EQ(search_page("entirely", {}).total, 1);

    // The earlier document edited by hand is no longer the same text, and
    // one that was deleted names nothing: either way the message is new.
    QFile edited(first.result.md_path);
    // The edit is made on disk without indexing it again, so the comparison has to notice the
    // document's present text.
    ASSERT_TRUE(edited.open(QIODevice::Append));
    edited.write("\nMy own note.\n");
    edited.close();
    EXPECT_FALSE(take("resent.eml", mail("p1@example.com", "Let us meet on Friday.", "X-A: 1\r\n"))
                     .result.already_present);
    ASSERT_TRUE(QFile::remove(other.result.md_path));
    // These are the very bytes of other.eml, so a known hash alone is not enough: the document
    // must still exist.
    EXPECT_FALSE(take("copy.eml", mail("p1@example.com", "Something else entirely.")).result.already_present);
    // The edited plans document, resent and copy; the one for other.eml was removed.
    EXPECT_EQ(outbox_documents().size(), 3u);
}

// Converted means searchable, but an index that cannot be written must not
// lose the conversion: the document stays, the message is filed, the error
// says how to mend it, and the rebuild does.
TEST_F(IntakeIndex, AnIndexThatCannotBeWrittenKeepsTheDocumentAndSaysSo) {
    // 4096 bytes of 0x01 lack the SQLite file header, so the file cannot be used as a database.
    layout.write("inbox/archive/papyra.db", QByteArray(4096, '\x01'));
    try {
        take("plans.eml", mail("p1@example.com", "Let us meet on Friday."));
        FAIL() << "no error";
    } catch (const Error& e) {
        EXPECT_TRUE(QString::fromUtf8(e.what()).contains(
            "is converted but not yet searchable (\"papyra reindex\" makes it so)"))
            << e.what();
    }
    EXPECT_EQ(outbox_documents().size(), 1u);
    EXPECT_EQ(filed(), QStringList{"plans.eml"});
    EXPECT_EQ(reindex_archive(), 1);
    // No row was written at intake, so the rebuild itself must find the link from document to
    // message file.
    EXPECT_EQ(search_page("friday", {}).rows.at(0).message_path, ARCHIVE + "/2024/03/plans.eml");
}

TEST_F(IntakeIndex, AStarterIsIndexedWhereItLies) {
    const QString path = layout.write(
        "inbox/outbox/TID_20240307_000001_TUNNEL_plan.md",
        "# Tunnel Communication\n\n**From:** Anna Berg\n**Date:** 2024-03-07\n\nzebra\n");
    index_document(path);
    index_document(path);  // again: still one row
    SearchOptions starters;
    // A TID_ name whose kind is not EMAIL counts as "pattern".
    starters.kind = "pattern";
    const SearchPage page = search_page("zebra", starters);
    ASSERT_EQ(page.total, 1);
    // Unlike archiving, indexing leaves the file in the outbox, and the row points there.
    EXPECT_EQ(page.rows[0].path, path);
    EXPECT_EQ(side_rows().size(), 1u);
}
