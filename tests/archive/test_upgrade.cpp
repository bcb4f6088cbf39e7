// An archive as version 2.7 left it (the full-text table alone, rows written
// by its own statement, documents without a Message-ID line, attachment
// folders left in the outbox) brought up by the rebuild: every document gets
// its side row, joined with the message file it came from.
#include "archive/facts.h"
#include "archive/index.h"
#include "archive/index_detail.h"
#include "archive/intake_index.h"
#include "archive/search.h"
#include "base/files.h"
#include "convert/intake.h"
#include "db_helpers.h"
#include "settings/settings.h"
#include "support/layout.h"

#include <QDir>
#include <QFileInfo>
#include <gtest/gtest.h>

using namespace papyra;
using namespace papyra::testing;

namespace {

const QByteArray kBudget =
    "From: Anna Berg <anna.berg@example.com>\r\nTo: Bob <bob@example.org>\r\nCc: Carl <carl@example.org>\r\n"
    "Subject: Q3 budget\r\nDate: Mon, 04 Mar 2024 09:00:00 +0000\r\nMessage-ID: <budget@example.com>\r\n"
    "In-Reply-To: <plan@example.com>\r\nReferences: <start@example.com> <plan@example.com>\r\n"
    "MIME-Version: 1.0\r\nContent-Type: multipart/mixed; boundary=b\r\n\r\n--b\r\nContent-Type: text/plain\r\n\r\n"
    "The budget.\r\n--b\r\nContent-Type: text/plain\r\nContent-Disposition: attachment; filename=sums.txt\r\n\r\n"
    "1+1\r\n--b--\r\n";
const QByteArray kLunch =
    "From: Carl <carl@example.org>\r\nTo: Anna Berg <anna.berg@example.com>\r\nSubject: Lunch\r\n"
    "Date: Fri, 01 Mar 2024 12:00:00 +0100\r\nMessage-ID: <lunch@example.com>\r\n\r\nNoon?\r\n";

class Upgrade : public ::testing::Test {
protected:
    TempLayout layout;
    std::uint32_t draws = 0;
    void SetUp() override {
        set_random([this](std::uint32_t n) { return draws++ % n; });
    }

    // What 2.7 wrote when it archived a document: a row by its own
    // statement, rowid chosen by SQLite, no side row.
    static void old_row(const QString& path, const QString& text) {
        sql::Connection db(DB_PATH);
        const Headers h = _extract_headers(text);
        sql::Statement st(db, INSERT_SQL);
        st.bind(1, path)
            .bind(2, QFileInfo(path).fileName())
            .bind(3, h.subject)
            .bind(4, h.sender)
            .bind(5, h.date)
            .bind(6, text)
            .bind(7, QStringLiteral("2024-03-07T14:05:09"))
            .bind(8, content_type_for(QFileInfo(path).fileName()))
            .run();
    }
    static void old_index() {
        ensure_dir(ARCHIVE);
        sql::Connection db(DB_PATH);
        db.exec(CREATE_SQL);
    }
};

}  // namespace

TEST_F(Upgrade, ReindexGivesEveryDocumentOfA27ArchiveItsSideRow) {
    // Converted as 2.7 did (no index, attachments in a folder in the outbox),
    // then archived as it did: the document alone moved, a row for it.
    old_index();
    const IntakeResult budget = process_eml(layout.write("inbox/budget.eml", kBudget));
    const QString budget_doc = ARCHIVE + "/2024/03/" + QFileInfo(budget.md_path).fileName();
    move_file(budget.md_path, budget_doc);
    old_row(budget_doc, budget.markdown);
    // A document that names its message by a Message-ID line; its file says
    // another subject, so only the identifier can join them.
    const IntakeResult lunch = process_eml(layout.write("inbox/lunch.eml", kLunch));
    QString lunch_text = lunch.markdown;
    lunch_text.replace("# Lunch\n", "# Lunch, edited by hand\n");
    lunch_text.replace("**Date:**", "**Message-ID:** <lunch@example.com>\n**Date:**");
    const QString lunch_doc = layout.write("inbox/archive/2024/03/lunch.md", lunch_text.toUtf8());
    QFile::remove(lunch.md_path);
    old_row(lunch_doc, lunch_text);
    // A note of the user's, a row whose file went, and an attachment folder
    // holding a document and a message of its own.
    const QString note = layout.write("inbox/archive/2024/02/notes.md", "# Notes\n\nbudget ideas\n");
    old_row(note, "# Notes\n\nbudget ideas\n");
    old_row(ARCHIVE + "/2024/01/gone.md", "# Gone\n");
    layout.write("inbox/archive/2024/02/notes/inner.md", "# Inner\n\nbudget inside\n");
    layout.write("inbox/archive/2024/02/notes/inner.eml", kBudget);
    // Converted and still waiting in the outbox.
    const IntakeResult waiting = process_eml(
        layout.write("inbox/waiting.eml", QByteArray(kLunch).replace("Lunch", "Dinner")));
    ASSERT_FALSE(schema().contains(MESSAGES_SCHEMA));

    // Before the rebuild: searchable as before, filters beyond the sender
    // say that they cannot see it yet.
    SearchOptions to_bob;
    to_bob.to = "bob";
    const SearchPage before = search_page("budget", to_bob);
    EXPECT_TRUE(before.older_index);
    EXPECT_TRUE(before.rows.empty());
    EXPECT_EQ(recent_page({}).rows.size(), 3u);  // the gone row is not shown
    SearchOptions from_anna;
    from_anna.from = "anna.berg@example.com";
    EXPECT_EQ(recent_page(from_anna).rows.size(), 1u);
    SearchOptions newest;
    newest.sort = SearchOptions::Sort::Date;
    EXPECT_EQ(search_page("budget", newest).rows.size(), 2u);
    // A write meanwhile gives its own document a side row, and no more.
    archive_markdown(layout.write("inbox/outbox/later.md", "# Later\n"));
    EXPECT_EQ(schema_version(), 0);
    EXPECT_TRUE(search_page("budget", {}).older_index);

    EXPECT_EQ(reindex_archive(), 5);
    EXPECT_EQ(schema_version(), SCHEMA_VERSION);
    EXPECT_EQ(schema().first(), EMAILS_SCHEMA);
    EXPECT_TRUE(schema().contains(MESSAGES_SCHEMA));

    const std::vector<Row> rows = all_rows();
    const std::vector<QStringList> sides = side_rows();
    ASSERT_EQ(sides.size(), rows.size());
    QHash<QString, QStringList> side_of;  // by document path
    for (size_t i = 0; i < rows.size(); ++i) {
        EXPECT_EQ(sides[i][0].toLongLong(), qint64(i + 1));
        side_of.insert(rows[i].path, sides[i]);
    }
    QStringList indexed = side_of.keys();
    indexed.sort();
    QStringList want = {ARCHIVE + "/2024/02/notes.md", budget_doc, lunch_doc, ARCHIVE + "/2024/03/later.md",
                        waiting.md_path};
    want.sort();
    EXPECT_EQ(indexed, want);

    // Joined by sender, date and subject: everything its message file says.
    const QStringList b = side_of.value(budget_doc);
    EXPECT_EQ(b[1], "2024-03-04T09:00:00Z");
    EXPECT_EQ(b[2], "Anna Berg <anna.berg@example.com>");
    EXPECT_EQ(b[3], "Bob <bob@example.org>\nCarl <carl@example.org>");
    EXPECT_EQ(b[4], "sums.txt");  // from the Attachments line: 2.7 left the folder in the outbox
    EXPECT_EQ(b[5], "1");
    EXPECT_EQ(b[6], "email");
    EXPECT_EQ(b[7], "budget@example.com");
    EXPECT_EQ(b[8], "plan@example.com");
    EXPECT_EQ(b[9], "start@example.com plan@example.com");
    EXPECT_EQ(b[10], "<start@example.com>");  // its thread, named by the root its References name
    EXPECT_EQ(b[11], ARCHIVE + "/2024/03/budget.eml");
    EXPECT_EQ(b[12], QString::fromLatin1(sha256_hex(kBudget)));
    // Joined by its Message-ID line.
    EXPECT_EQ(side_of.value(lunch_doc)[11], ARCHIVE + "/2024/03/lunch.eml");
    EXPECT_EQ(side_of.value(waiting.md_path)[11], ARCHIVE + "/2024/03/waiting.eml");
    // No message file of its own.
    EXPECT_EQ(side_of.value(ARCHIVE + "/2024/02/notes.md")[11], "");

    const SearchPage after = search_page("budget", to_bob);
    EXPECT_FALSE(after.older_index);
    ASSERT_EQ(after.rows.size(), 1u);
    EXPECT_EQ(after.rows[0].path, budget_doc);
    // The attachment folder's own document is no document of the archive.
    EXPECT_TRUE(search_page("inside", {}).rows.empty());
}

// When two message files carry the same values, the rebuild gives each
// document a file of its own.
TEST_F(Upgrade, ReindexJoinsEachDocumentWithAMessageFileOfItsOwn) {
    const IntakeResult first = process_eml(layout.write("inbox/one.eml", kLunch));
    const IntakeResult second = process_eml(layout.write("inbox/two.eml", kLunch));  // no duplicate rule here
    ASSERT_NE(first.md_path, second.md_path);
    EXPECT_EQ(reindex_archive(), 2);
    QStringList sources;
    for (const QStringList& side : side_rows()) sources << side[11];
    sources.sort();
    EXPECT_EQ(sources, QStringList({ARCHIVE + "/2024/03/one.eml", ARCHIVE + "/2024/03/two.eml"}));
}
