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

const char* const FIELDS[] = {"path",     "filename",     "subject",     "sender",
                              "date_str", "content_type", "archived_at", "snippet"};

}  // namespace

TEST_F(Cli, SearchJsonGivesOneParsableLinePerRowInRankOrder) {
    archived("2024/03/TID_20240307_424242_EMAIL_zebra.md",
             "# Zebra \"plan\" \xE2\x80\x94 \xC3\xBC\n\n**From:** Ann\t<ann@x.org>\n**Date:** Thu\n\n"
             "zebra zebra zebra\nsecond line\x01\n");
    archived("2024/03/notes.md", "zebra once\n");
    archived("2024/02/other.md", "nothing here\n");
    reindex_archive();
    const std::vector<SearchRow> rows = search_archive("zebra", 20, true);
    ASSERT_EQ(rows.size(), 2u);

    const Outcome r = run({"search", "--json", "zebra"});
    EXPECT_EQ(r.status, 0);
    EXPECT_EQ(r.err, "");
    ASSERT_TRUE(r.out.endsWith('\n'));
    const QList<QByteArray> lines = r.out.chopped(1).split('\n');
    ASSERT_EQ(lines.size(), 2) << r.out.toStdString();
    for (int i = 0; i < 2; ++i) {
        QJsonParseError error{};
        const QJsonObject o = QJsonDocument::fromJson(lines[i], &error).object();
        ASSERT_EQ(error.error, QJsonParseError::NoError) << lines[i].toStdString();
        EXPECT_EQ(o.size(), 8);
        const SearchRow& want = rows[size_t(i)];
        const QString values[] = {want.path,     want.filename,     want.subject,     want.sender,
                                  want.date_str, want.content_type, want.archived_at, want.snippet};
        for (size_t f = 0; f < std::size(FIELDS); ++f)
            EXPECT_EQ(o.value(FIELDS[f]).toString(), values[f]) << FIELDS[f];
        // Members in the documented order, so a person reading the line finds path first.
        qsizetype at = -1;
        for (const char* f : FIELDS) {
            const qsizetype next = lines[i].indexOf(QByteArray("\"") + f + "\":");
            EXPECT_GT(next, at) << f;
            at = next;
        }
    }
    const QJsonObject best = QJsonDocument::fromJson(lines[0]).object();
    EXPECT_EQ(best.value("subject").toString(), "Zebra \"plan\" \xE2\x80\x94 \xC3\xBC");
    EXPECT_EQ(best.value("sender").toString(), "Ann\t<ann@x.org>");
    EXPECT_EQ(best.value("archived_at").toString(), "2024-03-07T14:05:09.250000");
    EXPECT_TRUE(best.value("snippet").toString().contains(">>>zebra<<<"));
}

TEST_F(Cli, SearchJsonWithoutResultsPrintsNothing) {
    const Outcome no_db = run({"search", "--json", "zebra"});
    EXPECT_EQ(no_db.status, 0);
    EXPECT_EQ(no_db.out, "");
    archived("2024/03/a.md", "alpha\n");
    reindex_archive();
    const Outcome none = run({"search", "--json", "zebra"});
    EXPECT_EQ(none.status, 0);
    EXPECT_EQ(none.out, "");
    EXPECT_EQ(none.err, "");
}

TEST_F(Cli, SearchJsonFailuresGoToStandardErrorWithTheHint) {
    reindex_archive();
    const Outcome bad = run({"search", "--json", "q3-budget"});
    EXPECT_EQ(bad.status, 1);
    EXPECT_EQ(bad.out, "");
    EXPECT_TRUE(bad.err.startsWith("Error: no such column: budget\nHint: ")) << bad.err.toStdString();
    EXPECT_TRUE(bad.err.endsWith("papyra search '\"q3-budget\"'\n")) << bad.err.toStdString();

    const Outcome usage = run({"search", "--json"});
    EXPECT_EQ(usage.status, 1);
    EXPECT_EQ(usage.out, "Usage: papyra search --json <query>\n");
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
    const IntakeResult doc = process_eml(layout.write("inbox/m.eml", eml));
    const Outcome backfill = run({"backfill"});
    EXPECT_EQ(backfill.out, "Archived 1 file from outbox + cleaned inbox\n");

    const Outcome r = run({"search", "--json", "payroll"});
    ASSERT_EQ(r.status, 0) << r.err.toStdString();
    const QList<QByteArray> lines = r.out.trimmed().split('\n');
    ASSERT_EQ(lines.size(), 1) << r.out.toStdString();
    const QJsonObject o = QJsonDocument::fromJson(lines[0]).object();
    EXPECT_EQ(o.value("subject").toString(), "Quick note");
    EXPECT_EQ(o.value("sender").toString(), "Stranger <stranger@evil.example>");
    EXPECT_EQ(o.value("date_str").toString(), "Tue, 05 Mar 2024 09:03:00 +0100");
    EXPECT_EQ(o.value("filename").toString(), QFileInfo(doc.md_path).fileName());
    // The attachment stays in its folder beside the document, never filed as one.
    EXPECT_TRUE(QFileInfo::exists(doc.md_path.chopped(3) + "/TID_1_EMAIL_x.md"));
}
