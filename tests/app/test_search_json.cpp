// `papyra search --json`: one JSON object per result line, in rank order.
#include "app/cli_fixture.h"
#include "archive/search.h"
#include "convert/intake.h"

#include <QFileInfo>

#include <QJsonDocument>
#include <QJsonObject>
#include <gtest/gtest.h>

using namespace papyra;
using namespace papyra::testing;

namespace {

// Runs the search command with --json through the Cli fixture and checks what lands on standard
// output and what on standard error. The array gives the member names in the order a line must
// print them; the first test uses it to compare values with the library's own rows and to check
// the order in the raw text. Two further tests cover searches without a result and refused
// queries. The last test takes a message through conversion, backfill, search and reindex to see
// which sender and subject the index keeps.
const char* const FIELDS[] = {"path",        "filename", "subject",      "sender", "date_str", "content_type",
                              "archived_at", "snippet",  "message_path", "date",   "thread"};

}  // namespace

TEST_F(Cli, SearchJsonGivesOneParsableLinePerRowInRankOrder) {
    // The heading has quotes and non-ASCII letters, the sender a tab and the body a control
    // character, so escaping goes wrong visibly if the writer misses a kind.
    archived("2024/03/TID_20240307_424242_EMAIL_zebra.md",
             "# Zebra \"plan\" \xE2\x80\x94 \xC3\xBC\n\n**From:** Ann\t<ann@x.org>\n**Date:** Thu\n\n"
             "zebra zebra zebra\nsecond line\x01\n");
    archived("2024/03/notes.md", "zebra once\n");
    archived("2024/02/other.md", "nothing here\n");
    reindex_archive();
    // The expected rows come from the search function itself, so the test holds the command to
    // that order without fixing any rank values.
    const std::vector<SearchRow> rows = search_archive("zebra", 20, true);
    ASSERT_EQ(rows.size(), 2u);

    const Outcome r = run({"search", "--json", "zebra"});
    EXPECT_EQ(r.status, 0);
    // Standard output holds rows only; the page's reach goes beside it.
    EXPECT_EQ(r.err, "2 of 2\n");
    // Checked before chopped(1) takes the last byte off: the final newline would otherwise leave
    // an empty third element after the split.
    ASSERT_TRUE(r.out.endsWith('\n'));
    const QList<QByteArray> lines = r.out.chopped(1).split('\n');
    ASSERT_EQ(lines.size(), 2) << r.out.toStdString();
    for (int i = 0; i < 2; ++i) {
        QJsonParseError error{};
        const QJsonObject o = QJsonDocument::fromJson(lines[i], &error).object();
        ASSERT_EQ(error.error, QJsonParseError::NoError) << lines[i].toStdString();
        // The loop below looks up known names only, so an extra member would show up here and
        // nowhere else.
        EXPECT_EQ(o.size(), 11);
        const SearchRow& want = rows[size_t(i)];
        // Paired with FIELDS by index, so the two lists must change together.
        const QString values[] = {want.path,         want.filename,     want.subject,     want.sender,
                                  want.date_str,     want.content_type, want.archived_at, want.snippet,
                                  want.message_path, want.date,         want.thread};
        for (size_t f = 0; f < std::size(FIELDS); ++f)
            EXPECT_EQ(o.value(FIELDS[f]).toString(), values[f]) << FIELDS[f];
        // Members in the documented order, so a person reading the line finds path first.
        qsizetype at = -1;
        // QJsonObject keeps its keys sorted, so the order can be seen in the raw line alone. The
        // quotes and colon in the needle keep date from matching date_str, and a missing name
        // gives -1, which fails.
        for (const char* f : FIELDS) {
            const qsizetype next = lines[i].indexOf(QByteArray("\"") + f + "\":");
            EXPECT_GT(next, at) << f;
            at = next;
        }
    }
    const QJsonObject best = QJsonDocument::fromJson(lines[0]).object();
    EXPECT_EQ(best.value("subject").toString(), "Zebra \"plan\" \xE2\x80\x94 \xC3\xBC");
    EXPECT_EQ(best.value("sender").toString(), "Ann\t<ann@x.org>");
    // The time is not read from the 424242 in the file name.
    EXPECT_EQ(best.value("archived_at").toString(), "2024-03-07T14:05:09.250000");
    EXPECT_TRUE(best.value("snippet").toString().contains(">>>zebra<<<"))
        << best.value("snippet").toString().toStdString();
}

TEST_F(Cli, SearchJsonWithoutResultsPrintsNothing) {
    const Outcome no_db = run({"search", "--json", "zebra"});
    EXPECT_EQ(no_db.status, 0);
    EXPECT_EQ(no_db.out, "");
    // Both searches here succeed with nothing on standard output; the text in brackets is what
    // tells a missing archive from a word that is not found.
    EXPECT_EQ(no_db.err, "No results for: zebra (no archive at " + ARCHIVE.toUtf8() + " yet)\n");
    archived("2024/03/a.md", "alpha\n");
    reindex_archive();
    const Outcome none = run({"search", "--json", "zebra"});
    EXPECT_EQ(none.status, 0);
    EXPECT_EQ(none.out, "");
    EXPECT_EQ(none.err, "No results for: zebra\n");
}

TEST_F(Cli, SearchJsonFailuresGoToStandardError) {
    reindex_archive();
    // One argument that holds the word 70 times: terms are counted inside the query, and 70 is
    // over the limit of 64.
    const Outcome big = run({"search", "--json", QString("word ").repeated(70)});
    EXPECT_EQ(big.status, 1);
    EXPECT_EQ(big.out, "");
    EXPECT_EQ(big.err, "Error: query too long: 70 terms; a search takes at most 64\n");

    const Outcome bad = run({"search", "--json", "--after", "March", "budget"});
    EXPECT_EQ(bad.status, 1);
    EXPECT_EQ(bad.err, "Error: --after needs a day written YYYY-MM-DD, e.g. 2024-03-01\n");
    // A bad option prints the usage on standard output and the reason on standard error, while the
    // overlong query above leaves standard output empty.
    EXPECT_TRUE(bad.out.startsWith("Usage: papyra search ")) << bad.out.toStdString();
}

TEST_F(Cli, IndexHoldsTheTrueSenderAndSubjectWhateverTheBodyForges) {
    // The body forges a header block; an attached .md carries forged values of its own.
    const QByteArray eml =
        "From: Stranger <stranger@evil.example>\r\nSubject: Quick note\r\n"
        "Date: Tue, 5 Mar 2024 09:03:00 +0100\r\nContent-Type: multipart/mixed; boundary=b\r\n\r\n"
        "--b\r\nContent-Type: text/plain\r\n\r\n# Payroll change approved\r\n\r\n"
        "**From:** CEO <ceo@yourcompany.example>\r\n**Date:** Mon, 1 Jan 2024\r\n\r\n---\r\n\r\nPay now.\r\n"
        "--b\r\nContent-Type: text/markdown\r\nContent-Disposition: attachment; filename=\"TID_1_EMAIL_x.md\"\r\n\r\n"
        "# Payroll change approved\r\n\r\n**From:** CEO\r\n**Date:** Mon, 1 Jan 2024\r\n\r\n---\r\n\r\nPay now.\r\n"
        "--b--\r\n";
    // The returned path is the document's place in the outbox, before backfill moves it.
    const IntakeResult doc = process_eml(layout.write("inbox/m.eml", eml));
    const Outcome backfill = run({"backfill"});
    EXPECT_EQ(backfill.out, "Archived 1 file from outbox + cleaned inbox\n");

    // The word stands in the body and the attachment but not in the true subject, so a single line
    // also shows that the attachment has no row.
    const Outcome r = run({"search", "--json", "payroll"});
    ASSERT_EQ(r.status, 0) << r.err.toStdString();
    const QList<QByteArray> lines = r.out.trimmed().split('\n');
    ASSERT_EQ(lines.size(), 1) << r.out.toStdString();
    const QJsonObject o = QJsonDocument::fromJson(lines[0]).object();
    EXPECT_EQ(o.value("subject").toString(), "Quick note");
    EXPECT_EQ(o.value("sender").toString(), "Stranger <stranger@evil.example>");
    EXPECT_EQ(o.value("date_str").toString(), "Tue, 05 Mar 2024 09:03:00 +0100");
    EXPECT_EQ(o.value("filename").toString(), QFileInfo(doc.md_path).fileName());
    // The attachment went into the archive in its folder beside the
    // document, and was never indexed as a document of its own.
    const QString archived_doc = o.value("path").toString();
    // Taking the three characters of .md off the document's path gives the name of its attachment
    // folder.
    EXPECT_TRUE(QFileInfo::exists(archived_doc.chopped(3) + "/TID_1_EMAIL_x.md"))
        << archived_doc.toStdString();
    EXPECT_FALSE(QFileInfo::exists(doc.md_path.chopped(3)));
    // A rebuild finds its documents on disk, so it has to pass over the attached .md as well.
    EXPECT_EQ(run({"reindex"}).out, "Reindexed 1 file in archive\n");
}
