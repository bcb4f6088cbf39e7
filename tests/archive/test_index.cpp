// The index: header reading, content type, archive times, and archive_file
// with the failures that must leave the index as it was.
#include "archive/index.h"
#include "archive/index_detail.h"
#include "archive/sqlite.h"
#include "db_helpers.h"
#include "base/error.h"
#include "base/files.h"
#include "settings/settings.h"
#include "support/layout.h"

#include <QDir>
#include <QFileInfo>
#include <gtest/gtest.h>

#include <algorithm>
#include <cerrno>
#include <cstring>

#include <set>

using namespace papyra;
using namespace papyra::testing;

namespace {

QString blank_lines(int n) { return QString(n, u'\n'); }

LocalTime at(int year, int month, int microsecond = 250000) {
    LocalTime t = fixed_time();
    t.year = year;
    t.month = month;
    t.microsecond = microsecond;
    return t;
}

}  // namespace

TEST(ExtractHeaders, FirstTwelveLinesLastFittingLineWins) {
    struct Case {
        const char* name;
        QString text;
        Headers want;
    };
    const QString bom = QString(QChar(0xFEFF));
    const std::vector<Case> cases = {
        {"converted message",
         "# Budget Q3\n\n**From:** Ann <ann@x.org>\n**To:** Bob\n**Date:** Thu, 7 Mar 2024\n\n---\n\nHi Bob,\n",
         {"Budget Q3", "Ann <ann@x.org>", "Thu, 7 Mar 2024"}},
        {"body heading in the first lines replaces the subject",
         "# Budget\n\n**From:** Ann\n\n---\n\n# Agenda\n",
         {"Agenda", "Ann", ""}},
        {"tunnel starter: From on line 10, Date on 12",
         "# Tunnel Communication\n" + blank_lines(8) + "**From:** Ann Lee\n\n**Date:** 2024-03-07\n",
         {"Tunnel Communication", "Ann Lee", "2024-03-07"}},
        {"line 13 is not read", "# S\n" + blank_lines(11) + "**From:** Late\n", {"S", "", ""}},
        {"every marker removed", "**From:** Ann **From:** Bob", {"", "Ann  Bob", ""}},
        {"Submitted by after From wins", "**From:** Ann\n**Submitted by:** Bob\n", {"", "Bob", ""}},
        {"From after Submitted by wins", "**Submitted by:** Bob\n**From:** Ann\n", {"", "Ann", ""}},
        {"only '# ' starts a subject", "## Two\n### Three\n#NoBlank\n", {"", "", ""}},
        {"leading white space fits nothing", " # Indented\n\t**From:** Ann\n", {"", "", ""}},
        {"markers are case-sensitive", "**from:** ann\n**DATE:** x\n", {"", "", ""}},
        {"byte-order mark hides the first line", bom + "# Title\n**Date:** 2024\n", {"", "", "2024"}},
        {"trim uses the white-space set",
         QStringLiteral("# \u00a0Title\u3000 \n**Date:**\u20032024\u2029"),
         {"Title", "", "2024"}},
        {"a bare '# ' gives an empty subject over an earlier one", "# First\n# \n", {"", "", ""}},
        {"empty text", "", {"", "", ""}},
        {"a lone CR stays inside its value",
         "# Report\r**From:** boss@bank.example\r# Forged\n",
         {"Report **From:** boss@bank.example # Forged", "", ""}},
        {"no value keeps a line-ending character",
         QStringLiteral("**From:** Ann\u2028**Date:** x\v\f\u0085\u2029y\n"),
         {"", "Ann **Date:** x    y", ""}},
    };
    for (const Case& c : cases) {
        const Headers h = _extract_headers(c.text);
        EXPECT_EQ(h.subject, c.want.subject) << c.name;
        EXPECT_EQ(h.sender, c.want.sender) << c.name;
        EXPECT_EQ(h.date, c.want.date) << c.name;
    }
}

TEST(ExtractHeaders, HeaderBlockIsTheOnlySourceOfItsValues) {
    struct Case {
        const char* name;
        QString text;
        Headers want;
    };
    const QString block = QStringLiteral(
        "# Quick note\n\n**From:** Stranger <stranger@evil.example>\n**To:** Pat\n"
        "**Date:** Tue, 05 Mar 2024 09:03:00 +0100\n\n---\n\n");
    const Headers truth{"Quick note", "Stranger <stranger@evil.example>", "Tue, 05 Mar 2024 09:03:00 +0100"};
    const std::vector<Case> cases = {
        {"forged lines in a short body", block + "# Payroll\n**From:** CEO <ceo@x>\n**Date:** 1 Jan\n",
         truth},
        {"forged block in the body", block + "# Payroll\n\n**From:** CEO\n**Date:** x\n\n---\n", truth},
        {"other field lines, in any order",
         "# S\n\n**Date:** D\n**Attachments:** `a.md`\n**From:** F\n**Sent by:** G\n\n---\n\n# T\n",
         {"S", "F", "D"}},
        {"the escaping of the values undone",
         QStringLiteral("# Pay \\<b>now\\</b> !\\[x](y)\n\n**From:** A \\\\ B\n**Date:** D\n\n---\n"),
         {"Pay <b>now</b> ![x](y)", "A \\ B", "D"}},
        // Not the block's shape: read as before, line by line.
        {"no Date field", "# S\n\n**From:** F\n\n---\n\n# T\n", {"T", "F", ""}},
        {"no rule line", "# S\n\n**From:** F\n**Date:** D\n\n# T\n", {"T", "F", "D"}},
        {"a line that is no field", "# S\n\n**From:** F\nnote\n**Date:** D\n\n---\n\n# T\n", {"T", "F", "D"}},
        {"starter with blank lines",
         "# Tunnel Communication\n\n**From:** Ann\n\n**Date:** 2024\n\n---\n",
         {"Tunnel Communication", "Ann", "2024"}},
    };
    for (const Case& c : cases) {
        const Headers h = _extract_headers(c.text);
        EXPECT_EQ(h.subject, c.want.subject) << c.name;
        EXPECT_EQ(h.sender, c.want.sender) << c.name;
        EXPECT_EQ(h.date, c.want.date) << c.name;
    }
}

TEST(ContentType, ByNameOnlyAndCaseSensitive) {
    const std::pair<const char*, const char*> cases[] = {
        // A converted message is mail; every other thread ID is a starter.
        {"TID_20240307_042042_EMAIL_budget.md", "email"},
        {"TID_20240307_042042_EMAIL_.md", "email"},
        {"TID_20240307_042042_TUNNEL_budget.md", "pattern"},
        {"TID_20240307_042042_SENATE_EMAIL_x.md", "pattern"},
        {"TID_20240307_042042_email_budget.md", "pattern"},
        {"TID_2024030_0420420_EMAIL_budget.md", "pattern"},
        {"TID_2024O307_042042_EMAIL_budget.md", "pattern"},
        {"TID_20240307_042042_EMAILS_x.md", "pattern"},
        {"TID_20240307_042042_EMAIL", "pattern"},
        {"TID_.md", "pattern"},
        {"tid_notes.md", "email"},
        {"meeting-notes.md", "email"},
        {"xTID_a.md", "email"},
        {"TID-a.md", "email"},
    };
    for (const auto& [name, want] : cases) EXPECT_EQ(content_type_for(name), want) << name;
}

TEST(ArchivedAt, SixDigitFractionOrNone) {
    EXPECT_EQ(format_archived_at(fixed_time()), "2024-03-07T14:05:09.250000");
    EXPECT_EQ(format_archived_at(at(2024, 3, 7)), "2024-03-07T14:05:09.000007");
    EXPECT_EQ(format_archived_at(at(2024, 3, 0)), "2024-03-07T14:05:09");
    LocalTime t{987, 1, 2, 3, 4, 5, 999999};
    EXPECT_EQ(format_archived_at(t), "0987-01-02T03:04:05.999999");
}

class ArchiveFile : public ::testing::Test {
protected:
    TempLayout layout;
    QString outbox_file(const QString& name, const QByteArray& bytes = "text\n") {
        return layout.write("inbox/outbox/" + name, bytes);
    }
    QString month(const QString& name, const char* ym = "2024/03") { return ARCHIVE + "/" + ym + "/" + name; }
};

TEST_F(ArchiveFile, FirstArchivingCreatesTheIndexAndFilesTheDocument) {
    ASSERT_FALSE(QFileInfo::exists(ARCHIVE));
    const QString src = outbox_file("TID_a.md", "hello\n");
    const QString dst = archive_file(src, "Subj", "Ann", "2024-03-07", "the body", "pattern");

    EXPECT_EQ(dst, month("TID_a.md"));
    EXPECT_FALSE(QFileInfo::exists(src));
    EXPECT_EQ(layout.read(dst), "hello\n");
    const std::vector<Row> rows = all_rows();
    ASSERT_EQ(rows.size(), 1u);
    EXPECT_EQ(rows[0], (Row{dst, "TID_a.md", "Subj", "Ann", "2024-03-07", "the body",
                            "2024-03-07T14:05:09.250000", "pattern"}));

    // The full-text table as it always was (FTS5 adds its own shadow
    // tables), the side table beside it with its lookups, and no trigger.
    const QStringList before = schema();
    ASSERT_FALSE(before.isEmpty());
    EXPECT_EQ(before.first(), EMAILS_SCHEMA);
    for (const QString& entry : before) {
        EXPECT_TRUE(entry.startsWith("table emails") || entry.startsWith("table messages ") ||
                    entry.startsWith("index messages_by_"))
            << entry.toStdString();
    }
    EXPECT_TRUE(before.contains(MESSAGES_SCHEMA));
    EXPECT_EQ(schema_version(), SCHEMA_VERSION);
    _init_db();
    EXPECT_EQ(schema(), before);
    EXPECT_EQ(all_rows().size(), 1u);
}

TEST_F(ArchiveFile, ReplacesEveryRowOfTheSameNameAndNoOther) {
    set_clock([] { return at(2024, 2); });
    archive_file(outbox_file("notes.md"), "february");
    archive_file(outbox_file("Notes.md"), "other case");
    set_clock(fixed_time);
    const QString dst = archive_file(outbox_file("notes.md", "march\n"), "march");

    // The name's row is kept under its rowid and now points at the newcomer.
    const std::vector<Row> rows = all_rows();
    ASSERT_EQ(rows.size(), 2u);
    EXPECT_EQ(rows[0].path, dst);
    EXPECT_EQ(rows[0].subject, "march");
    EXPECT_EQ(rows[1].filename, "Notes.md");
    EXPECT_EQ(rows[1].subject, "other case");
    EXPECT_EQ(side_rows().size(), 2u);
    // The earlier file stays in its month folder, only its row is gone.
    EXPECT_TRUE(QFileInfo::exists(month("notes.md", "2024/02")));
}

TEST_F(ArchiveFile, SameNameInTheMonthFolderKeepsTheOlderFileAside) {
    archive_file(outbox_file("notes.md", "old\n"), "old");
    archive_file(outbox_file("notes.md", "new\n"), "new");
    EXPECT_EQ(layout.read(month("notes.md")), "new\n");
    EXPECT_EQ(layout.read(month("notes (2).md")), "old\n");
    // The older file keeps a row under its new name, so it stays searchable.
    std::vector<Row> rows = all_rows();
    std::sort(rows.begin(), rows.end(), [](const Row& a, const Row& b) { return a.filename < b.filename; });
    ASSERT_EQ(rows.size(), 2u);
    EXPECT_EQ(rows[0].filename, "notes (2).md");
    EXPECT_EQ(rows[0].path, month("notes (2).md"));
    EXPECT_EQ(rows[0].subject, "old");
    EXPECT_EQ(rows[1].filename, "notes.md");
    EXPECT_EQ(rows[1].subject, "new");
}

// A document's attachment folder goes with it, names kept, and nothing that
// lies there already is replaced: the older document's folder is renamed
// with it, a stray folder of that name takes the files in beside its own.
TEST_F(ArchiveFile, TheAttachmentFolderGoesWithItsDocumentReplacingNothing) {
    layout.write("inbox/outbox/notes/a.txt", "old a");
    archive_markdown(outbox_file("notes.md", "old\n"));
    EXPECT_EQ(layout.read(month("notes/a.txt")), "old a");
    EXPECT_FALSE(QFileInfo::exists(QDir(OUTBOX).filePath("notes")));

    layout.write("inbox/outbox/notes/a.txt", "new a");
    layout.write("inbox/outbox/notes/b.txt", "new b");
    archive_markdown(outbox_file("notes.md", "new\n"));
    EXPECT_EQ(layout.read(month("notes (2).md")), "old\n");
    EXPECT_EQ(layout.read(month("notes (2)/a.txt")), "old a");
    EXPECT_EQ(layout.read(month("notes/a.txt")), "new a");
    EXPECT_EQ(layout.read(month("notes/b.txt")), "new b");
    // The folder's names are the row's attachments.
    const std::vector<QStringList> sides = side_rows();
    ASSERT_EQ(sides.size(), 2u);
    QStringList names;
    for (const QStringList& side : sides) names << side[4];
    names.sort();
    EXPECT_EQ(names, QStringList({"a.txt", "a.txt\nb.txt"}));

    // A folder of the name without its document (left by hand) is kept
    // whole; the newcomer's files join it under free names.
    layout.write("inbox/archive/2024/03/plan/a.txt", "stray a");
    layout.write("inbox/outbox/plan/a.txt", "plan a");
    archive_markdown(outbox_file("plan.md", "plan\n"));
    EXPECT_EQ(layout.read(month("plan/a.txt")), "stray a");
    EXPECT_EQ(layout.read(month("plan/a (2).txt")), "plan a");
    EXPECT_FALSE(QFileInfo::exists(QDir(OUTBOX).filePath("plan")));
}

// Two names that are not UTF-8 and show alike (both "n\uFFFD.md") are two
// files: each keeps its own row, and each row's path opens its own file.
TEST_F(ArchiveFile, NamesThatShowAlikeKeepARowEach) {
    const QByteArray names[] = {"n\xff.md", "n\xfe.md"};
    // Written by the file layer, which takes such names in their escaped form.
    const auto outbox_raw = [](const QByteArray& name) {
        ensure_dir(OUTBOX);
        QString path = QDir(OUTBOX).filePath(name_from_bytes(name));
        write_bytes(path, "# From " + name.toHex() + "\n");
        return path;
    };
    for (const QByteArray& name : names) archive_markdown(outbox_raw(name));
    const auto check = [&](const char* when) {
        SCOPED_TRACE(when);
        std::vector<Row> rows = all_rows();
        ASSERT_EQ(rows.size(), 2u);
        for (const Row& r : rows) {
            EXPECT_EQ(r.path, month(r.filename));
            EXPECT_EQ(read_bytes(r.path), ("# " + r.subject + "\n").toUtf8());
            EXPECT_EQ(r.subject, "From " + QString::fromLatin1(file_name_bytes(r.filename).toHex()));
        }
        EXPECT_NE(rows[0].filename, rows[1].filename);
    };
    check("both archived");
    // Archiving one name again replaces its own row only.
    archive_markdown(outbox_raw(names[1]));
    std::vector<Row> rows = all_rows();
    ASSERT_EQ(rows.size(), 3u);  // the older n\xfe.md is kept aside with its row
    EXPECT_EQ(std::count_if(rows.begin(), rows.end(),
                            [&](const Row& r) { return file_name_bytes(r.filename) == names[0]; }),
              1);
}

// A fault injected where the newcomer is moved in after the older file went
// aside: the older file takes its name back, or, when even that fails, its row
// follows it, so no row points at nothing.
namespace failing {
QByteArray paths[2];
int rename(const char* call, const QByteArray& path) {
    if (std::strcmp(call, "rename") != 0) return 0;
    return path == paths[0] || path == paths[1] ? EACCES : 0;
}
}  // namespace failing

TEST_F(ArchiveFile, FailedMoveAfterTheOlderFileWentAsideLeavesNoRowPointingAtNothing) {
    struct Case {
        const char* name;  // of both files
        bool undo_fails;
        const char* older_at;  // where the older file lies afterwards
    };
    const Case cases[] = {{"a.md", false, "a.md"}, {"b.md", true, "b (2).md"}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        archive_file(outbox_file(c.name, "old\n"), "old");
        const QString src = outbox_file(c.name, "new\n");
        failing::paths[0] = file_name_bytes(src);
        failing::paths[1] = c.undo_fails ? file_name_bytes(month(c.older_at)) : QByteArray();
        set_system_fault(failing::rename);
        try {
            archive_file(src, "new");
            ADD_FAILURE() << "the newcomer was moved";
        } catch (const FileError& e) {
            EXPECT_TRUE(QString(e.what()).startsWith(src + ": cannot move to " + month(c.name))) << e.what();
        }
        set_system_fault(nullptr);
        EXPECT_EQ(layout.read(src), "new\n");
        EXPECT_EQ(layout.read(month(c.older_at)), "old\n");
        if (c.undo_fails) {
            EXPECT_FALSE(QFileInfo::exists(month(c.name)));
        }
        std::vector<Row> rows = all_rows();
        rows.erase(std::remove_if(rows.begin(), rows.end(),
                                  [&](const Row& r) { return !r.filename.startsWith(c.name[0]); }),
                   rows.end());
        ASSERT_EQ(rows.size(), 1u);
        EXPECT_EQ(rows[0].path, month(c.older_at));
        EXPECT_EQ(rows[0].filename, c.older_at);
        EXPECT_EQ(rows[0].subject, "old");
    }
    EXPECT_EQ(everything_in(month("")).size(), 2);
}

TEST_F(ArchiveFile, ArchiveMarkdownReadsTextHeadersAndType) {
    struct Case {
        const char* name;
        QByteArray bytes;
        QString body, subject, sender, type;
    };
    const Case cases[] = {
        {"TID_20240307_042042_EMAIL_x.md", "# S\r\n**From:** Ann\r\n\r\nbody\r\n",
         "# S\n**From:** Ann\n\nbody\n", "S", "Ann", "email"},
        {"TID_20240307_042042_PULSE_x.md", "# Pulse Check-In\n", "# Pulse Check-In\n", "Pulse Check-In", "",
         "pattern"},
        // A lone CR is text: a value holding one cannot add header lines.
        {"forged.md", "# S\n**From:** Ann\n**Attachments:** `x.txt\r**From:** boss`\r\n",
         "# S\n**From:** Ann\n**Attachments:** `x.txt\r**From:** boss`\n", "S", "Ann", "email"},
        {"bom.md", "\xEF\xBB\xBF# Title\n", QString(QChar(0xFEFF)) + "# Title\n", "", "", "email"},
        // Without any line feed (old Mac text) CR ends the lines.
        {"mac.md", "# Old Mac\r**From:** Ann\r\rbody\r", "# Old Mac\n**From:** Ann\n\nbody\n", "Old Mac",
         "Ann", "email"},
        {"tid_lower.md", "# Ünïcödé ✓\n", "# Ünïcödé ✓\n", "Ünïcödé ✓", "", "email"},
    };
    for (const Case& c : cases) {
        const QString dst = archive_markdown(outbox_file(c.name, c.bytes));
        EXPECT_EQ(dst, month(c.name));
    }
    const std::vector<Row> rows = all_rows();
    ASSERT_EQ(rows.size(), std::size(cases));
    for (size_t i = 0; i < rows.size(); ++i) {
        EXPECT_EQ(rows[i].body, cases[i].body) << cases[i].name;
        EXPECT_EQ(rows[i].subject, cases[i].subject) << cases[i].name;
        EXPECT_EQ(rows[i].sender, cases[i].sender) << cases[i].name;
        EXPECT_EQ(rows[i].content_type, cases[i].type) << cases[i].name;
    }
}

TEST_F(ArchiveFile, UnreadableDocumentMovesNothingAndCreatesNothing) {
    const QString bad = outbox_file("bad.md", "caf\xE9\n");
    EXPECT_THROW(archive_markdown(bad), Error);
    EXPECT_TRUE(QFileInfo::exists(bad));
    EXPECT_FALSE(QFileInfo::exists(ARCHIVE));
    EXPECT_THROW(archive_markdown(layout.path("inbox/outbox/missing.md")), Error);
}

TEST_F(ArchiveFile, FileThatIsNotADatabaseFailsBeforeTheMove) {
    layout.write("inbox/archive/papyra.db", QByteArray(4096, 'x'));
    const QString src = outbox_file("notes.md");
    try {
        archive_file(src, "s");
        FAIL() << "archived into a broken database";
    } catch (const Error& e) {
        EXPECT_TRUE(QString(e.what()).contains("papyra.db")) << e.what();
        EXPECT_TRUE(QString(e.what()).contains("not a database")) << e.what();
    }
    EXPECT_TRUE(QFileInfo::exists(src));
    EXPECT_EQ(layout.read(DB_PATH), QByteArray(4096, 'x'));
    EXPECT_FALSE(QFileInfo::exists(ARCHIVE + "/2024"));
}

TEST_F(ArchiveFile, MissingSourceLeavesTheIndexAsItWas) {
    archive_file(outbox_file("a.md"), "a");
    const std::vector<Row> before = all_rows();
    EXPECT_THROW(archive_file(layout.path("inbox/outbox/gone.md"), "g"), Error);
    EXPECT_EQ(all_rows(), before);
}

// A reader in another process that keeps its transaction open lets the
// delete and insert run but not commit. Waits the full 5 s.
TEST_F(ArchiveFile, CommitBlockedBeyondTheWaitLeavesFileMovedAndOldRow) {
    set_clock([] { return at(2024, 2); });
    archive_file(outbox_file("notes.md"), "february");
    set_clock(fixed_time);
    const std::vector<Row> before = all_rows();

    const QString src = outbox_file("notes.md", "march\n");
    LockHolder reader(DB_PATH, 20000, LockHolder::Read);
    ASSERT_TRUE(reader.locked());
    try {
        archive_file(src, "march");
        FAIL() << "committed while another process held a read lock";
    } catch (const Error& e) {
        EXPECT_TRUE(QString(e.what()).contains("database is locked")) << e.what();
        EXPECT_TRUE(QString(e.what()).contains(DB_PATH)) << e.what();
    }
    reader.release();
    EXPECT_EQ(all_rows(), before);
    EXPECT_FALSE(QFileInfo::exists(src));
    EXPECT_EQ(layout.read(month("notes.md")), "march\n");
}

TEST_F(ArchiveFile, WaitsForAShortLockInAnotherProcess) {
    _init_db();
    LockHolder holder(DB_PATH, 1000);
    ASSERT_TRUE(holder.locked());
    const QString dst = archive_file(outbox_file("notes.md"), "waited");
    holder.join();
    ASSERT_EQ(all_rows().size(), 1u);
    EXPECT_EQ(all_rows()[0].path, dst);
}

// The delete through the full-text index must remove exactly the rows that
// "DELETE FROM emails WHERE filename = ?" removes, for names whose tokens
// collide in every way unicode61 allows (case folding, punctuation as
// separator, diacritics removed) and names that yield no token at all.
TEST(DeleteRowsNamed, RemovesExactlyTheRowsOfThatName) {
    TempLayout layout;
    const QStringList names = {
        "notes.md",
        "Notes.md",
        "NOTES.md",
        "notes.MD",
        "notes!.md",
        "notes .md",
        "notes..md",
        "no-tes.md",
        "no tes.md",
        "notes",
        "md",
        ".md",
        "notes.md.md",
        "naïve.md",
        "naive.md",
        "NAÏVE.md",
        QStringLiteral("nai\u0308ve.md"),
        "café.md",
        QStringLiteral("cafe\u0301.md"),
        "日本語.md",
        "日本語のメモ.md",
        "Ελληνικά.md",
        "русский.md",
        "2024.md",
        "2024-03.md",
        "___.md",
        "—.—",
        "!!!",
        "(2)",
        "…",
        "🙂",
        "🙂🙂",
        "🙂.md",
        QStringLiteral("\ue000.md"),
        "a\"quote.md",
        "it's.md",
        "star*.md",
        "x:y.md",
        "NOT OR AND.md",
        "NEAR(a b).md",
        "TID_20240307_042042_EMAIL_q3-budget.md",
        "TID_20240307_042042_EMAIL_q3_budget.md",
        "TID_20240307_042042_EMAIL_q3-budget (2).md",
        QString(200, u'a') + ".md",
    };
    const QStringList absent = {"NOTES.MD", "notes.m", "otes.md", "日本.md", "🙃", "—", ""};

    ensure_dir(ARCHIVE);
    _init_db();
    sql::Connection db(DB_PATH);
    {
        sql::Transaction tx(db);
        sql::Statement ins(db, INSERT_SQL);
        // Two rows for every name, in different months, the body naming another file.
        for (int copy = 0; copy < 2; ++copy)
            for (const QString& n : names) {
                ins.reset();
                ins.bind(1, QString("/a/2024/0%1/%2").arg(copy + 1).arg(n)).bind(2, n);
                for (int i = 3; i <= 8; ++i) ins.bind(i, names.value((names.indexOf(n) + i) % names.size()));
                ins.run();
            }
        tx.commit();
    }
    auto remaining = [&] {
        std::multiset<QString> out;
        sql::Statement st(db, "SELECT filename FROM emails");
        while (st.step()) out.insert(st.text(0));
        return out;
    };
    const std::multiset<QString> all = remaining();
    ASSERT_EQ(all.size(), size_t(2 * names.size()));

    int without_tokens = 0;
    for (const QString& probe : names + absent) {
        if (_token_count(db, probe) == 0) ++without_tokens;
        std::multiset<QString> want = all;
        want.erase(probe);
        sql::Transaction tx(db);  // rolled back at the end of each probe
        _delete_rows_named(db, probe);
        EXPECT_EQ(remaining(), want) << probe.toStdString();
    }
    // Both ways of deleting were taken.
    EXPECT_GT(without_tokens, 3);
    EXPECT_LT(without_tokens, names.size() / 2);
}
