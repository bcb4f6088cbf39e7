// Search, rebuild and backfill over a temp archive.
#include "archive/index.h"
#include "archive/query.h"
#include "archive/search.h"
#include "db_helpers.h"
#include "base/error.h"
#include "base/files.h"
#include "settings/settings.h"
#include "support/layout.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <gtest/gtest.h>
#include <fcntl.h>
#include <csignal>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <functional>

using namespace papyra;
using namespace papyra::testing;

namespace {

// Each test gets its own instance, so it starts from a fresh layout with no archive or index.
// Files come in two ways: put() drops them straight into the archive folder, where they stay
// unindexed until reindex_archive() runs, and layout.write() under inbox/outbox leaves them for
// archive_markdown() or backfill_outbox() to move and index. Results are then read through
// search_archive() or all_rows().
class Archive : public ::testing::Test {
protected:
    TempLayout layout;
    // Writes the file without adding a row, so a test has to call reindex_archive() before a
    // search can find it. The returned path is the one error messages and rows are compared with.
    QString put(const QString& relative, const QByteArray& bytes) {
        return layout.write("inbox/archive/" + relative, bytes);
    }
    // Only joins strings and never touches the disk, so it also serves for files expected to be
    // absent and for names the rebuild is yet to create.
    QString arch(const QString& relative) { return ARCHIVE + "/" + relative; }
    // Keeps the order of the rows. A test comparing the result directly therefore checks order
    // too, while one that cares only about the set has to sort both sides first.
    static QStringList paths(const std::vector<SearchRow>& rows) {
        QStringList out;
        for (const SearchRow& r : rows) out << r.path;
        return out;
    }
    static QStringList paths(const std::vector<Row>& rows) {
        QStringList out;
        for (const Row& r : rows) out << r.path;
        return out;
    }
    // Turns the outcome of a search into text to compare. The marker returned on success matches
    // no real message, so a search that wrongly succeeds shows up as a readable mismatch.
    // Exceptions other than Error pass through and fail the test.
    static QString failure(const QString& query) {
        try {
            search_archive(query);
        } catch (const Error& e) {
            return QString::fromUtf8(e.what());
        }
        return QStringLiteral("<no failure>");
    }
};

}  // namespace

TEST_F(Archive, SearchWithoutDatabaseCreatesNothing) {
    EXPECT_TRUE(search_archive("budget").empty());
    EXPECT_TRUE(search_archive("q3-budget").empty());  // not even read
    // A search only reads: it must not leave an empty database or folder behind, as opening SQLite
    // in its default create mode would. INBOX is checked as well because the archive folder lies
    // inside it.
    EXPECT_FALSE(QFileInfo::exists(ARCHIVE));
    EXPECT_FALSE(QFileInfo::exists(INBOX));
}

TEST_F(Archive, SearchFindsWordsPhrasesAndNamesAcrossColumns) {
    put("2024/01/TID_20240101_424242_EMAIL_budget.md",
        "# Budget review\n\n**From:** Ann\n**Date:** Mon, 1 Jan 2024\n\n---\n\nThe budget plan for q3 is ready.\n");
    put("2024/02/plan.md", "# Plan\n\nThe plan is ready; budget later.\n");
    put("2024/02/empty.md", "");
    put("2024/02/addr.md", "Write to ann@example.org about the migration-plan.\n");
    // The empty file counts as a document and gets a row. The cases below rely on that, since it
    // is found by its name alone.
    ASSERT_EQ(reindex_archive(), 4);

    struct Case {
        const char* query;
        QStringList want;  // as a set
    };
    // Words side by side must all occur, in any order, so "budget ready" finds both texts; in
    // quotes they must be adjacent and in order, so "plan budget" finds neither. 424242 is found
    // because the tokenizer splits the file name at underscores. sender:ann leaves out addr.md,
    // whose "ann" stands in the body and not in the sender column.
    const Case cases[] = {
        {"budget ready", {arch("2024/01/TID_20240101_424242_EMAIL_budget.md"), arch("2024/02/plan.md")}},
        {"\"budget plan\"", {arch("2024/01/TID_20240101_424242_EMAIL_budget.md")}},
        {"\"plan budget\"", {}},
        {"424242", {arch("2024/01/TID_20240101_424242_EMAIL_budget.md")}},
        {"empty", {arch("2024/02/empty.md")}},
        {"bud*", {arch("2024/01/TID_20240101_424242_EMAIL_budget.md"), arch("2024/02/plan.md")}},
        {"sender:ann", {arch("2024/01/TID_20240101_424242_EMAIL_budget.md")}},
        // A converted message is mail, so no row is a starter here.
        {"pattern", {}},
        {"content_type:email NOT budget", {arch("2024/02/empty.md"), arch("2024/02/addr.md")}},
        {"\"ann@example.org\"", {arch("2024/02/addr.md")}},
        {"\"migration-plan\"", {arch("2024/02/addr.md")}},
        {"budget NOT q3", {arch("2024/02/plan.md")}},
        {"nothing_like_it", {}},
    };
    for (const Case& c : cases) {
        QStringList got = paths(search_archive(c.query));
        // Rows arrive by rank, which this table does not fix, so both sides are sorted and
        // compared as sets.
        got.sort();
        QStringList want = c.want;
        want.sort();
        EXPECT_EQ(got, want) << c.query;
    }

    const std::vector<SearchRow> hit = search_archive("\"budget plan\"");
    ASSERT_EQ(hit.size(), 1u);
    EXPECT_EQ(hit[0].subject, "Budget review");
    EXPECT_EQ(hit[0].sender, "Ann");
    EXPECT_EQ(hit[0].date_str, "Mon, 1 Jan 2024");
    EXPECT_EQ(hit[0].content_type, "email");
    // A matched phrase gets one pair of markers around the whole of it, not one pair for each
    // word.
    EXPECT_TRUE(hit[0].snippet.contains("The >>>budget plan<<< for q3")) << hit[0].snippet.toStdString();

    // Matched through the name, or through header lines only: the snippet
    // is the body's start, unmarked, never the header block.
    for (const char* query : {"424242", "sender:ann", "review"}) {
        const std::vector<SearchRow> by_name = search_archive(query);
        ASSERT_EQ(by_name.size(), 1u) << query;
        EXPECT_EQ(by_name[0].snippet, "The budget plan for q3 is ready.\n") << query;
    }
    // A text without a header block is shown from its start.
    EXPECT_EQ(search_archive("later")[0].snippet, "# Plan\n\nThe plan is ready; budget >>>later<<<.\n");
    // The row matches through its file name, and with no body to quote the snippet is empty, not
    // an error.
    EXPECT_EQ(search_archive("empty")[0].snippet, "");
}

TEST_F(Archive, SearchGivesAtMostTheLimitBestFirst) {
    for (int i = 0; i < 30; ++i)
        put(QString("2024/03/n%1.md").arg(i, 2, 10, QChar('0')),
            i == 17 ? "apple apple apple apple\n" : "apple and many other words in this note\n");
    reindex_archive();
    const std::vector<SearchRow> rows = search_archive("apple");
    // All 30 notes match, so the 20 rows come from the default limit. The note numbered 17 holds
    // the word four times in a very short text, which puts it first under FTS5's ranking although
    // it is neither the first nor the last file written.
    ASSERT_EQ(rows.size(), 20u);
    EXPECT_EQ(rows[0].path, arch("2024/03/n17.md"));
    EXPECT_EQ(search_archive("apple", 3).size(), 3u);
}

// Whatever people type is searched: a query FTS5 rejects is searched again
// as its words, and the page says so.
TEST_F(Archive, QueriesFts5RejectsAreSearchedAsTheirWords) {
    // The two texts differ just where the cases need it. Both hold q3 and budget, but only a.md
    // has them adjacent and in that order, so the quoted "q3-budget" finds a.md alone. Only b.md
    // contains "and", and neither contains "or", which decides the results for the dangling
    // operators.
    put("2024/03/a.md", "Ann O'Brien sent the q3-budget to ann.berg@example.org, version v1.2.\n");
    put("2024/03/b.md", "The budget for q3 and more.\n");
    reindex_archive();
    struct Case {
        const char* query;
        // Empty when FTS5 took the query as typed. Otherwise it holds each run in quotes with
        // inner quotes doubled, so the stray quote in "unbalanced becomes part of a quoted string
        // and can no longer open one.
        const char* words;  // as searched
        QStringList want;
    };
    const Case cases[] = {
        {"q3-budget", "\"q3-budget\"", {arch("2024/03/a.md")}},
        {"ann.berg@example.org", "\"ann.berg@example.org\"", {arch("2024/03/a.md")}},
        {"v1.2", "\"v1.2\"", {arch("2024/03/a.md")}},
        {"O'Brien", "\"O'Brien\"", {arch("2024/03/a.md")}},
        {"\"unbalanced", "\"\"\"unbalanced\"", {}},
        {"budget AND", "\"budget\" \"AND\"", {arch("2024/03/b.md")}},
        {"budget OR", "\"budget\" \"OR\"", {}},
        // Runs without a word are left out, unless nothing else is left.
        {"budget -", "\"budget\"", {arch("2024/03/a.md"), arch("2024/03/b.md")}},
        {"*", "\"*\"", {}},
        {"budget", "", {arch("2024/03/a.md"), arch("2024/03/b.md")}},
    };
    for (const Case& c : cases) {
        const SearchPage page = search_page(QString::fromUtf8(c.query), {});
        EXPECT_EQ(page.words, QString::fromUtf8(c.words)) << c.query;
        QStringList got;
        for (const SearchRow& r : page.rows) got << r.path;
        got.sort();
        EXPECT_EQ(got, c.want) << c.query;
        // The total has to agree with the rows listed; each case has fewer matches than a page
        // holds, so the two counts are equal.
        EXPECT_EQ(page.total, c.want.size()) << c.query;
    }
    // Blank input is the one kind here that still fails: it has no run to quote, so there is
    // nothing to fall back on.
    EXPECT_EQ(failure("   "), "give at least one word to search for");
    // This asks FTS5 about the text as typed, without the fallback to quoted words, so queries
    // that search_page() answers above are still reported as invalid here.
    for (const char* bad : {"q3-budget", "ann@example.org", "\"unbalanced", "", "budget OR"})
        EXPECT_FALSE(fts_query_is_valid(bad)) << bad;
    for (const char* ok : {"budget", "\"q3-budget\"", "subject:budget", "a* OR b", "NEAR(a b, 3)"})
        EXPECT_TRUE(fts_query_is_valid(ok)) << ok;
}

TEST_F(Archive, SearchOnADatabaseWithoutTheTableFailsNamingTheFile) {
    {
        ensure_dir(ARCHIVE);
        // The inner block closes this connection before the search opens the same file. The result
        // is a sound database that merely lacks the emails table, a different failure from the
        // unreadable file written further down.
        sql::Connection db(DB_PATH);
        db.exec("CREATE TABLE other(x)");
    }
    const QString m = failure("budget");
    // Both parts matter: the path tells the user which file is meant, and SQLite's own words tell
    // what is wrong with it.
    EXPECT_TRUE(m.contains(DB_PATH) && m.contains("no such table: emails")) << m.toStdString();
    layout.write("inbox/archive/papyra.db", "not a database at all, just some text that is long enough");
    EXPECT_TRUE(failure("budget").contains("not a database"));
}

TEST_F(Archive, ReindexOnAMissingArchiveCreatesAnEmptyIndex) {
    // A missing folder counts as an archive of zero documents. The index file is still created
    // with its table, so reading the rows afterwards gives an empty list and no error.
    EXPECT_EQ(reindex_archive(), 0);
    EXPECT_TRUE(QFileInfo(DB_PATH).isFile());
    EXPECT_TRUE(all_rows().empty());
}

TEST_F(Archive, ReindexMirrorsTheArchiveFolderInNameOrder) {
    // An earlier row that has no file any more must go.
    layout.write("inbox/outbox/stale.md", "stale\n");
    // Archiving moves the file and adds its row. Deleting the file afterwards leaves a row that
    // points at nothing, which the rebuild has to drop. This step also creates the database, so
    // the schema can be read before the rebuild.
    archive_markdown(layout.path("inbox/outbox/stale.md"));
    QFile::remove(arch("2024/03/stale.md"));

    put("2024/03/b.md", "# B\n");
    put("2024/03/a.md", "# A\n**From:** Ann\n");
    put("2024/03/B2.md", "x");
    put("2024/02/a.md", "# A of February\n");
    put("2024/10/z.md", "z");
    put("2024/1/y.md", "y");
    put("loose.md", "loose");
    put(".hidden/.x.md", "hidden");
    put("2024/03/TID_1_PULSE_x.md", "# Pulse Check-In\n");
    put(QStringLiteral("2024/03/\u00e9.md"), "e acute");
    put(QStringLiteral("2024/03/\U0001F600.md"), "astral");
    put(QStringLiteral("2024/03/\uff41.md"), "fullwidth a, after e acute, before the astral plane");
    // Passed over: other endings, case variants on Linux, a folder named *.md.
    put("2024/03/mail.eml", "x");
    put("2024/03/Notes.MD", "x");
    put("2024/03/notes.md.txt", "x");
    put("2024/03/folder.md/inner.txt", "x");

    // The clock moves on a year only after the stale row was written. Rows dated 2025 therefore
    // prove that the rebuild wrote them, while the files stay in their 2024 folders because a
    // rebuild moves nothing.
    set_clock([] {
        LocalTime t = fixed_time();
        t.year = 2025;
        return t;
    });
    const QStringList schema_before = schema();
    EXPECT_EQ(reindex_archive(), 12);
    EXPECT_EQ(schema(), schema_before);  // the table is rebuilt from the same statement
    const std::vector<Row> rows = all_rows();
    // Names sort by code point over the whole path, not by locale. B2.md and TID_1 come before
    // a.md since capitals precede small letters, and 2024/1/ comes before 2024/10/ since "/" is
    // below "0". U+FF41 comes before U+1F600, although comparing UTF-16 units would reverse them
    // because the surrogate 0xD83D is less than 0xFF41.
    EXPECT_EQ(paths(rows), (QStringList{
                               arch(".hidden/.x.md"),
                               arch("2024/02/a.md"),
                               arch("2024/03/B2.md"),
                               arch("2024/03/TID_1_PULSE_x.md"),
                               arch("2024/03/a.md"),
                               arch("2024/03/b.md"),
                               arch(QStringLiteral("2024/03/\u00e9.md")),
                               arch(QStringLiteral("2024/03/\uff41.md")),
                               arch(QStringLiteral("2024/03/\U0001F600.md")),
                               arch("2024/1/y.md"),
                               arch("2024/10/z.md"),
                               arch("loose.md"),
                           }));
    for (const Row& r : rows) {
        EXPECT_EQ(r.archived_at, "2025-03-07T14:05:09.250000");
        EXPECT_EQ(r.filename, QFileInfo(r.path).fileName());
    }
    // Rows 3 and 4 are TID_1_PULSE_x.md and a.md in the order checked above, so a name added to
    // this test that sorts before them shifts these indexes.
    EXPECT_EQ(rows[3].content_type, "pattern");
    EXPECT_EQ(rows[3].subject, "Pulse Check-In");
    EXPECT_EQ(rows[4].sender, "Ann");
    EXPECT_EQ(rows[4].content_type, "email");
    EXPECT_TRUE(QFileInfo::exists(arch("2024/03/Notes.MD")));  // nothing moves
}

TEST_F(Archive, ReindexIndexesTheFileKeptAsideBesideTheNewcomer) {
    layout.write("inbox/outbox/notes.md", "# Old\n");
    archive_markdown(layout.path("inbox/outbox/notes.md"));
    layout.write("inbox/outbox/notes.md", "# New\n");
    // The newcomer takes the plain name and the older file becomes "notes (2).md". The older
    // file's row has to follow the rename, or a search for "old" would point at the new text.
    archive_markdown(layout.path("inbox/outbox/notes.md"));
    EXPECT_EQ(all_rows().size(), 2u);  // the older file is searchable before a rebuild too
    EXPECT_EQ(search_archive("old").at(0).path, arch("2024/03/notes (2).md"));
    // The rebuild knows only the names on disk, so both files must come out under the same paths
    // that archiving recorded.
    EXPECT_EQ(reindex_archive(), 2);
    EXPECT_EQ(search_archive("old").at(0).path, arch("2024/03/notes (2).md"));
    EXPECT_EQ(search_archive("new").at(0).path, arch("2024/03/notes.md"));
}

// A document the rebuild cannot read is named and passed over; the rest of
// the archive is indexed. Without a list to name it in, the run is an error
// once the rest is done.
TEST_F(Archive, ReindexPassesOverADocumentItCannotReadAndIndexesTheRest) {
    put("2024/01/a.md", "# A\n");
    put("2024/01/b.md", "caf\xE9 in Latin-1\n");  // after a.md, before c.md
    put("2024/01/c.md", "# C\n");
    QStringList skipped;
    std::vector<std::pair<int, int>> steps;
    // The return value counts documents indexed, while progress counts documents handled. The
    // unreadable b.md therefore still produces the step {2, 3}, and the last step reaches the
    // total although only two rows were written.
    EXPECT_EQ(reindex_archive(skipped, [&](int done, int total) { steps.emplace_back(done, total); }), 2);
    EXPECT_EQ(skipped, QStringList{arch("2024/01/b.md") + ": not valid UTF-8 text"});
    EXPECT_EQ(paths(all_rows()), (QStringList{arch("2024/01/a.md"), arch("2024/01/c.md")}));
    EXPECT_EQ(steps, (std::vector<std::pair<int, int>>{{1, 3}, {2, 3}, {3, 3}}));
    // A sound index is never put aside for a fault of a document.
    EXPECT_EQ(QDir(ARCHIVE).entryList({"papyra.db.*"}), QStringList());

    // With a.md gone, the right table differs from the one the first run left. That shows the
    // second run finished and kept its work even though it ended by throwing.
    QFile::remove(arch("2024/01/a.md"));
    try {
        reindex_archive();
        FAIL() << "a non-UTF-8 file was indexed";
    } catch (const Error& e) {
        EXPECT_EQ(QString(e.what()), arch("2024/01/b.md") + ": not valid UTF-8 text");
    }
    EXPECT_EQ(paths(all_rows()), QStringList{arch("2024/01/c.md")});
}

// Permission bits do not stop root, so the case cannot be made there.
TEST_F(Archive, ReindexPassesOverADocumentWithoutReadPermission) {
    if (::geteuid() == 0) GTEST_SKIP() << "running as root, which reads a file without read permission";
    put("2024/01/a.md", "# A\n");
    const QString locked = put("2024/01/b.md", "# B\n");
    QFile::setPermissions(locked, QFileDevice::Permissions());
    // Checks the setup itself: on a file system that ignores permission bits, the document would
    // be indexed and the expectations below would fail for the wrong reason.
    ASSERT_FALSE(QFileInfo(locked).isReadable());
    QStringList skipped;
    EXPECT_EQ(reindex_archive(skipped), 1);
    EXPECT_EQ(skipped,
              QStringList{locked + ": cannot read: " + QString::fromLocal8Bit(std::strerror(EACCES))});
    EXPECT_EQ(paths(all_rows()), QStringList{arch("2024/01/a.md")});
}

TEST_F(Archive, BackfillWithNothingToDoCreatesNothing) {
    EXPECT_EQ(backfill_outbox(), 0);
    EXPECT_FALSE(QFileInfo::exists(INBOX));
    // First the outbox is missing, then it exists with nothing but an attachment. In both cases
    // the answer is zero, and the archive folder is not created before there is something to file.
    ensure_dir(OUTBOX);
    layout.write("inbox/outbox/report.pdf", "pdf");
    EXPECT_EQ(backfill_outbox(), 0);
    EXPECT_FALSE(QFileInfo::exists(ARCHIVE));
}

TEST_F(Archive, BackfillArchivesOutboxMarkdownAndLeavesTheInboxAlone) {
    layout.write("inbox/outbox/TID_20240307_000042_EMAIL_b.md", "# B\n**From:** Bob\n");
    layout.write("inbox/outbox/a.md", "# A\n");
    layout.write("inbox/outbox/NOTES.MD", "upper case ending");
    layout.write("inbox/outbox/report.pdf", "attachment");
    layout.write("inbox/outbox/sub/deep.md", "not direct");
    layout.write("inbox/outbox/folder.md/x", "a folder named like a document");
    layout.write("inbox/waiting.eml", "Subject: x\n\nbody\n");
    layout.write("inbox/Upper.EML", "Subject: y\n\nbody\n");
    layout.write("inbox/outlook.msg", "an Outlook file is filed as an .eml is");

    // Only a.md and the TID document qualify: regular files directly in the outbox with a
    // lower-case .md ending. The attachment, the upper-case ending, the nested file and the folder
    // named like a document all have to stay where they are.
    EXPECT_EQ(backfill_outbox(), 2);
    const std::vector<Row> rows = all_rows();
    EXPECT_EQ(paths(rows),
              (QStringList{arch("2024/03/TID_20240307_000042_EMAIL_b.md"), arch("2024/03/a.md")}));
    EXPECT_EQ(rows[0].sender, "Bob");
    EXPECT_EQ(rows[0].content_type, "email");  // a converted message
    EXPECT_EQ(layout.files_under("inbox/outbox"),
              (QStringList{"inbox/outbox/NOTES.MD", "inbox/outbox/folder.md/x", "inbox/outbox/report.pdf",
                           "inbox/outbox/sub/deep.md"}));
    // Messages are converted (convert_inbox) before this step, never filed
    // without a document by it.
    EXPECT_TRUE(QFileInfo::exists(layout.path("inbox/waiting.eml")));
    EXPECT_TRUE(QFileInfo::exists(layout.path("inbox/outlook.msg")));
    EXPECT_TRUE(QFileInfo::exists(layout.path("inbox/Upper.EML")));
    EXPECT_FALSE(QFileInfo::exists(arch("2024/03/waiting.eml")));
}

// What the backfill cannot take (not UTF-8, a link) stays in the outbox,
// named; the rest is filed. A later run meets the same files and does no harm.
TEST_F(Archive, BackfillPassesOverWhatItCannotTakeAndFilesTheRest) {
    layout.write("inbox/outbox/a.md", "# A\n");
    // The bytes 0xFF and 0xFE never occur in valid UTF-8, so this file is refused however the rest
    // of it reads.
    layout.write("inbox/outbox/b.md", "\xFF\xFE not UTF-8");
    layout.write("inbox/outbox/c.md", "# C\n");
    // The link's target lies outside the inbox. Following the link would bring the text of a file
    // nobody put in the outbox into the archive and its index, so the link is reported and left in
    // place.
    const QString secret = layout.write("private/secret.md", "# Secret\n");
    ASSERT_EQ(::symlink(QFile::encodeName(secret).constData(),
                        QFile::encodeName(layout.path("inbox/outbox/d.md")).constData()),
              0);
    layout.write("inbox/waiting.eml", "Subject: x\n\nbody\n");
    const QStringList want_skipped = {layout.path("inbox/outbox/b.md") + ": not valid UTF-8 text",
                                      layout.path("inbox/outbox/d.md") + ": is a symbolic link, not a file"};

    QStringList skipped;
    std::vector<std::pair<int, int>> steps;
    // Four candidates are handled and two are filed. Progress still runs to {4, 4} because a
    // document passed over counts as a step too.
    EXPECT_EQ(backfill_outbox(skipped, [&](int done, int total) { steps.emplace_back(done, total); }), 2);
    EXPECT_EQ(skipped, want_skipped);
    EXPECT_EQ(steps, (std::vector<std::pair<int, int>>{{1, 4}, {2, 4}, {3, 4}, {4, 4}}));
    EXPECT_EQ(paths(all_rows()), (QStringList{arch("2024/03/a.md"), arch("2024/03/c.md")}));
    const QStringList left = {"inbox/archive/2024/03/a.md", "inbox/archive/2024/03/c.md",
                              "inbox/archive/papyra.db",    "inbox/outbox/b.md",
                              "inbox/outbox/d.md",          "inbox/waiting.eml"};
    EXPECT_EQ(layout.files_under("inbox"), left);

    // The overload without a list has nowhere to name the files, so it throws with one line for
    // each. By now a.md and c.md are filed, which leaves the same two files as before and must add
    // no row and move nothing.
    try {
        backfill_outbox();
        FAIL() << "passed over files without saying so";
    } catch (const Error& e) {
        EXPECT_EQ(QString(e.what()), want_skipped.join('\n'));
    }
    EXPECT_EQ(layout.files_under("inbox"), left);
    EXPECT_EQ(all_rows().size(), 2u);
}

// A backfill killed part-way: every document is either still in the outbox
// or filed, and a rebuild indexes every one of them. Nothing is lost.
TEST_F(Archive, BackfillKilledPartWayLosesNothing) {
    constexpr int total = 1200;
    for (int i = 0; i < total; ++i)
        layout.write(QString::asprintf("inbox/outbox/doc%04d.md", i),
                     QByteArray("# Doc ") + QByteArray::number(i) + "\n");
    // The child shares the files on disk but not the parent's memory, so the parent can judge the
    // result purely from what is left in the folders and the database.
    const pid_t pid = ::fork();
    ASSERT_GE(pid, 0);
    if (pid == 0) {
        QStringList skipped;
        // Killed in the middle of a batch, well after the first commit.
        backfill_outbox(skipped, [](int done, int) {
            // SIGKILL cannot be caught, so no destructor, rollback or flush runs in the child.
            // What remains is what an abrupt end of the process leaves on disk.
            if (done == 700) ::kill(::getpid(), SIGKILL);
        });
        ::_exit(0);
    }
    int status = 0;
    ASSERT_EQ(::waitpid(pid, &status, 0), pid);
    // Proves the child was killed at the intended step. Had the backfill finished, the child would
    // have reached _exit(0) and the checks below would say nothing about an interruption.
    ASSERT_TRUE(WIFSIGNALED(status));
    const int waiting = int(everything_in(OUTBOX).size());
    const int filed = int(everything_in(arch("2024/03")).size());
    // The sum rules out both losses and copies: a document in neither folder would make it too
    // small, and one in both would make it too large.
    EXPECT_EQ(waiting + filed, total);
    // When step 700 is reported, the 699 documents before it must already be moved. The bound
    // leaves the 700th open.
    EXPECT_GE(filed, 699);
    const std::vector<Row> rows = all_rows();
    EXPECT_GT(rows.size(), 0u);  // earlier batches were committed
    // Rows may lag behind files, since documents moved in the batch that was never committed have
    // no row yet. The reverse must not happen: each committed row needs its file in the archive,
    // as the next check confirms.
    EXPECT_LE(int(rows.size()), filed);
    for (const Row& r : rows) EXPECT_TRUE(QFileInfo::exists(r.path)) << r.path.toStdString();
    // The rebuild indexes the filed ones and those still in the outbox.
    EXPECT_EQ(reindex_archive(), total);
    QStringList skipped;
    // The rebuild already gave the waiting documents rows under their outbox paths. Filing them
    // now has to replace those rows and not add to them, so the table stays at the total.
    EXPECT_EQ(backfill_outbox(skipped), waiting);
    EXPECT_EQ(all_rows().size(), size_t(total));
}

TEST_F(Archive, NamesThatAreNotUtf8AreFiledAndIndexedUnderTheirBytes) {
    ensure_dir(OUTBOX);
    for (const char* name : {"/n\xff.md", "/n\xfe.md"}) {
        // The file is created through the system call with raw bytes, because these names are not
        // valid UTF-8 and a path passed as ordinary text could not be relied on to keep the bytes.
        const QByteArray raw = QFile::encodeName(OUTBOX) + name;
        const int fd = ::open(raw.constData(), O_WRONLY | O_CREAT | O_EXCL, 0644);
        ASSERT_GE(fd, 0);
        // The hex form of the name goes into the heading, so each text is tied to its own file and
        // a mix-up between the two rows would be noticed.
        const QByteArray text = "# Odd name " + QByteArray(name).toHex() + "\n";
        ASSERT_EQ(::write(fd, text.constData(), size_t(text.size())), text.size());
        ::close(fd);
    }
    const QStringList stored = {name_from_bytes(QFile::encodeName(ARCHIVE) + "/2024/03/n\xfe.md"),
                                name_from_bytes(QFile::encodeName(ARCHIVE) + "/2024/03/n\xff.md")};
    const auto check = [&](const char* when) {
        SCOPED_TRACE(when);
        std::vector<SearchRow> rows = search_archive("odd", 20, true);
        ASSERT_EQ(rows.size(), 2u);
        // The two texts match alike, so their rank order is not relied on. Sorting by stored path
        // lines the rows up with the list above, where 0xFE comes before 0xFF.
        std::sort(rows.begin(), rows.end(),
                  [](const SearchRow& a, const SearchRow& b) { return a.stored_path < b.stored_path; });
        for (int i = 0; i < 2; ++i) {
            const SearchRow& r = rows[size_t(i)];
            EXPECT_EQ(r.stored_path, stored[i]);
            // What is shown has no lone surrogates, which some readers of
            // the values (JSON clients) reject.
            EXPECT_EQ(r.path, arch(QStringLiteral("2024/03/n\uFFFD.md")));
            // Both files are shown under the same name once the bad byte is replaced, so path and
            // filename cannot tell them apart. Only stored_path identifies the file.
            EXPECT_EQ(r.filename, QStringLiteral("n\uFFFD.md"));
            // The stored path opens the very file the row was made from.
            EXPECT_EQ(read_bytes(r.stored_path), ("# " + r.subject + "\n").toUtf8());
        }
    };
    EXPECT_EQ(backfill_outbox(), 2);
    check("backfill");
    EXPECT_EQ(reindex_archive(), 2);
    check("reindex");
}

// The rebuild repairs an index SQLite cannot read: the damaged file is kept aside under a name nothing occupies, and the new index
// mirrors the archive folder.
TEST_F(Archive, ReindexPutsAnUnreadableIndexAsideAndBuildsANewOne) {
    struct Case {
        const char* name;
        // Runs after a sound index has been built and the taken names have been written, so it can
        // overwrite part of a real database as well as replace the file outright.
        std::function<void()> damage;
        QStringList taken;  // names that exist beforehand and must stay as they are
        QString aside;
    };
    const QString stamp = "papyra.db.corrupt-20240307-140509";
    // ReadWrite does not truncate, so bytes outside the written range survive. The second case
    // depends on this: the first 4096 bytes keep the valid header, and the damage shows only when
    // later pages are read.
    const auto overwrite = [](qint64 at, const QByteArray& bytes) {
        QFile f(DB_PATH);
        ASSERT_TRUE(f.open(QIODevice::ReadWrite));
        ASSERT_TRUE(f.seek(at));
        f.write(bytes);
    };
    // In the last case the plain stamp is taken, and so is the journal name belonging to "-2".
    // SQLite would treat that file as the journal of a database called "-2", so the whole
    // candidate is passed over and "-3" is used.
    const Case cases[] = {
        {"random bytes",
         [&] { layout.write("inbox/archive/papyra.db", QByteArray(8192, '\x9c')); },
         {},
         stamp},
        {"malformed pages behind a sound header",
         [&] { overwrite(4096, QByteArray(QFileInfo(DB_PATH).size() - 4096, '\xff')); },
         {},
         stamp},
        {"the first free name is taken",
         [&] { layout.write("inbox/archive/papyra.db", "SQLite format 2\nnot this one"); },
         {stamp, stamp + "-2-journal"},
         stamp + "-3"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // Clears the index and any file put aside with it, so each case starts from a database
        // built anew and its expected name does not depend on the case before.
        for (const QString& f : QDir(ARCHIVE).entryList({"papyra.db*"}, QDir::Files))
            QFile::remove(ARCHIVE + "/" + f);
        put("2024/01/a.md", "# A\n");
        put("2024/02/b.md", "# B\n");
        ASSERT_EQ(reindex_archive(), 2);
        for (const QString& name : c.taken) put(name, "kept: " + name.toUtf8());
        c.damage();
        // Taken after the damage and before the rebuild, as the reference showing that the file
        // put aside is the damaged one, byte for byte and not partly repaired.
        const QByteArray damaged = layout.read(DB_PATH);

        EXPECT_EQ(reindex_archive(), 2);
        EXPECT_EQ(layout.read(arch(c.aside)), damaged);
        for (const QString& name : c.taken) EXPECT_EQ(layout.read(arch(name)), "kept: " + name.toUtf8());
        EXPECT_EQ(paths(all_rows()), (QStringList{arch("2024/01/a.md"), arch("2024/02/b.md")}));
        EXPECT_EQ(search_archive("B").size(), 1u);
        for (const QString& f : QDir(ARCHIVE).entryList({"papyra.db.*"}, QDir::Files))
            QFile::remove(ARCHIVE + "/" + f);
    }
}

// Search and backfill do not repair, but say what does; nothing moves.
TEST_F(Archive, SearchAndBackfillOnAnUnreadableIndexPointToTheRebuild) {
    layout.write("inbox/archive/papyra.db", QByteArray(4096, 'x'));
    const QString md = layout.write("inbox/outbox/a.md", "# A\n");
    EXPECT_EQ(failure("budget"), DB_PATH + ": file is not a database (\"papyra reindex\" repairs the index)");
    try {
        backfill_outbox();
        ADD_FAILURE() << "backfill archived into a damaged index";
    } catch (const Error& e) {
        EXPECT_TRUE(QString(e.what()).contains("\"papyra reindex\" repairs the index")) << e.what();
    }
    // The failure has to come before the document is moved; otherwise it would sit in the archive
    // without a row while the outbox looked done.
    EXPECT_TRUE(QFileInfo::exists(md));
    EXPECT_EQ(layout.read(DB_PATH), QByteArray(4096, 'x'));
}

TEST(QueryLimits, TermsAndCharactersAreCountedAsTheIndexSeesThem) {
    // Builds w0, w1 and so on, each a single term, so n is also the expected count whichever joint
    // is used, as long as the joint adds no terms of its own.
    const auto words = [](int n, const QString& joint = " ") {
        QStringList w;
        for (int i = 0; i < n; ++i) w << "w" + QString::number(i);
        return w.join(joint);
    };
    struct Case {
        const char* name;
        QString query;
        int terms;
        // Empty means the query is within both limits.
        QString problem;
    };
    // Terms are runs of letters and digits. In the NEAR case they are q3, budget, a, b and the
    // distance 3, which makes five, while NEAR itself is not counted. The last case has 1000
    // characters but 2000 UTF-16 units, so a check on QString::size() would wrongly refuse it.
    const Case cases[] = {
        {"plain words", "budget q3 report", 3, ""},
        {"operators are no terms", words(64, " OR "), 64, ""},
        {"one term too many", words(65), 65, "query too long: 65 terms; a search takes at most 64"},
        {"a hyphenated word is two terms", "\"q3-budget\" NEAR(a b, 3)", 5, ""},
        {"a phrase counts its words", "\"" + words(65) + "\"", 65,
         "query too long: 65 terms; a search takes at most 64"},
        {"letters beyond ASCII", QStringLiteral("Ünïcödé 東京 \U0001D400x"), 3, ""},
        {"exactly the character limit", QString(1000, u'a'), 1, ""},
        {"one character more", QString(1001, u'a'), 1,
         "query too long: 1001 characters; a search takes at most 1000"},
        {"characters, not UTF-16 units", QStringLiteral("\U0001D400").repeated(1000), 1, ""},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(query_terms(c.query), c.terms) << c.name;
        EXPECT_EQ(query_size_problem(c.query), c.problem) << c.name;
    }
}

// The limit holds before FTS5 reads anything: with or without an index, and
// for a query that FTS5 would reject on its own.
TEST_F(Archive, SearchRefusesAnOversizedQueryBeforeFts5ReadsIt) {
    // Only 160 characters long, so the term limit alone can refuse it. The bare hyphens are bad
    // syntax as well, and getting the size message shows that this check comes before the retry
    // with quoted words.
    const QString many = QString("a-b ").repeated(40);  // 80 terms, each pair bad syntax
    EXPECT_EQ(failure(many), "query too long: 80 terms; a search takes at most 64");
    EXPECT_FALSE(QFileInfo::exists(ARCHIVE));
    put("2024/01/a.md", "# A\n");
    reindex_archive();
    EXPECT_EQ(failure(many), "query too long: 80 terms; a search takes at most 64");
    // A single term of 1200 letters, so here the character limit alone applies.
    EXPECT_EQ(failure(QString(1200, u'x')), "query too long: 1200 characters; a search takes at most 1000");
}
