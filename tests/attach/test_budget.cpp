// One reading budget for all of a message's attachments, asserted on the
// work counters it keeps (bytes inflated and written, tokens read) rather
// than on a clock: files that multiply their work (a footnote referred to a
// hundred thousand times, central directory entries sharing one bomb, many
// packages in one message) stop where the account is spent and say so. And
// the names of ZIP entries as the archiver meant them.
#include "attach/attachment.h"
#include "attach/calendar.h"
#include "attach/csv.h"
#include "attach/zip.h"
#include "mime/rtf.h"
#include "zip_maker.h"

#include <gtest/gtest.h>

using namespace papyra;
using namespace papyra::attach;
using namespace papyra::test;

namespace {

const QByteArray kW =
    "xmlns:w=\"http://schemas.openxmlformats.org/wordprocessingml/2006/main\" "
    "xmlns:r=\"http://schemas.openxmlformats.org/officeDocument/2006/relationships\"";

std::optional<AttachmentText> read_with(ReadBudget& budget, const QString& name, const QByteArray& data) {
    return read_attachment({name, QStringLiteral("application/octet-stream"), QByteArray(), data}, budget);
}

// A Word file of one paragraph holding `refs` references to one footnote
// of `note_chars` characters.
QByteArray footnote_bomb(int refs, int note_chars) {
    QByteArray body = "<w:document " + kW + "><w:body><w:p><w:r><w:t>Visible</w:t></w:r>";
    for (int i = 0; i < refs; ++i) body += "<w:r><w:footnoteReference w:id=\"1\"/></w:r>";
    body += "</w:p></w:body></w:document>";
    const QByteArray note = "<w:footnotes " + kW + "><w:footnote w:id=\"1\"><w:p><w:r><w:t>NOTE-START " +
                            QByteArray(note_chars, 'n') + "</w:t></w:r></w:p></w:footnote></w:footnotes>";
    return make_zip({{"word/document.xml", body}, {"word/footnotes.xml", note}});
}

}  // namespace

TEST(ReadBudget, ANoteReferredToAHundredThousandTimesIsWrittenOnce) {
    const QByteArray docx = footnote_bomb(100000, 20000);
    ASSERT_LT(docx.size(), 700 * 1024);
    ReadBudget budget;
    const std::optional<AttachmentText> t = read_with(budget, QStringLiteral("bomb.docx"), docx);
    ASSERT_TRUE(t);
    EXPECT_EQ(t->markdown.count(QLatin1String("NOTE-START")), 1);
    EXPECT_TRUE(t->markdown.contains(QLatin1String("Visible")));
    // The parts inflate to some 4.5 MB and the output is bounded: far from
    // the two gigabytes of one copy of the note per reference.
    EXPECT_LT(budget.inflated, 16 << 20) << budget.inflated;
    EXPECT_LT(budget.tokens, 1'000'000);
}

TEST(ReadBudget, EntriesSharingTheirDataAreListedAndReadOnce) {
    // Twenty central entries naming one Word file of 3 MB of XML.
    QByteArray xml = "<w:document " + kW + "><w:body>" + "<w:p><w:r><w:t>SHARED-TEXT</w:t></w:r></w:p>";
    for (int i = 0; xml.size() < (3 << 20); ++i)
        xml += "<w:p><w:r><w:t>line " + QByteArray::number(i * 7919) + "</w:t></w:r></w:p>";
    xml += "</w:body></w:document>";
    QByteArray zip = make_zip({{"first.docx", make_zip({{"word/document.xml", xml}}), false}});
    const qsizetype dir = zip.lastIndexOf("PK\x01\x02");
    const QByteArray entry = zip.mid(dir, 46 + 10);  // "first.docx"
    QByteArray out = zip.left(dir);
    const int copies = 20;
    for (int i = 0; i < copies; ++i) {
        QByteArray e = entry;
        if (i > 0) e.replace("first.docx", "copy" + QByteArray::number(10 + i) + ".bin");
        out += e.left(46 + 10);
    }
    out += QByteArray("PK\x05\x06", 4);
    le(out, 0, 4), le(out, copies, 2), le(out, copies, 2),
        le(out, std::uint64_t(56) * std::uint64_t(copies), 4), le(out, std::uint64_t(dir), 4), le(out, 0, 2);
    ReadBudget budget;
    const std::optional<AttachmentText> t = read_with(budget, QStringLiteral("shared.zip"), out);
    ASSERT_TRUE(t);
    EXPECT_EQ(t->markdown.count(QLatin1String("shares its data with `first.docx`")), copies - 1)
        << t->markdown.left(3000).toStdString();
    EXPECT_EQ(t->markdown.count(QLatin1String("# `first.docx`")), 1) << "the first is read";
    EXPECT_EQ(t->markdown.count(QLatin1String("SHARED-TEXT")), 1);
    // One copy inflated (the inner document and its part), not twenty.
    EXPECT_LT(budget.inflated, 3 * (3 << 20) + (4 << 20)) << budget.inflated;
}

TEST(ReadBudget, OneAccountStopsEveryReaderOfTheMessage) {
    const QByteArray big =
        "<w:document " + kW + "><w:body>" +
        QByteArray("<w:p><w:r><w:t>words of a paragraph</w:t></w:r></w:p>").repeated(4000) +
        "</w:body></w:document>";
    const QByteArray docx = make_zip({{"word/document.xml", big}});
    QByteArray csv;
    for (int i = 0; i < 3000; ++i) csv += "a,b,c\n";
    QByteArray ics = "BEGIN:VCALENDAR\r\n";
    for (int i = 0; i < 50; ++i)
        ics += "BEGIN:VEVENT\r\nUID:e" + QByteArray::number(i) + "\r\nSUMMARY:Event " +
               QByteArray::number(i) + "\r\nEND:VEVENT\r\n";
    ics += "END:VCALENDAR\r\n";

    // Tokens: a budget that the first file spends stops the rest too.
    ReadBudget tokens;
    tokens.tokens_left = 10000;
    const auto first = read_with(tokens, QStringLiteral("a.docx"), docx);
    ASSERT_TRUE(first);
    EXPECT_TRUE(first->markdown.contains(QLatin1String("past a reading limit")))
        << first->markdown.right(200).toStdString();
    EXPECT_EQ(tokens.tokens, 10000);
    const auto second = read_with(tokens, QStringLiteral("b.docx"), docx);
    ASSERT_TRUE(second) << "a file past the budget says so";
    EXPECT_FALSE(second->markdown.contains(QLatin1String("words of a paragraph")));
    const CsvTable table = read_csv(QString::fromLatin1(csv), false, &tokens);
    EXPECT_TRUE(table.markdown.contains(QLatin1String("past the reading limit of one message")));
    EXPECT_EQ(table.rows, 0);
    EXPECT_EQ(read_calendar(QString::fromLatin1(ics), &tokens).events, 0);

    // Inflated bytes and written characters: one account across packages.
    ReadBudget bytes;
    bytes.inflated_left = 600 * 1024;
    for (int i = 0; i < 4; ++i) read_with(bytes, QStringLiteral("f%1.docx").arg(i), docx);
    EXPECT_LE(bytes.inflated, 600 * 1024);
    EXPECT_GT(bytes.inflated, 400 * 1024) << "spent, not refused from the start";
    const auto text = read_with(bytes, QStringLiteral("notes.txt"), "plain words\n");
    ASSERT_TRUE(text);
    EXPECT_TRUE(text->markdown.contains(QLatin1String("past the reading limit of one message")));
}

TEST(ReadBudget, TheRtfReaderAsksForItsWorkAndStopsWhereItIsRefused) {
    QByteArray rtf = "{\\rtf1\\ansi ";
    for (int i = 0; i < 20000; ++i) rtf += "{\\b word" + QByteArray::number(i) + "}\\par ";
    rtf += "LAST}";
    ReadBudget whole;
    const RtfBody all = rtf_body(rtf, [&](std::int64_t n) { return whole.take_tokens(n); });
    EXPECT_FALSE(all.cut);
    EXPECT_TRUE(all.text.contains(QLatin1String("LAST")));
    EXPECT_GE(whole.tokens, rtf.size() / 2) << "every word, group and byte counts";
    ReadBudget small;
    small.tokens_left = 50000;
    const RtfBody part = rtf_body(rtf, [&](std::int64_t n) { return small.take_tokens(n); });
    EXPECT_TRUE(part.cut);
    EXPECT_TRUE(part.text.startsWith(QLatin1String("word0\nword1\n")));
    EXPECT_FALSE(part.text.contains(QLatin1String("LAST")));
    EXPECT_LE(small.tokens, 50000);
}

TEST(ZipNames, DecodedAsTheArchiverMeantThem) {
    // The Unicode path field: version 1, the CRC of the raw name, the UTF-8 name.
    const auto unicode_field = [](const QByteArray& raw, const QByteArray& utf8, bool crc_right) {
        QByteArray f;
        le(f, 0x7075, 2), le(f, std::uint64_t(5 + utf8.size()), 2);
        f += char(1);
        const auto crc = std::uint32_t(
            crc32(0, reinterpret_cast<const Bytef*>(raw.constData()), uInt(raw.size())));
        le(f, crc_right ? crc : crc + 1, 4);
        return f + utf8;
    };
    const struct {
        QByteArray raw;
        std::uint16_t flags;
        QByteArray extra;
        QString want;
    } cases[] = {
        {"plain.txt", 0, {}, QStringLiteral("plain.txt")},
        {"r\xC3\xA9sum\xC3\xA9.txt", 0x800, {}, QStringLiteral("résumé.txt")},
        // UTF-8 without the flag, as many archivers write it.
        {"\xC3\x9C"
         "ber.txt",
         0,
         {},
         QStringLiteral("Über.txt")},
        // The format's own code page, never Latin-1's controls.
        {"\x81"
         "ber.txt",
         0,
         {},
         QStringLiteral("über.txt")},
        {"Gr\x94\xE1"
         "e \x9B.txt",
         0,
         {},
         QStringLiteral("Größe ¢.txt")},
        {"\x8E\x99\x9A.doc", 0, {}, QStringLiteral("ÄÖÜ.doc")},
        // Control characters are no CP437 name: the charset detector reads it.
        {"caf\xE9\x01.txt", 0, {}, QStringLiteral("café\x01.txt")},
        {"x.txt", 0, unicode_field("x.txt", "\xE6\x97\xA5\xE6\x9C\xAC.txt", true),
         QStringLiteral("日本.txt")},
        {"\x81.txt", 0, unicode_field("\x81.txt", "\xE6\x97\xA5.txt", false), QStringLiteral("ü.txt")},
    };
    for (const auto& c : cases) {
        ZipArchive zip(make_zip({{c.raw, "x", false, -1, c.flags}}, {c.extra}));
        ASSERT_EQ(zip.entries().size(), 1u) << c.raw.toStdString();
        EXPECT_EQ(zip.entries().front().name, c.want) << c.raw.toHex().toStdString();
    }
}
