// The four tools on a small archive made by each test: results, refusals,
// the path guard and the size cap. Nothing a tool does may change a file.
#include "archive/index.h"
#include "archive/search.h"
#include "convert/message.h"
#include "mcp/document_cache.h"
#include "mcp/mcp_support.h"
#include "mcp/text_cap.h"
#include "support/layout.h"

#include <QCryptographicHash>
#include <QDateTime>
#include <QDir>
#include <QFile>
#include <QJsonArray>
#include <QRegularExpression>
#include <gtest/gtest.h>
#include <tuple>
#include <vector>
#include <unistd.h>

using namespace papyra;
using namespace papyra::testing;

namespace {

// Parses an answer of one JSON object a line. A line that does not parse fails the test but still
// adds an empty object, so the row counts of the callers stay true to the number of lines.
QList<QJsonObject> json_lines(const QString& text) {
    QList<QJsonObject> out;
    for (const QString& line : text.split(u'\n', Qt::SkipEmptyParts)) {
        QJsonParseError error{};
        out << QJsonDocument::fromJson(line.toUtf8(), &error).object();
        EXPECT_EQ(error.error, QJsonParseError::NoError) << line.toStdString();
    }
    return out;
}

// Gives each test its own temporary folder tree, so counts such as "50 of 60" depend on nothing
// but what that test wrote.
class Tools : public ::testing::Test {
protected:
    TempLayout layout;
    // Writes the file and no more: a test that searches or lists must call reindex_archive
    // afterwards to get it into the index.
    QString doc(const QString& relative, const QByteArray& bytes) {
        return layout.write("inbox/archive/" + relative, bytes);
    }
    // Moves the file time into the past: 5 gives a time five minutes ago. setFileTime needs the
    // file open. A failed ASSERT leaves just this helper, not the calling test, and it compiles
    // only because the helper returns void.
    void set_modified(const QString& path, int minutes_ago) {
        QFile f(path);
        ASSERT_TRUE(f.open(QIODevice::ReadWrite));
        ASSERT_TRUE(f.setFileTime(QDateTime::currentDateTime().addSecs(-60 * minutes_ago),
                                  QFileDevice::FileModificationTime));
    }
};

}  // namespace

TEST_F(Tools, SearchGivesTheRowsOfSearchJsonAndHonoursTheLimit) {
    // Asked before anything is written or indexed, so the answer has to come without a database.
    EXPECT_EQ(call("search_archive", {{"query", "zebra"}}).text,
              "No results for: zebra (no archive at " + ARCHIVE + " yet)");  // no database
    // Sixty matches, more than the highest limit of fifty, so the cap on rows shows. The two-digit
    // names run from n00 to n59.
    for (int i = 0; i < 60; ++i)
        doc(QStringLiteral("2024/03/n%1.md").arg(i, 2, 10, QChar('0')),
            QStringLiteral("# Note %1\n\nzebra %2\n").arg(i).arg(QString(i % 7 + 1, 'z')).toUtf8());
    reindex_archive();

    struct Case {
        QJsonValue limit;
        int rows;
    };
    // QJsonValue() is a JSON null, so the first case sends a null limit and gets the default of
    // ten rows. 500 and 1e300 are both lowered to fifty; the latter is also far too large for any
    // integer type.
    const Case cases[] = {{QJsonValue(), 10}, {3, 3}, {50, 50}, {500, 50}, {1e300, 50}};
    for (const Case& c : cases) {
        QJsonObject args{{"query", "zebra"}};
        if (!c.limit.isUndefined()) args.insert("limit", c.limit);
        const ToolReply r = call("search_archive", args);
        EXPECT_FALSE(r.is_error) << r.text.toStdString();
        const QList<QJsonObject> rows = json_lines(r.text);
        EXPECT_EQ(rows.size(), c.rows);
        // The library's own search with the expected limit is the reference. Rows are compared by
        // position, so their order has to agree too.
        const std::vector<SearchRow> want = search_archive("zebra", c.rows);
        for (int i = 0; i < rows.size() && size_t(i) < want.size(); ++i) {
            EXPECT_EQ(rows[i].value("path").toString(), want[size_t(i)].path);
            EXPECT_EQ(rows[i].value("snippet").toString(), want[size_t(i)].snippet);
            // Fixes the number of fields in a row: adding or dropping one in the tool's output
            // needs a change here.
            EXPECT_EQ(rows[i].keys().size(), 11);
        }
        // arg replaces both places of %1 at once, so for 3 rows the pattern reads "3 of 60; offset
        // 3 reads on".
        EXPECT_EQ(r.note, c.rows == 50 ? "50 of 60; offset 50 reads on"
                                       : QStringLiteral("%1 of 60; offset %1 reads on").arg(c.rows));
    }
}

// A bare hyphen is not part of an FTS5 word, so the first query is retried as a quoted phrase and
// the note says so on a line of its own before the page count. The same phrase quoted by the
// caller is valid syntax and gets the page count alone.
TEST_F(Tools, AQueryFts5RejectsIsSearchedAsItsWordsAndSaysSo) {
    doc("2024/03/a.md", "# A\n\nq3-budget\n");
    reindex_archive();
    const ToolReply r = call("search_archive", {{"query", "q3-budget"}});
    EXPECT_FALSE(r.is_error) << r.text.toStdString();
    EXPECT_EQ(json_lines(r.text).size(), 1);
    EXPECT_EQ(r.note, "Searched as words: \"q3-budget\" (the query was not FTS5 syntax)\n1 of 1");
    EXPECT_EQ(call("search_archive", {{"query", "\"q3-budget\""}}).note, "1 of 1");
}

// The text mixes CR LF and LF line ends and has a letter outside ASCII, so any tidying of line
// ends or wrong decoding would show.
TEST_F(Tools, ReadDocumentGivesTheStoredTextOfArchiveAndOutboxDocuments) {
    const QByteArray text = "# Caf\xC3\xA9\r\n\r\n**From:** Ann\r\nbody\n";
    const QString archived = doc("2024/03/a.md", text);
    const QString outbox = layout.write("inbox/outbox/TID_x.md", "# Out\n");
    EXPECT_EQ(call("read_document", {{"path", archived}}).text, QString::fromUtf8(text));
    EXPECT_EQ(call("read_document", {{"path", outbox}}).text, "# Out\n");
    // A relative path is taken from the working folder, as on the command line.
    const QString here = QDir::currentPath();
    // The working folder belongs to the whole process, so the old one is put back below for the
    // tests that follow.
    ASSERT_TRUE(QDir::setCurrent(layout.path("inbox")));
    EXPECT_EQ(call("read_document", {{"path", "archive/2024/03/../03/a.md"}}).text, QString::fromUtf8(text));
    QDir::setCurrent(here);
}

TEST_F(Tools, PathsOutsideTheInboxTreeAndTheOutboxAreRefused) {
    const QString secret = layout.write("secret.md", "# Secret\n");
    layout.write("inbox-old/x.md", "# Old\n");
    // Moves the outbox out of the inbox before anything is written to it, so the last check can
    // tell the outbox's own permission from the inbox's.
    layout.configure([&](Config& c) { c.outbox = layout.path("out"); });  // an outbox of its own
    const QString out_doc = layout.write("out/TID_a.md", "# A\n");
    QDir().mkpath(layout.path("inbox/archive"));
    // Two links lead out: link.md points at the secret file itself, and inbox/up at the root of
    // the layout, so that inbox/up/secret.md names the same file through a folder.
    ASSERT_EQ(::symlink(QFile::encodeName(secret).constData(),
                        QFile::encodeName(layout.path("inbox/archive/link.md")).constData()),
              0);
    ASSERT_EQ(::symlink(QFile::encodeName(layout.root()).constData(),
                        QFile::encodeName(layout.path("inbox/up")).constData()),
              0);
    struct Case {
        QString path;
        QString says;
    };
    // Each case pairs a path with a word its error must contain. Comparing the text of paths is
    // not enough here: the dotted path begins with the inbox's folder and yet ends outside it, and
    // the links show it only once they are resolved.
    const Case refused[] = {
        {secret, "refused"},
        {layout.path("inbox/archive/../../secret.md"), "refused"},  // starts with the inbox's text
        {layout.path("inbox-old/x.md"), "refused"},                 // shares the inbox's prefix
        {layout.path("inbox/archive/link.md"), "refused"},          // a link leading out
        {layout.path("inbox/up/secret.md"), "refused"},             // a folder link leading out
        {layout.path("out/../secret.md"), "refused"},
        {"/etc/passwd", "refused"},
        {layout.path("inbox/archive/none.md"), "no such file"},
        {layout.path("inbox/archive"), "not a regular file"},
        {"", "empty"},
    };
    // Both tools get the same list, because each opens a path given by the caller.
    for (const char* tool : {"read_document", "convert_email"}) {
        for (const Case& c : refused) {
            const ToolReply r = call(tool, {{"path", c.path}});
            EXPECT_TRUE(r.is_error) << tool << " " << c.path.toStdString();
            EXPECT_TRUE(r.text.contains(c.says)) << r.text.toStdString();
            // The refusal itself must not carry any of the file's content.
            EXPECT_FALSE(r.text.contains("# Secret")) << r.text.toStdString();
        }
    }
    // The outbox counts even where it lies outside the inbox.
    EXPECT_EQ(call("read_document", {{"path", out_doc}}).text, "# A\n");
}

// In UTF-8 the byte E9 opens a sequence of three, but a line end follows it, so the text is
// invalid. The tool refuses it instead of passing on replacement characters.
TEST_F(Tools, ReadDocumentRefusesTextThatIsNotUtf8) {
    const ToolReply r = call("read_document", {{"path", doc("2024/03/b.md", "caf\xE9\n")}});
    EXPECT_TRUE(r.is_error);
    EXPECT_TRUE(r.text.endsWith("not valid UTF-8 text")) << r.text.toStdString();
}

TEST_F(Tools, ALongDocumentIsCutAtTheCapAndSaysSo) {
    // Two-byte letters, so the cap falls inside a character.
    const QByteArray big = "# Big!\n" + QByteArray(150 * 1024, 'a') +
                           QString(40 * 1024, QChar(0xE9)).toUtf8();
    // The heading takes 7 bytes and the letters a 153600, so the two-byte letters start at 153607,
    // an odd offset. An even cap therefore splits one of them, and the cut falls one byte earlier,
    // at MAX_TEXT_BYTES - 1.
    const ToolReply r = call("read_document", {{"path", doc("2024/03/big.md", big)}});
    EXPECT_FALSE(r.is_error);
    EXPECT_EQ(r.note, QStringLiteral("[Cut: the first %1 of %2 bytes are shown; offset %1 reads on.]")
                          .arg(MAX_TEXT_BYTES - 1)
                          .arg(big.size()));
    EXPECT_EQ(r.text.toUtf8(), big.left(MAX_TEXT_BYTES - 1)) << "the document's item holds its bytes only";
}

// Every tool that can give a long text cuts it at the cap and says so: a
// converted message, many search rows, many recent documents.
TEST_F(Tools, EveryLongResultIsCutAtTheCapAndSaysSo) {
    // The long subject makes the lists long, not the number of rows: fifty rows carrying it come
    // to more than 250000 bytes.
    const QString long_subject = QString(5000, u'w');
    for (int i = 0; i < 200; ++i)
        doc(QStringLiteral("2024/03/n%1.md").arg(i, 3, 10, QChar('0')),
            ("# " + long_subject + " " + QString::number(i) + "\n\nzebra\n").toUtf8());
    reindex_archive();
    // 4000 lines of 78 bytes, 312000 in all before conversion.
    const QString eml = layout.write("inbox/archive/2024/03/long.eml",
                                     "Subject: Long\r\n\r\n" + (QByteArray(76, 'x') + "\r\n").repeated(4000));
    struct Case {
        const char* tool;
        QJsonObject args;
    };
    const Case cases[] = {
        {"convert_email", {{"path", eml}}},
        {"search_archive", {{"query", "zebra"}, {"limit", 50}}},
        {"list_recent", {{"limit", 200}}},
    };
    // The document tools name the offset that reads on (a converted message
    // with its digest); the lists cannot be read on.
    static const QRegularExpression note(
        QStringLiteral("^\\[Cut: the first (\\d+) of (\\d+) bytes are shown"
                       "(?:; offset \\1 reads on(?:, with digest [0-9a-f]{16})?)?\\.\\]$"));
    // The pattern's \1 demands that the offset to read on from equals the number of bytes shown,
    // so a note with two different figures does not match.
    for (const Case& c : cases) {
        SCOPED_TRACE(c.tool);
        const ToolReply r = call(c.tool, c.args);
        EXPECT_FALSE(r.is_error) << r.text.left(200).toStdString();
        const QRegularExpressionMatch m = note.match(
            r.note.section(u'\n', 0, 0));  // a page's reach may follow
        ASSERT_TRUE(m.hasMatch()) << r.note.toStdString();
        const qint64 shown = m.captured(1).toLongLong();
        // The second figure is the size of the full text, which must exceed the cap, or there was
        // no reason to cut.
        EXPECT_GT(m.captured(2).toLongLong(), MAX_TEXT_BYTES);
        EXPECT_LE(shown, MAX_TEXT_BYTES);
        // A UTF-8 character has at most four bytes, so stepping back to a whole one costs three at
        // most: the cut lies between MAX_TEXT_BYTES - 3 and MAX_TEXT_BYTES.
        EXPECT_GT(shown, MAX_TEXT_BYTES - 4);
        // The count in the note must be that of the bytes really delivered, since a caller goes on
        // from there.
        EXPECT_EQ(r.text.toUtf8().size(), shown);
    }
}

// Offset by offset, as each cut note says, a long document is read to its end:
// the windows join to the whole text, whatever character an offset falls into.
TEST_F(Tools, ALongDocumentIsReadToItsEndWithOffsets) {
    const QString clef = QString::fromUcs4(U"\U0001D11E");  // four bytes: cuts fall inside it
    QString whole = "# Long\n\n";
    // At least three times the cap, so at least three windows are needed. The lines differ in
    // length, by the digits of i and by 0 to 12 two-byte letters, so the cuts do not keep meeting
    // the same place in a line.
    for (int i = 0; whole.toUtf8().size() < 3 * MAX_TEXT_BYTES; ++i)
        whole += QString::number(i) + clef + QString(i % 13, QChar(0xE9)) + u'\n';
    const QByteArray utf8 = whole.toUtf8();
    // The three bytes of the byte order mark are in the file but not in utf8, so the text, the
    // offsets and the total must all leave them out.
    const QString md = doc("2024/03/long.md", "\xEF\xBB\xBF" + utf8);  // the mark is not counted
    const QString eml = layout.write("inbox/archive/2024/03/long.eml",
                                     "Subject: Long\r\n\r\n" + (QByteArray(60, 'x') + "\r\n").repeated(8000));
    // The expected text comes from the converter directly, so the windows of convert_email are
    // checked against a whole that was never cut.
    const QByteArray converted = parse_eml(eml).markdown.toUtf8();
    static const QRegularExpression from(QStringLiteral("^\\[From byte (\\d+) of (\\d+)\\.\\]"));
    static const QRegularExpression cut(
        QStringLiteral("\\[Cut: .* offset (\\d+) reads on(?:, with digest ([0-9a-f]{16}))?\\.\\]$"));
    for (const auto& [tool, path, want] :
         {std::tuple{"read_document", md, utf8}, std::tuple{"convert_email", eml, converted}}) {
        SCOPED_TRACE(tool);
        QByteArray joined;
        qint64 offset = 0;
        QString digest;
        // Ten calls are more than enough; the bound keeps a wrong offset from looping for ever,
        // and an unfinished text then fails the comparison below.
        for (int calls = 0; calls < 10; ++calls) {
            QJsonObject args{{"path", path}, {"offset", double(offset)}};
            // Sent once a note has given one, just as a caller following the notes would do.
            if (!digest.isEmpty()) args.insert("digest", digest);
            const ToolReply r = call(tool, args);
            ASSERT_FALSE(r.is_error) << r.text.left(200).toStdString();
            const QRegularExpressionMatch start = from.match(r.note);
            // A window that starts at 0 has no "From byte" line, even though the first call sends
            // offset 0 explicitly.
            EXPECT_EQ(start.hasMatch(), offset > 0) << r.note.toStdString();
            if (offset > 0) {
                EXPECT_EQ(start.captured(1).toLongLong(),
                          joined.size());  // starts where the last one stopped
                EXPECT_EQ(start.captured(2).toLongLong(), want.size());
            }
            joined += r.text.toUtf8();  // the document's item is its bytes alone
            const QRegularExpressionMatch m = cut.match(r.note);
            // A note without a cut means that this window reached the end.
            if (!m.hasMatch()) break;
            offset = m.captured(1).toLongLong();
            digest = m.captured(2);
            // A stored document's note has no digest, while that of a converted message has one.
            // The names are compared as text, since comparing the char pointers would compare
            // addresses.
            EXPECT_EQ(digest.isEmpty(), QString::fromLatin1(tool) == QLatin1String("read_document"));
        }
        EXPECT_EQ(joined, want);
    }
    // An offset inside a character starts at the next whole one.
    const qsizetype in_clef = utf8.indexOf(clef.toUtf8(), 100 * 1024) + 2;
    // in_clef points two bytes into a four-byte character. If that character starts at p, the call
    // asks for p + 2 and the window starts at p + 4, which is in_clef + 2.
    const ToolReply inside = call("read_document", {{"path", md}, {"offset", double(in_clef)}});
    EXPECT_TRUE(
        inside.note.startsWith(QStringLiteral("[From byte %1 of %2.]").arg(in_clef + 2).arg(utf8.size())))
        << inside.note.toStdString();
    EXPECT_TRUE(inside.text.toUtf8().startsWith(utf8.mid(in_clef + 2, 20)))
        << inside.text.left(80).toStdString();
    // The last valid offset is one below the size: an offset equal to it is refused, not answered
    // with an empty text.
    EXPECT_TRUE(call("read_document", {{"path", md}, {"offset", double(utf8.size())}}).is_error);
    // A whole number past the end is a tool error, since it takes the document to know its size.
    // The values below are wrong for any document and become JSON-RPC errors.
    const ToolReply past = call("convert_email", {{"path", eml}, {"offset", 1e12}});
    EXPECT_TRUE(past.is_error);
    EXPECT_TRUE(past.text.contains("is past the end of the document")) << past.text.toStdString();
    // Negative, fractional, and digits sent as a string, which are not converted to a number.
    for (const QJsonValue& bad : {QJsonValue(-1), QJsonValue(1.5), QJsonValue("10")}) {
        const QJsonObject r = reply_to(
            request(7, "tools/call",
                    {{"name", "read_document"}, {"arguments", QJsonObject{{"path", md}, {"offset", bad}}}}));
        EXPECT_EQ(r.value("error").toObject().value("code").toInt(), -32602);
    }
}

TEST(TextCap, CutsBetweenCharactersOnlyWhenTheTextIsTooLong) {
    // kept counts UTF-8 bytes, not characters, and -1 marks a text that must come back unchanged
    // and without a note.
    struct Case {
        QString text;
        qint64 kept;  // -1: whole
    };
    const QString e_acute(1, QChar(0xE9));
    const QString clef = QString::fromUcs4(U"\U0001D11E");  // four bytes
    // Exactly at the cap nothing is cut. MAX - 1 letters and a two-byte one make MAX + 1 bytes, so
    // the last letter goes; after MAX - 2 the four-byte clef goes whole. In the fifth case the
    // clef ends right at the cap, so it stays and just the b is lost.
    const Case cases[] = {
        {QString(MAX_TEXT_BYTES, 'a'), -1},
        {QString(MAX_TEXT_BYTES + 1, 'a'), MAX_TEXT_BYTES},
        {QString(MAX_TEXT_BYTES - 1, 'a') + e_acute, MAX_TEXT_BYTES - 1},
        {QString(MAX_TEXT_BYTES - 2, 'a') + clef, MAX_TEXT_BYTES - 2},
        {QString(MAX_TEXT_BYTES - 4, 'a') + clef + "b", MAX_TEXT_BYTES},
        {QString(), -1},
    };
    for (const Case& c : cases) {
        const CappedText out = capped(c.text);
        if (c.kept < 0) {
            EXPECT_EQ(out.text, c.text);
            EXPECT_TRUE(out.note.isEmpty());
            continue;
        }
        // This function names no offset; the longer notes that say where to read on come from the
        // tools.
        EXPECT_EQ(out.note, QStringLiteral("[Cut: the first %1 of %2 bytes are shown.]")
                                .arg(c.kept)
                                .arg(c.text.toUtf8().size()));
        EXPECT_EQ(out.text, QString::fromUtf8(c.text.toUtf8().left(c.kept)));
    }
}

TEST_F(Tools, ConvertEmailGivesTheDocumentAndCreatesNothing) {
    const QString eml = layout.write("inbox/archive/2024/03/budget.eml", fixture("mail/budget.eml"));
    const QString waiting = layout.write("inbox/launch.eml", fixture("mail/launch_html.eml"));
    // Listed after both messages are written and before the first call, so any file that a
    // conversion leaves behind shows up in the comparison at the end.
    const QStringList before = layout.files_under(".");
    const ToolReply r = call("convert_email", {{"path", eml}});
    EXPECT_FALSE(r.is_error) << r.text.toStdString();
    EXPECT_EQ(r.text, parse_eml(eml).markdown);
    // The attachment is still named in the text, although it is not saved.
    EXPECT_TRUE(r.text.contains("`numbers.csv`"));
    // A message still waiting in the inbox can be converted as well as an archived one.
    EXPECT_EQ(call("convert_email", {{"path", waiting}}).text, parse_eml(waiting).markdown);
    EXPECT_EQ(layout.files_under("."), before);
}

TEST_F(Tools, ListRecentGivesTheIndexNewestMessageFirstWithTheFilters) {
    // An index that does not exist yet is a plain answer, not an error, and its words differ from
    // those for filters that match nothing.
    const ToolReply none = call("list_recent", {});  // no index yet
    EXPECT_FALSE(none.is_error);
    EXPECT_EQ(none.text, "No documents in the outbox or the archive yet.");
    // This Date has a day but no time, so it yields no sortable date: the row keeps the written
    // form in date_str, has an empty date and comes last.
    const QString old_doc = doc("2023/12/old.md", "# Old one\n\n**Date:** Mon, 4 Dec 2023\n");
    const QString mid_doc = doc(
        "2024/03/TID_20240201_222222_EMAIL_mid.md",
        "# Middle\n\n**From:** Bob Marsh <bob@example.com>\n**To:** Ann Lee "
        "<ann@example.org>\n**Date:** Thu, 01 Feb 2024 10:00:00 +0100\n\n---\n\nmid\n");
    const QString new_doc = layout.write(
        "inbox/outbox/TID_20240301_111111_EMAIL_newest.md",
        "# Newest\n\n**From:** Ann Lee <ann@example.org>\n**To:** Bob "
        "<bob@example.com>\n**Date:** Fri, 01 Mar 2024 10:00:00 +0000\n\n---\n\nnew\n");
    const QString gone = doc("2024/03/gone.md", "# Gone\n");
    // Three things that must not be counted as documents: a file of another type, a message, and a
    // folder whose name ends in .md.
    layout.write("inbox/outbox/numbers.csv", "not a document");
    layout.write("inbox/archive/2024/03/mail.eml", "not a document either");
    QDir().mkpath(layout.path("inbox/archive/2024/03/folder.md"));
    // A link back up would make a walk that follows links go round forever.
    ASSERT_EQ(::symlink(QFile::encodeName(layout.path("inbox")).constData(),
                        QFile::encodeName(layout.path("inbox/archive/loop")).constData()),
              0);
    // The old, middle and newest documents and the one about to be removed.
    ASSERT_EQ(reindex_archive(), 4);
    // Filing order and file times say nothing: the message's own date does.
    set_modified(new_doc, 300);
    // Removed after indexing, so its row stays in the index while the file is gone.
    ASSERT_TRUE(QFile::remove(gone));

    const ToolReply page = call("list_recent", {});
    const QList<QJsonObject> all = json_lines(page.text);
    ASSERT_EQ(all.size(), 3);
    EXPECT_EQ(page.note, "3 of 4");  // the row of the file that went is counted, not shown
    EXPECT_EQ(all[0].value("path").toString(), new_doc);
    EXPECT_EQ(all[0].value("folder").toString(), "outbox");
    EXPECT_EQ(all[0].value("subject").toString(), "Newest");
    EXPECT_EQ(all[0].value("sender").toString(), "Ann Lee <ann@example.org>");
    EXPECT_EQ(all[0].value("date").toString(), "2024-03-01T10:00:00Z");
    EXPECT_EQ(all[0].value("date_str").toString(), "Fri, 01 Mar 2024 10:00:00 +0000");
    EXPECT_FALSE(all[0].value("modified").toString().isEmpty());
    EXPECT_EQ(all[1].value("path").toString(), mid_doc);
    EXPECT_EQ(all[1].value("folder").toString(), "archive");
    // Dates are given in UTC: 10:00 at +0100 becomes 09:00Z, while date_str keeps the header as
    // written.
    EXPECT_EQ(all[1].value("date").toString(), "2024-02-01T09:00:00Z");
    EXPECT_EQ(all[2].value("subject").toString(), "Old one");  // no time in its Date: last
    EXPECT_EQ(all[2].value("date").toString(), "");
    EXPECT_EQ(all[2].value("date_str").toString(), "Mon, 4 Dec 2023");

    const ToolReply two = call("list_recent", {{"limit", 2}});
    ASSERT_EQ(json_lines(two.text).size(), 2);
    EXPECT_EQ(two.note, "2 of 4; offset 2 reads on");
    // Two rows are left after the first two, but one belongs to the removed file, so a single row
    // is shown.
    const QList<QJsonObject> rest = json_lines(call("list_recent", {{"offset", 2}}).text);
    ASSERT_EQ(rest.size(), 1);
    EXPECT_EQ(rest[0].value("subject").toString(), "Old one");
    // Ann is the sender of the newest document and the recipient of the middle one, so a filter
    // that looked at both headers would give two rows.
    const QList<QJsonObject> to_ann = json_lines(call("list_recent", {{"to", "ann@example.org"}}).text);
    ASSERT_EQ(to_ann.size(), 1);
    EXPECT_EQ(to_ann[0].value("path").toString(), mid_doc);
    EXPECT_EQ(call("list_recent", {{"from", "nobody"}}).text, "No documents match these arguments.");
}

// read_document takes a message file for the document made from it.
TEST_F(Tools, ReadDocumentGivenAMessageFileGivesItsDocument) {
    const QByteArray eml =
        "From: Ann <ann@example.org>\r\nSubject: Plans\r\nDate: Tue, 05 Mar 2024 09:03:00 +0100\r\n\r\nHi\r\n";
    const QString message = doc("2024/03/plans.eml", eml);
    // Subject, sender and Date repeat those of the message above, while the file name differs from
    // it in more than its ending.
    const QByteArray text =
        "# Plans\n\n**From:** Ann <ann@example.org>\n**Date:** Tue, 05 Mar 2024 09:03:00 +0100\n\n---\n\nHi";
    doc("2024/03/TID_20240305_000001_EMAIL_plans.md", text);
    // Has no document of its own, for the refusal below.
    const QString other = doc("2024/03/other.eml", "Subject: Other\r\n\r\nx\r\n");
    // The message is matched to its document through the index, so this has to run after both are
    // written.
    reindex_archive();
    const ToolReply r = call("read_document", {{"path", message}});
    EXPECT_FALSE(r.is_error) << r.text.toStdString();
    EXPECT_EQ(r.text, QString::fromUtf8(text));
    // The tool does not convert in place of a missing document; it names the tool that does.
    const ToolReply none = call("read_document", {{"path", other}});
    EXPECT_TRUE(none.is_error);
    EXPECT_TRUE(
        none.text.endsWith("no document of this message is in the index; convert_email gives its document "
                           "without saving one"))
        << none.text.toStdString();
}

// A bad filter is the caller's mistake, and the answer says which argument to change.
TEST_F(Tools, BadFilterArgumentsSayWhatToChange) {
    // No archive is made in this test, so the answers depend on the arguments alone. 2024-02-30
    // has the right shape but is no day of the calendar, so the value is checked and not just its
    // form.
    const std::pair<QJsonObject, const char*> cases[] = {
        {{{"query", "x"}, {"after", "March"}},
         "Argument after must be a day written YYYY-MM-DD, e.g. \"2024-03-01\"; it was \"March\""},
        {{{"query", "x"}, {"before", "2024-02-30"}},
         "Argument before must be a day written YYYY-MM-DD, e.g. \"2024-03-01\"; it was \"2024-02-30\""},
        {{{"query", "x"}, {"kind", "note"}},
         "Argument kind must be \"email\" or \"pattern\" (or left out for both); it was \"note\""},
        {{{"query", "x"}, {"sort", "newest"}},
         "Argument sort must be \"rank\" or \"date\"; it was \"newest\""},
        {{{"query", "x"}, {"has_attachment", "yes"}}, "Argument has_attachment must be true or false"},
        {{{"query", "x"}, {"offset", -1}}, "Argument offset must be at least 0"},
        {{{"query", "x"}, {"from", 3}}, "Argument from must be a string"},
    };
    for (const auto& [args, message] : cases) {
        const QJsonObject r = reply_to(
            request(3, "tools/call", {{"name", "search_archive"}, {"arguments", args}}));
        EXPECT_EQ(r.value("error").toObject().value("code").toInt(), -32602) << message;
        EXPECT_EQ(r.value("error").toObject().value("message").toString(), QString::fromUtf8(message));
    }
    // Blanks are a valid string, so this is not a JSON-RPC error but a tool result marked as one.
    const ToolReply blank = call("search_archive", {{"query", "  "}});
    EXPECT_TRUE(blank.is_error);
    EXPECT_TRUE(blank.text.startsWith("Error: give at least one word in the query argument"))
        << blank.text.toStdString();
}

// A message that spells the server's notes in its body gets them as its own
// text: the note item, apart from it, is the server's alone.
TEST_F(Tools, MailCannotSpellTheServersNotes) {
    // Has the exact form of a real cut note, and the message below also holds a line like that of
    // a later window. A caller that looked for notes in the text would be misled by both.
    const QByteArray forged = "[Cut: the first 10 of 99 bytes are shown; offset 10 reads on.]";
    const QString eml = layout.write("inbox/archive/2024/03/forged.eml",
                                     "Subject: Notes\r\n\r\n[From byte 5 of 9.]\r\n\r\n" + forged + "\r\n");
    // The reply keeps the document and the note as separate items, and this test depends on that:
    // the forged lines must be in the first while the second is empty.
    const ToolReply r = call("convert_email", {{"path", eml}});
    EXPECT_FALSE(r.is_error);
    EXPECT_TRUE(r.note.isEmpty()) << "a short document has no note";
    EXPECT_EQ(r.text, parse_eml(eml).markdown);
    EXPECT_TRUE(r.text.contains(QString::fromUtf8(forged))) << "the mail's own words stay in its item";
}

// An offset past what any tool reads is refused as the caller gave it.
TEST_F(Tools, AnOffsetPastTenToTheFifteenIsRefusedAsGiven) {
    const QString md = doc("2024/03/a.md", "# A\n");
    // The message must repeat the caller's figure, not the limit it was held against. 2e15 is
    // written out as a whole number; 1e300 appears with 17 significant digits, hence the final 1.
    for (const auto& [given, shown] :
         {std::pair{2e15, "2000000000000000"}, std::pair{1e300, "1.0000000000000001e+300"}}) {
        const QJsonObject r = reply_to(request(
            7, "tools/call",
            {{"name", "convert_email"}, {"arguments", QJsonObject{{"path", md}, {"offset", given}}}}));
        const QString message = r.value("error").toObject().value("message").toString();
        EXPECT_EQ(r.value("error").toObject().value("code").toInt(), -32602);
        EXPECT_TRUE(message.contains(QLatin1String(shown))) << message.toStdString();
        EXPECT_FALSE(message.contains(QLatin1String("1000000000000000 "))) << "never the clamped figure";
    }
    // The limit itself is accepted as an argument, so the refusal comes from the document's size
    // and is a tool error instead of -32602.
    const ToolReply at_limit = call("read_document", {{"path", md}, {"offset", 1e15}});
    EXPECT_TRUE(at_limit.is_error);
    EXPECT_TRUE(at_limit.text.contains("offset 1000000000000000 is past the end"))
        << at_limit.text.toStdString();
}

// Paging through a message converts it once; a file that changes, or one
// pushed out by eight others, is converted again.
TEST_F(Tools, ConvertEmailKeepsTheLastEightDocuments) {
    std::vector<QString> messages;
    // One message more than are kept. Each has 4000 lines of 72 bytes, 288000 in all, so that
    // there is a second window to ask for, and its own letter, so that no two convert to the same
    // text.
    for (int i = 0; i <= kCachedDocuments; ++i)
        messages.push_back(layout.write(QStringLiteral("inbox/archive/2024/03/m%1.eml").arg(i),
                                        "Subject: M" + QByteArray::number(i) + "\r\n\r\n" +
                                            (QByteArray(70, char('a' + i)) + "\r\n").repeated(4000)));
    const QString first = messages[0];
    // The counter is not reset for a test, so the checks use the difference from here.
    const qint64 before = conversions_run();
    call("convert_email", {{"path", first}});
    call("convert_email", {{"path", first}, {"offset", double(MAX_TEXT_BYTES)}});
    call("convert_email", {{"path", first}});
    EXPECT_EQ(conversions_run() - before, 1) << "paging reads the kept document";
    // Just the file time changes; the content is the same, and it is still converted again.
    set_modified(first, 5);
    call("convert_email", {{"path", first}});
    EXPECT_EQ(conversions_run() - before, 2) << "a changed modification time converts again";
    // Seven more conversions bring the total to nine: two of the first message and one for each of
    // these. The first is then read from the kept ones, which also makes it the one used last.
    for (int i = 1; i < kCachedDocuments; ++i) call("convert_email", {{"path", messages[size_t(i)]}});
    call("convert_email", {{"path", first}});
    EXPECT_EQ(conversions_run() - before, 1 + kCachedDocuments) << "the eight last documents are kept";
    call("convert_email", {{"path", messages.back()}});  // the ninth: the one used longest ago goes
    // Must come before messages[1] is asked for: that conversion lets another document go, and
    // without this read it would be messages[2].
    call("convert_email", {{"path", messages[2]}});
    EXPECT_EQ(conversions_run() - before, 2 + kCachedDocuments) << "the others stay";
    // The first message was read again after this one, so this was the one used longest ago when
    // the ninth came in.
    call("convert_email", {{"path", messages[1]}});
    EXPECT_EQ(conversions_run() - before, 3 + kCachedDocuments) << "the one used longest ago was let go";
}

// The digest of a cut note, passed back, tells a changed document from the
// one the earlier windows came from.
TEST_F(Tools, ADigestRefusesADocumentThatHasChangedSince) {
    // 288000 bytes, long enough to be cut, since a digest is given with a cut note.
    const QByteArray body = (QByteArray(70, 'x') + "\r\n").repeated(4000);
    const QString eml = layout.write("inbox/archive/2024/03/d.eml", "Subject: D\r\n\r\n" + body);
    const ToolReply first = call("convert_email", {{"path", eml}});
    static const QRegularExpression cut(
        QStringLiteral("offset (\\d+) reads on, with digest ([0-9a-f]{16})\\.\\]$"));
    const QRegularExpressionMatch m = cut.match(first.note);
    ASSERT_TRUE(m.hasMatch()) << first.note.toStdString();
    // Taken over the whole converted document, so a change anywhere in it shows, even outside the
    // window being read.
    EXPECT_EQ(m.captured(2), QString::fromLatin1(QCryptographicHash::hash(parse_eml(eml).markdown.toUtf8(),
                                                                          QCryptographicHash::Sha256)
                                                     .toHex()
                                                     .left(16)));
    // The same arguments are sent before and after the change, so the file is the one thing that
    // differs.
    const QJsonObject on{{"path", eml}, {"offset", m.captured(1).toDouble()}, {"digest", m.captured(2)}};
    EXPECT_FALSE(call("convert_email", on).is_error) << "the same document reads on";
    // Overwrites the message with another subject and the same body. The offset stays within the
    // document, so the refusal can come from the digest alone.
    layout.write("inbox/archive/2024/03/d.eml", "Subject: D, corrected\r\n\r\n" + body);
    const ToolReply changed = call("convert_email", on);
    EXPECT_TRUE(changed.is_error);
    EXPECT_TRUE(changed.text.endsWith("the document has changed since; read it again from offset 0"))
        << changed.text.toStdString();
    // The digest is optional: with an offset alone the new text is read from that byte, and
    // nothing tells the caller that it has changed.
    QJsonObject again = on;
    again.remove("digest");
    EXPECT_FALSE(call("convert_email", again).is_error) << "without a digest the new document reads";
}
