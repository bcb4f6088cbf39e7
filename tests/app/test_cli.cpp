// The papyra program itself, run as a separate process (see cli_fixture.h).
#include "app/cli_fixture.h"
#include "archive/index.h"
#include "archive/search.h"
#include "archive/sqlite.h"
#include "settings/settings.h"
#include "support/layout.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QProcess>
#include <QProcessEnvironment>
#include <QThread>
#include <gtest/gtest.h>

#include <memory>
#include <fcntl.h>
#include <pty.h>
#include <string>
#include <sys/wait.h>
#include <termios.h>
#include <unistd.h>
#include <vector>

using namespace papyra;
using namespace papyra::testing;

namespace {

// The fill is done on a QString because U+2500 takes three bytes in UTF-8, and a QByteArray fill
// can only repeat a single byte. The line is thus 60 characters but 180 bytes long, and the tests
// compare bytes.
const QByteArray SEPARATOR = QString(60, QChar(0x2500)).toUtf8();
// The same line --help opens with: both come from one list of commands.
const QByteArray USAGE =
    "Usage: papyra [search [options] <query> | thread <document | message file | Message-ID> | reindex | "
    "backfill | import <mbox | Maildir | folder> | "
    "convert <file.eml>... | mcp]\n";

}  // namespace

// The index is built inside the test process and then read by the separate program. This works
// because the settings file from SetUp points the program at the same folders as the test's own
// library calls.
TEST_F(Cli, SearchPrintsOneBlockPerRowByteForByte) {
    // The number 424242 stands only in the file name, while "zebra" stands in this body and in the
    // name of the second file. The first search therefore finds one document and the second finds
    // both.
    const QString a = archived("2024/03/TID_20240307_424242_EMAIL_q3-budget.md",
                               "# Q3 budget — Überblick\n\n**From:** Ann Lee\n**Date:** Thu, 7 Mar 2024\n\n"
                               "Numbers for the zebra plan.\n");
    // The returned path is kept because the program prints full paths, and the row without a
    // snippet is recognised by it below.
    const QString b = archived("2024/03/zebra.md", "");  // empty body, no headers
    // A document with no text still counts as indexed. The check is fatal because each count below
    // rests on both files being in the index.
    ASSERT_EQ(reindex_archive(), 2);

    const Outcome one = run({"search", "424242"});
    EXPECT_EQ(one.status, 0);
    EXPECT_EQ(one.err, "");
    // The match lies outside the body, so the snippet is the body itself with no ">>>" and "<<<"
    // marks. It keeps the line breaks of the document, which is why the closing dots land on a
    // line of their own.
    EXPECT_EQ(one.out, "\n" + SEPARATOR + "\n" +
                           "  Q3 budget — Überblick\n"
                           "  From: Ann Lee  |  Thu, 7 Mar 2024  |  email\n"
                           "  " +
                           a.toUtf8() +
                           "\n"
                           "  ...# Q3 budget — Überblick\n\n**From:** Ann Lee\n**Date:** Thu, 7 Mar 2024\n\n"
                           "Numbers for the zebra plan.\n...\n"
                           "\n" +
                           SEPARATOR + "\n1 of 1\n");

    // An empty body gives a block of five lines.
    const Outcome two = run({"search", "zebra"});
    EXPECT_EQ(two.status, 0);
    // The same search through the library supplies the row order and the marked snippets, so the
    // test fixes the layout of the output without assuming how the two rows are ranked.
    const std::vector<SearchRow> rows = search_archive("zebra");
    ASSERT_EQ(rows.size(), 2u);
    QByteArray want;
    for (const SearchRow& r : rows) {
        want += "\n" + SEPARATOR + "\n  " + r.subject.toUtf8() + "\n  From: " + r.sender.toUtf8() + "  |  " +
                r.date_str.toUtf8() + "  |  " + r.content_type.toUtf8() + "\n  " + r.path.toUtf8() + "\n";
        // With an empty snippet the dotted line is left out altogether, not printed as "  ......".
        if (r.path == b) {
            EXPECT_EQ(r.snippet, "");
        } else {
            want += "  ..." + r.snippet.toUtf8() + "...\n";
        }
    }
    want += "\n" + SEPARATOR + "\n2 of 2\n";
    EXPECT_EQ(two.out, want);
    // Checked once more as literal text, since the loop takes its values from the library. Sender
    // and date are both empty, so only the fixed blanks around the bars remain: three before the
    // first bar and four before the second.
    EXPECT_TRUE(two.out.contains("\n  From:   |    |  email\n  " + b.toUtf8() + "\n\n"))
        << two.out.toStdString();
}

TEST_F(Cli, SearchJoinsItsArgumentsWithBlanks) {
    archived("2024/03/a.md", "budget q3 here\n");
    archived("2024/03/b.md", "only budget\n");
    reindex_archive();
    // Joined to "budget q3", the query needs both words, so b.md, which lacks "q3", must drop out.
    // If only the first argument were used, the count would be 2.
    const Outcome r = run({"search", "budget", "q3"});
    EXPECT_EQ(r.status, 0);
    EXPECT_TRUE(r.out.endsWith("\n1 of 1\n")) << r.out.toStdString();
    // One argument with blanks inside is taken whole.
    const Outcome phrase = run({"search", "\"q3 here\"", "OR only"});
    // The joined query reads "q3 here" OR only, with the quotes kept. The phrase finds a.md and
    // the single word finds b.md, hence two rows.
    EXPECT_EQ(phrase.status, 0);
    EXPECT_TRUE(phrase.out.endsWith("\n2 of 2\n")) << phrase.out.toStdString();
}

TEST_F(Cli, SearchWithoutDatabaseSaysNoResultsAndCreatesNothing) {
    // This must run before any reindex: the parenthesis about the missing archive is expected only
    // while there is no database.
    const Outcome r = run({"search", "budget", "q3"});
    EXPECT_EQ(r.status, 0);
    EXPECT_EQ(r.out, "No results for: budget q3 (no archive at " + ARCHIVE.toUtf8() + " yet)\n");
    EXPECT_EQ(r.err, "");
    EXPECT_FALSE(QFileInfo::exists(INBOX));
    // The reindex that makes the archive says so, on standard error.
    const Outcome made = run({"reindex"});
    EXPECT_EQ(made.status, 0);
    EXPECT_EQ(made.err, "Created " + ARCHIVE.toUtf8() + "\n");
    // The archive now exists, so a second run has nothing to announce.
    EXPECT_EQ(run({"reindex"}).err, "");
    // With an archive in place the message loses its parenthesis. The umlaut must survive both the
    // argument and the output although the program runs under the C locale.
    EXPECT_EQ(run({"search", "ünknown"}).out, "No results for: ünknown\n");
}

TEST_F(Cli, UsageAndUnknownCommands) {
    // Three ways to end up without a query: no arguments at all, options only, and a query of
    // nothing but blanks after "--".
    for (const QStringList& args : {QStringList{"search"}, QStringList{"search", "--json"},
                                    QStringList{"search", "--from", "ann", "--", " "}}) {
        const Outcome usage = run(args);
        EXPECT_EQ(usage.status, 1);
        // Only the start and the end of the usage line are compared, so options can be added in
        // between without touching this test.
        EXPECT_TRUE(usage.out.startsWith("Usage: papyra search [--json] [--from X]"))
            << usage.out.toStdString();
        EXPECT_TRUE(usage.out.endsWith(" [--] <query>\n")) << usage.out.toStdString();
        EXPECT_EQ(usage.err, "");
    }
    // Command names are matched whole and by case: "Search" and "REINDEX" are unknown, and so is
    // "backfill2", though it begins with a real command. The empty name is reported as well, which
    // leaves a blank before the line end.
    for (const QString& name :
         {QString("Search"), QString(""), QString("REINDEX"), QString("backfill2"), QString("über")}) {
        const Outcome r = run({name, "x"});
        EXPECT_EQ(r.status, 1) << name.toStdString();
        EXPECT_EQ(r.out, "Unknown command: " + name.toUtf8() + "\n" + USAGE) << name.toStdString();
        EXPECT_EQ(r.err, "");
    }
    EXPECT_FALSE(QFileInfo::exists(INBOX));
}

TEST_F(Cli, ReindexAndBackfillPrintTheirCounts) {
    // Nothing has been archived yet, so the run creates an empty index and reports "0 files". One
    // document later the same line must use the singular.
    const Outcome fresh = run({"reindex"});
    EXPECT_EQ(fresh.status, 0);
    EXPECT_EQ(fresh.out, "Reindexed 0 files in archive\n");
    EXPECT_TRUE(QFileInfo(DB_PATH).isFile());

    archived("2024/01/a.md", "a");
    // Further words after reindex, as after backfill below, are ignored and do not count as an
    // error.
    const Outcome more = run({"reindex", "now", "please"});
    EXPECT_EQ(more.out, "Reindexed 1 file in archive\n");

    layout.write("inbox/outbox/notes.md", "# Notes\n");
    const Outcome backfill = run({"backfill", "extra"});
    EXPECT_EQ(backfill.status, 0);
    EXPECT_EQ(backfill.out, "Archived 1 file from outbox + cleaned inbox\n");
    EXPECT_EQ(backfill.err, "");
    // Filing a document also indexes it, so it is found without a reindex in between.
    EXPECT_EQ(search_archive("notes").size(), 1u);
}

// A query FTS5 cannot read is searched as its words, and the output says so.
TEST_F(Cli, RejectedQueryIsSearchedAsWordsAndSaysSo) {
    archived("2024/03/a.md", "The q3-budget is here.\n");
    reindex_archive();
    // An unquoted hyphen cannot stand inside a bare FTS5 word, so the query fails to parse and is
    // retried as the quoted string shown in the notice.
    const Outcome r = run({"search", "q3-budget"});
    EXPECT_EQ(r.status, 0) << r.err.toStdString();
    EXPECT_EQ(r.err, "");
    EXPECT_TRUE(r.out.startsWith("Searched as words: \"q3-budget\"\n\n" + SEPARATOR)) << r.out.toStdString();
    EXPECT_TRUE(r.out.endsWith("\n1 of 1\n")) << r.out.toStdString();
    // The same text with quotes is a valid phrase, so it runs as written and no notice appears.
    const Outcome as_written = run({"search", "\"q3-budget\""});
    EXPECT_FALSE(as_written.out.contains("Searched as words")) << as_written.out.toStdString();
    EXPECT_TRUE(as_written.out.endsWith("\n1 of 1\n"));
}

// A file the run cannot take is named on standard error and passed over; the
// rest is done, the count line stands as always, and the status says so.
TEST_F(Cli, ReindexAndBackfillNameWhatTheyPassOverAndDoTheRest) {
    archived("2024/01/a.md", "# A\n");
    // A lone 0xE9 followed by a line end is no complete UTF-8 sequence. The bytes are written
    // directly, so the file really holds them.
    const QString bad = archived("2024/01/b.md", "caf\xE9\n");
    const Outcome reindex = run({"reindex"});
    EXPECT_EQ(reindex.status, 1);
    EXPECT_EQ(reindex.out, "Reindexed 1 file in archive\n");
    EXPECT_EQ(reindex.err, "Skipped: " + bad.toUtf8() + ": not valid UTF-8 text\n");
    EXPECT_EQ(search_archive("a").size(), 1u);

    // The byte 0xFF cannot occur in UTF-8. The bad file from the reindex still lies in the
    // archive, yet the backfill's error text must name this one alone.
    const QString attachment = layout.write("inbox/outbox/b.md", "\xFF\n");
    layout.write("inbox/outbox/c.md", "# C\n");
    const Outcome backfill = run({"backfill"});
    EXPECT_EQ(backfill.status, 1);
    EXPECT_EQ(backfill.out, "Archived 1 file from outbox + cleaned inbox\n");
    EXPECT_EQ(backfill.err, "Skipped: " + attachment.toUtf8() + ": not valid UTF-8 text\n");
    EXPECT_EQ(search_archive("c").size(), 1u);
    // A file that was passed over has to stay in the outbox: cleaning up after the run must not
    // remove what was not archived.
    EXPECT_TRUE(QFileInfo::exists(attachment));
}

// A name that is not UTF-8: a pipe gets the path's own bytes, which open the
// file; a terminal gets it readable.
TEST_F(Cli, SearchGivesAPipeThePathThatOpens) {
    // The name is put together as bytes because a QString cannot carry a lone 0xFF through to the
    // file system: decoding would turn it into U+FFFD, which names another file.
    const QByteArray raw = QFile::encodeName(ARCHIVE) + "/2024/03/n\xff.md";
    QDir().mkpath(ARCHIVE + "/2024/03");
    // The file is made with plain system calls for the same reason, as the layout helper takes its
    // path as a QString. O_EXCL makes the call fail if the name is already there.
    const int fd = ::open(raw.constData(), O_WRONLY | O_CREAT | O_EXCL, 0644);
    ASSERT_GE(fd, 0);
    ASSERT_EQ(::write(fd, "# Odd\n", 6), 6);
    ::close(fd);
    ASSERT_EQ(reindex_archive(), 1);
    EXPECT_TRUE(run({"search", "odd"}).out.contains("\n  " + raw + "\n"));
    const Outcome shown = run_on_terminal({"search", "odd"});
    // The terminal form shows U+FFFD in place of the bad byte. It is readable but no longer opens
    // the file.
    EXPECT_TRUE(
        shown.out.contains("\n  " + (ARCHIVE + QStringLiteral("/2024/03/n\uFFFD.md")).toUtf8() + "\n"))
        << shown.out.toStdString();
}

// Progress goes to a terminal only, wiped before the count line; a pipe gets
// nothing but the count (the other tests check standard error stays empty).
TEST_F(Cli, BackfillShowsProgressOnATerminalOnly) {
    for (const char* name : {"a.md", "b.md", "c.md"})
        layout.write(QString("inbox/outbox/") + name, "# Doc\n");
    const Outcome r = run_on_terminal({"backfill"});
    EXPECT_EQ(r.status, 0);
    // The sequence returns to the start of the line and erases to its end, so each progress text
    // replaces the one before it. It is sent ahead of the first text too.
    EXPECT_TRUE(r.out.startsWith("\r\x1b[KFiling 1 of 3, ")) << r.out.toStdString();
    EXPECT_TRUE(r.out.endsWith("\r\x1b[KArchived 3 files from outbox + cleaned inbox\n"))
        << r.out.toStdString();
    // Progress texts carry no line feed of their own. The one that is counted ends the final line,
    // which shows that the whole run stayed on a single terminal line.
    EXPECT_EQ(r.out.count('\n'), 1);

    // The first run emptied the outbox, so this new file is the only one the piped run has to
    // file, and its count is 1.
    layout.write("inbox/outbox/d.md", "# Doc\n");
    const Outcome piped = run({"backfill"});
    EXPECT_EQ(piped.err, "");
    EXPECT_EQ(piped.out, "Archived 1 file from outbox + cleaned inbox\n");
}

TEST_F(Cli, FailuresGoToStandardErrorWithNothingOnStandardOutput) {
    archived("2024/01/a.md", "# A\n");
    reindex_archive();
    layout.write("inbox/outbox/b.md", "# B\n");

    // A broken database during a search: no hint, since the query is fine.
    QFile::remove(DB_PATH);
    // These bytes lack the header SQLite expects at the start of a file, so the error arises when
    // the database is read and not from the query.
    layout.write("inbox/archive/papyra.db", QByteArray(1024, 'x'));
    const Outcome search = run({"search", "budget"});
    EXPECT_EQ(search.status, 1);
    EXPECT_EQ(search.out, "");
    EXPECT_EQ(search.err, "Error: " + DB_PATH.toUtf8() +
                              ": file is not a database (\"papyra reindex\" repairs the index)\n");
    // The same for the backfill, which files nothing into an index it cannot write.
    const Outcome backfill = run({"backfill"});
    EXPECT_EQ(backfill.status, 1);
    EXPECT_EQ(backfill.out, "");
    EXPECT_EQ(backfill.err, "Error: " + DB_PATH.toUtf8() +
                                ": file is not a database (\"papyra reindex\" repairs the index)\n");
    // The document must still be in the outbox after the failure, so that a later backfill can
    // file it once the index is repaired.
    EXPECT_TRUE(QFileInfo::exists(layout.path("inbox/outbox/b.md")));
}

TEST_F(Cli, SettingsFailureStopsEveryCommandBeforeItRuns) {
    // In order: a syntax error, a plain value where a table belongs, a number where a path
    // belongs, an empty path, a path of blanks only, and an outbox that names a file instead of a
    // folder.
    const QString broken[] = {"[paths\ninbox = 1\n",        "paths = 3\n",
                              "[paths]\ninbox = 7\n",       "[paths]\ninbox = \"\"\n",
                              "[paths]\noutbox = \"  \"\n", "[paths]\noutbox = \"papyra.toml\"\n"};
    for (const QString& settings : broken) {
        write_settings(settings);
        // The unknown command and the "-platform" option belong here because the settings are read
        // first: even "nope" gets the settings error, and nothing about an unknown command reaches
        // standard output.
        for (const QStringList& args : {QStringList{"reindex"}, QStringList{"search", "x"},
                                        QStringList{"nope"}, QStringList{"-platform", "offscreen"}}) {
            const Outcome r = run(args);
            EXPECT_EQ(r.status, 1) << settings.toStdString();
            EXPECT_EQ(r.out, "");
            EXPECT_TRUE(r.err.startsWith("Error: ")) << r.err.toStdString();
        }
    }
    EXPECT_FALSE(QFileInfo::exists(INBOX));

    // An empty inbox would put the archive at "/archive" and sweep the
    // working folder into it; the program refuses it with its reason.
    write_settings("[paths]\ninbox = \"\"\n");
    // The program is started with the temp folder as its working folder, so this file is what a
    // sweep of that folder would pick up.
    layout.write("notes.md", "# Mine\n");
    const Outcome r = run({"backfill"});
    EXPECT_EQ(r.status, 1);
    EXPECT_EQ(r.err, "Error: papyra.toml: paths.inbox must not be empty\n");
    EXPECT_TRUE(QFileInfo::exists(layout.path("notes.md")));
}

// A real second process (this one) holds the write lock for about a second;
// the backfill waits for it and succeeds.
TEST_F(Cli, BackfillWaitsForAnotherProcessHoldingTheIndex) {
    // The database must exist before the lock can be taken on it, and the program then meets a
    // finished index instead of creating one.
    _init_db();
    layout.write("inbox/outbox/notes.md", "# Notes\n");
    sql::Connection holder(DB_PATH);
    // IMMEDIATE takes the write lock at once. A plain BEGIN would wait for the first write, and
    // since none follows here, the backfill would not be held up.
    holder.exec("BEGIN IMMEDIATE");
    // Uses start and not run, because run returns only when the program has ended, and the program
    // cannot end before the COMMIT further down.
    std::unique_ptr<QProcess> p(start({"backfill"}));
    QThread::msleep(1000);
    // Still waiting for the lock: nothing filed, nothing printed.
    EXPECT_EQ(p->state(), QProcess::Running);
    EXPECT_TRUE(QFileInfo::exists(layout.path("inbox/outbox/notes.md")));
    EXPECT_EQ(p->readAllStandardOutput(), "");
    // Nothing was changed in this transaction; ending it only gives up the lock so that the
    // backfill can go on.
    holder.exec("COMMIT");
    // Fatal on a timeout, since the exit code and the output mean nothing while the program is
    // still running.
    ASSERT_TRUE(p->waitForFinished(30000));
    EXPECT_EQ(p->exitCode(), 0) << p->readAllStandardError().toStdString();
    EXPECT_EQ(p->readAllStandardOutput(), "Archived 1 file from outbox + cleaned inbox\n");
    EXPECT_EQ(search_archive("notes").size(), 1u);
    EXPECT_FALSE(QFileInfo::exists(layout.path("inbox/outbox/notes.md")));
}


// Values from mail may hold terminal commands (a title change, a screen
// clear); a terminal gets them as visible escapes, on either stream, and a
// pipe gets them as stored.
TEST_F(Cli, SearchShowsControlCharactersOnATerminalAndKeepsThemInAPipe) {
    // The literal is split after \x9b because a hex escape takes in every hex digit that follows,
    // and the "1" would become part of it. The bytes C2 9B are U+009B, a single character that
    // terminals may read like ESC followed by "[".
    archived("2024/03/esc.md",
             "# Bell\x07 \x1b]0;owned\x07\x1b[2J\n\n**From:** Ann\xc2\x9b"
             "1m\x7f\n\nzebra\ttab\x1b[31m red\rover\x01nul\n");
    ASSERT_EQ(reindex_archive(), 1);
    struct Case {
        QStringList args;
        QByteArray shown;  // on the terminal
    };
    // The first three cases show the subject, sender and snippet of the stored document, the last
    // two the query echoed back. The quoted query is valid and finds nothing; the bare one does
    // not parse and is announced as words. A tab passes unchanged, while ESC, CR and DEL become
    // \x1b, \x0d and \x7f.
    const Case cases[] = {
        {{"search", "zebra"}, "  Bell\\x07 \\x1b]0;owned\\x07\\x1b[2J\n"},
        {{"search", "zebra"}, "  From: Ann\\u009b1m\\x7f  |    |  email\n"},
        {{"search", "zebra"}, ">>>zebra<<<\ttab\\x1b[31m red\\x0dover\\x01nul"},
        {{"search", "\"nothing\x1b[2J\""}, "No results for: \"nothing\\x1b[2J\"\n"},
        {{"search", "bad\x1b[2J"}, "Searched as words: \"bad\\x1b[2J\"\n"},
    };
    for (const Case& c : cases) {
        const Outcome tty = run_on_terminal(c.args);
        EXPECT_EQ(tty.status, tty.out.startsWith("Error: ") ? 1 : 0);
        EXPECT_TRUE(tty.out.contains(c.shown)) << tty.out.toStdString();
        // The cast matters where char is signed: bytes of 0x80 and above, as in the separator
        // lines, would otherwise be negative and fail the comparison.
        for (const char ch : tty.out)
            EXPECT_TRUE(uchar(ch) >= 0x20 || ch == '\n' || ch == '\t') << int(ch) << tty.out.toStdString();
        // Needs its own check, as both bytes of U+009B are above 0x20 and pass the loop.
        EXPECT_FALSE(tty.out.contains("\xc2\x9b"));
    }
    const Outcome piped = run({"search", "zebra"});
    EXPECT_EQ(piped.status, 0);
    EXPECT_TRUE(piped.out.contains("  Bell\x07 \x1b]0;owned\x07\x1b[2J\n")) << piped.out.toStdString();
    EXPECT_TRUE(
        piped.out.contains("  From: Ann\xc2\x9b"
                           "1m\x7f  |"))
        << piped.out.toStdString();
    EXPECT_TRUE(piped.out.contains("\x1b[31m red\rover\x01nul")) << piped.out.toStdString();
}

TEST_F(Cli, OversizedQueryIsRefusedWithItsLimitAndNoHint) {
    archived("2024/03/a.md", "budget\n");
    reindex_archive();
    // Each hyphenated word counts as two terms, so 33 of them make 66. With 32 the query would
    // have exactly 64 and stay within the limit.
    const Outcome r = run({"search", QString("q3-budget ").repeated(33).trimmed()});
    EXPECT_EQ(r.status, 1);
    EXPECT_EQ(r.out, "");
    // The whole of standard error is compared, so advice to reindex, which would not help against
    // a long query, would fail the test.
    EXPECT_EQ(r.err, "Error: query too long: 66 terms; a search takes at most 64\n");
}

// The repair works from the command line: the damaged file is kept aside.
TEST_F(Cli, ReindexRepairsAnIndexThatIsNotADatabase) {
    archived("2024/03/a.md", "# A\n");
    layout.write("inbox/archive/papyra.db", QByteArray(4096, '\x01'));
    const Outcome r = run({"reindex"});
    EXPECT_EQ(r.status, 0) << r.err.toStdString();
    EXPECT_EQ(r.out, "Reindexed 1 file in archive\n");
    // The name of the copy ends in a varying part, so it is looked up by pattern. There must be
    // exactly one, and it must hold the damaged bytes unchanged.
    const QStringList aside = QDir(ARCHIVE).entryList({"papyra.db.corrupt-*"});
    ASSERT_EQ(aside.size(), 1);
    EXPECT_EQ(layout.read(ARCHIVE + "/" + aside[0]), QByteArray(4096, '\x01'));
    // Shows that the file now under the old name is a working index.
    EXPECT_EQ(run({"search", "A"}).status, 0);
}

TEST_F(Cli, SearchOptionsFilterSortAndPage) {
    // Writes a document with its own sender and date, followed by a rule and the body, and gives
    // back its path. The name also serves as the subject.
    const auto doc = [&](const char* name, const char* from, const char* date, const char* body) {
        return archived(QStringLiteral("2024/03/") + name, QByteArray("# ") + name + "\n\n**From:** " + from +
                                                               "\n**Date:** " + date + "\n\n---\n\n" + body +
                                                               "\n");
    };
    const QString anna = doc("a.md", "Anna Berg <anna.berg@example.com>", "Mon, 04 Mar 2024 09:00:00 +0000",
                             "The budget.");
    const QString bob = doc("b.md", "Bob <bob@example.org>", "Wed, 06 Mar 2024 09:00:00 +0000",
                            "More budget.");
    // A date that cannot be read leaves the document searchable but outside both date limits, and
    // sorting by date puts it after the dated ones.
    doc("c.md", "Carl <carl@example.org>", "not a date", "Budget too.");
    ASSERT_EQ(reindex_archive(), 3);
    struct Case {
        QStringList args;
        QByteArray last_line;  // of standard output, or of standard error on a failure
        // Left empty when a case does not check which document comes first.
        QString first_path = {};
    };
    // Every body holds "budget", so an unfiltered search has 3 rows. By date, newest first, page
    // one is bob and names offset 1 as the next; offset 1 gives anna and names 2. The limits split
    // between 4 and 6 March. The day 2024-02-30 has the right form but does not exist, so it is
    // refused.
    const Case cases[] = {
        {{"search", "--from", "anna", "budget"}, "1 of 1", anna},
        {{"search", "--from=bob@example.org", "budget"}, "1 of 1", bob},
        {{"search", "--sort", "date", "--limit", "1", "budget"}, "1 of 3; offset 1 reads on", bob},
        {{"search", "--sort=date", "--limit=1", "--offset=1", "budget"}, "1 of 3; offset 2 reads on", anna},
        {{"search", "--before", "2024-03-05", "budget"}, "1 of 1", anna},
        {{"search", "--after", "2024-03-05", "--kind", "email", "budget"}, "1 of 1", bob},
        // After "--" everything is the query, a word that looks like an option too.
        {{"search", "--", "--from", "anna"}, "1 of 1", anna},
        {{"search", "--bogus", "x"},
         "Error: unknown option --bogus (a query that begins with \"--\" goes after --)"},
        {{"search", "--limit", "0", "x"}, "Error: --limit needs a whole number of at least 1"},
        {{"search", "--offset", "-1", "x"}, "Error: --offset needs a whole number of at least 0"},
        {{"search", "--kind", "note", "x"}, "Error: --kind is email or pattern"},
        {{"search", "--sort", "newest", "x"}, "Error: --sort is rank or date"},
        {{"search", "--before", "2024-02-30", "x"},
         "Error: --before needs a day written YYYY-MM-DD, e.g. 2024-03-01"},
        {{"search", "budget", "--sort"}, "Error: --sort needs a value"},
        {{"search", "--json=1", "x"}, "Error: --json takes no value"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.args.join(' ').toStdString());
        const Outcome r = run(c.args);
        // The expected text itself decides the rest: an "Error: " line means status 1 and is
        // sought on standard error, anything else means status 0 and standard output.
        const bool failing = c.last_line.startsWith("Error: ");
        EXPECT_EQ(r.status, failing ? 1 : 0) << r.err.toStdString();
        const QByteArray out = failing ? r.err : r.out;
        // The line may follow other output or be all there is. Requiring a line break before it
        // keeps a longer line with the same ending from passing.
        EXPECT_TRUE(out.endsWith("\n" + c.last_line + "\n") || out == c.last_line + "\n")
            << out.toStdString();
        if (failing) {
            // A wrong option splits its output: the reason goes to standard error and the usage
            // line to standard output.
            EXPECT_TRUE(r.out.startsWith("Usage: papyra search ")) << r.out.toStdString();
        }
        if (!c.first_path.isEmpty()) {
            // Paths are absolute, so the first line that begins with two blanks and a slash is the
            // path of the first row. Adding 3 skips the line break and the blanks and lands on the
            // slash.
            const qsizetype at = r.out.indexOf("\n  /");
            EXPECT_EQ(r.out.mid(at + 3, c.first_path.toUtf8().size()), c.first_path.toUtf8())
                << r.out.toStdString();
        }
    }
}

// An index that version 2.7 wrote has no side table: `papyra reindex`
// gives every document its side row, joined with its message file.
TEST_F(Cli, ReindexRebuildsTheSideTableOfAnArchiveWrittenBy27) {
    // The message agrees with the document below in sender, recipient, subject and date. The
    // document does not hold the Message-ID, so the two have to be joined without it.
    const QByteArray eml =
        "From: Anna Berg <anna.berg@example.com>\r\nTo: Bob <bob@example.org>\r\nSubject: Budget\r\n"
        "Date: Mon, 04 Mar 2024 09:00:00 +0000\r\nMessage-ID: <b@x>\r\n\r\nThe budget.\r\n";
    archived("2024/03/budget.eml", eml);
    const QString doc = archived(
        "2024/03/TID_20240304_000001_EMAIL_budget.md",
        "# Budget\n\n**From:** Anna Berg <anna.berg@example.com>\n**To:** Bob "
        "<bob@example.org>\n**Date:** Mon, 04 Mar 2024 09:00:00 +0000\n\n---\n\nThe budget.");
    {
        // The old index is built by hand, with the full-text table and nothing beside it. The
        // inner block closes the connection before the program opens the same file.
        sql::Connection db(DB_PATH);
        db.exec(
            "CREATE VIRTUAL TABLE emails USING fts5(path, filename, subject, sender, date_str, body, "
            "archived_at, content_type)");
        sql::Statement st(db,
                          "INSERT INTO emails (path, filename, subject, sender, date_str, body, archived_at, "
                          "content_type) VALUES (?, ?, 'Budget', 'Anna Berg', '', 'The budget.', "
                          "'2024-03-04T10:00:00', 'email')");
        st.bind(1, doc).bind(2, QFileInfo(doc).fileName()).run();
    }
    // The full-text table has no column for recipients, so the filter on "bob" finds nothing here,
    // and the output has to point to the reindex instead of leaving a bare "No results".
    const Outcome old = run({"search", "--to", "bob", "budget"});
    EXPECT_TRUE(old.out.contains("\"papyra reindex\"")) << old.out.toStdString();
    EXPECT_TRUE(old.out.contains("No results for: budget")) << old.out.toStdString();
    // A conversation is not known yet, and the command says what makes it so.
    const Outcome thread = run({"thread", doc});
    EXPECT_EQ(thread.status, 1);
    EXPECT_TRUE(thread.err.contains("written by an older version") && thread.err.contains("papyra reindex"))
        << thread.err.toStdString();
    const Outcome r = run({"reindex"});
    EXPECT_EQ(r.status, 0) << r.err.toStdString();
    // Two files lie in the folder but the count is 1: the .eml is attached to its document and is
    // not counted as one itself.
    EXPECT_EQ(r.out, "Reindexed 1 file in archive\n");
    const Outcome found = run({"search", "--json", "--to", "bob", "budget"});
    // With --json the count line moves to standard error, so a reader of standard output does not
    // meet it among the JSON.
    EXPECT_EQ(found.err, "1 of 1\n");
    EXPECT_TRUE(found.out.contains("\"message_path\":\"" + ARCHIVE.toUtf8() + "/2024/03/budget.eml\""))
        << found.out.toStdString();
    // The same call failed before the reindex, so its success shows that the side row was written.
    EXPECT_EQ(run({"thread", doc}).status, 0);
}
