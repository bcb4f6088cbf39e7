// The ZIP reader and the Office readers on their own: which reader a file
// goes to, the bounds of the ZIP reader against archives that lie, and every
// reader against hostile files: links to files outside the attachment (a
// planted file must never be read), zip bombs, entity bombs, cut files and
// names that lie about the kind.
#include "attach/attachment.h"
#include "attach/office.h"
#include "attach/package.h"
#include "attach/kind.h"
#include "attach/xml.h"
#include "attach/zip.h"
#include "base/files.h"
#include "zip_maker.h"

#include <QDir>
#include <QRegularExpression>
#include <QFile>
#include <QTemporaryDir>

#include <gtest/gtest.h>
#include <utility>
#include <zlib.h>

#include <functional>

using namespace papyra;
using namespace papyra::attach;
using namespace papyra::test;

namespace {

// Root of the fixture files on disk; tests that need one exact structure build their package in
// memory with the helpers below instead.
const QString kOffice = QStringLiteral(PAPYRA_FIXTURES "/office");

QByteArray fixture(const char* name) { return read_bytes(kOffice + u'/' + QLatin1String(name)); }

// The default type says nothing about the format, so with it the reader is chosen from the name's
// ending and the bytes. A test that is about the declared type has to pass its own.
std::optional<AttachmentText> read_file(const QString& name, const QByteArray& data,
                                        const QString& type = QStringLiteral("application/octet-stream")) {
    return read_attachment({name, type, QByteArray(), data});
}

// Joins description and markdown so that one search covers both. A file that gets no reader gives
// an empty string, and an empty string passes every "does not contain" check, so pair such a check
// with one for text that must be there.
QString text_of(const QString& name, const QByteArray& data) {
    const std::optional<AttachmentText> t = read_file(name, data);
    return t ? t->description + u'\n' + t->markdown : QString();
}

// Opens the Relationships element and leaves it open: the caller appends its rel() entries and
// then "</Relationships>" itself.
const QByteArray kRels =
    "<?xml version=\"1.0\"?><Relationships xmlns=\"http://schemas.openxmlformats.org/package/2006/relationships\">";
// Takes just the last segment of the relationship type, such as "image", and puts the common
// prefix before it. The target goes in as given, so it can be a URL, an absolute path or one that
// climbs with "..". With external set, the entry carries TargetMode="External", as a link out of
// the package does.
QByteArray rel(const QByteArray& id, const QByteArray& type, const QByteArray& target,
               bool external = false) {
    return "<Relationship Id=\"" + id +
           "\" Type=\"http://schemas.openxmlformats.org/officeDocument/2006/relationships/" + type +
           "\" Target=\"" + target + "\"" + (external ? " TargetMode=\"External\"" : "") + "/>";
}

// Declares both w and r on the root, because the bodies passed to word_document use r:id for links
// and chunks. Without r those bodies would not be well-formed for a namespace-aware parser.
const QByteArray kW =
    "xmlns:w=\"http://schemas.openxmlformats.org/wordprocessingml/2006/main\" "
    "xmlns:r=\"http://schemas.openxmlformats.org/officeDocument/2006/relationships\"";

QByteArray word_document(const QByteArray& body) {
    return "<?xml version=\"1.0\"?><w:document " + kW + "><w:body>" + body + "</w:body></w:document>";
}

// The text is put in without escaping. The tests rely on that to pass an entity reference such as
// "&x;" through to the parser, so a literal ampersand or angle bracket has to be escaped by the
// caller.
QByteArray para(const QByteArray& text) { return "<w:p><w:r><w:t>" + text + "</w:t></w:r></w:p>"; }

// A package of one kind whose main part holds `xml` (and `extra` parts).
QByteArray package_of(const QString& kind, const QByteArray& xml, std::vector<Entry> extra = {},
                      std::int64_t declared = -1) {
    // The declared size goes to the main part alone, whichever name that has for the kind; the
    // supporting parts keep the default. That lets a test lie about the one part that holds the
    // content while the rest of the package stays ordinary.
    std::vector<Entry> parts;
    if (kind == QLatin1String("docx")) {
        parts.push_back({"word/document.xml", xml, true, declared});
    } else if (kind == QLatin1String("xlsx")) {
        // A worksheet is reached in two steps: the sheet's r:id "rId1" is looked up in the
        // workbook's relationships, and the target found there, "worksheets/s.xml", is relative to
        // xl/. The id, the target and the part name pushed below must stay in agreement, or the
        // sheet is not found.
        parts.push_back(
            {"xl/workbook.xml",
             "<workbook xmlns:r=\"http://schemas.openxmlformats.org/officeDocument/2006/relationships\">"
             "<sheets><sheet name=\"S\" r:id=\"rId1\"/></sheets></workbook>"});
        parts.push_back({"xl/_rels/workbook.xml.rels",
                         kRels + rel("rId1", "worksheet", "worksheets/s.xml") + "</Relationships>"});
        parts.push_back({"xl/worksheets/s.xml", xml, true, declared});
    } else if (kind == QLatin1String("pptx")) {
        // The same two steps as for a workbook: rId1 in the slide list, then the relationship,
        // then ppt/slides/s.xml. The p prefix is bound to a made-up short namespace, so the tests
        // built on this need a reader that does not insist on the real address.
        parts.push_back(
            {"ppt/presentation.xml",
             "<p:presentation xmlns:p=\"p\" xmlns:r=\"http://schemas.openxmlformats.org/officeDocument/2006/relationships\">"
             "<p:sldIdLst><p:sldId r:id=\"rId1\"/></p:sldIdLst></p:presentation>"});
        parts.push_back({"ppt/_rels/presentation.xml.rels",
                         kRels + rel("rId1", "slide", "slides/s.xml") + "</Relationships>"});
        parts.push_back({"ppt/slides/s.xml", xml, true, declared});
    } else {
        // Whatever is not one of the kinds named so far ends up as a presentation, so a misspelt
        // kind silently builds an odp package rather than failing here.
        const QByteArray type = kind == QLatin1String("odt")   ? "text"
                                : kind == QLatin1String("ods") ? "spreadsheet"
                                                               : "presentation";
        // OpenDocument wants the mimetype entry first in the archive and uncompressed, hence the
        // false and its place before content.xml.
        parts.push_back({"mimetype", "application/vnd.oasis.opendocument." + type, false});
        parts.push_back({"content.xml", xml, true, declared});
    }
    // The extra parts are this function's own copy, so they can be moved from. They follow the
    // kind's own parts, and nothing checks for a name used twice.
    for (Entry& e : extra) parts.push_back(std::move(e));
    return make_zip(parts);
}

// The main part of each kind around `inner` (a paragraph's worth of content).
QByteArray main_part(const QString& kind, const QByteArray& text) {
    // As in para, the text goes in unescaped. EachTextReaderStopsAtItsOutputCap uses this to close
    // the paragraph and open the next from within the text, which works only as long as the text
    // sits directly inside the innermost elements written here.
    if (kind == QLatin1String("docx")) return word_document(para(text));
    // An inline string keeps the cell's text in the sheet itself, so the package needs no shared
    // strings part.
    if (kind == QLatin1String("xlsx"))
        return "<worksheet><sheetData><row r=\"1\"><c r=\"A1\" t=\"inlineStr\"><is><t>" + text +
               "</t></is></c></row></sheetData></worksheet>";
    if (kind == QLatin1String("pptx"))
        return "<p:sld xmlns:p=\"p\" xmlns:a=\"a\"><p:cSld><p:spTree><p:sp><p:txBody><a:p><a:r><a:t>" + text +
               "</a:t></a:r></a:p></p:txBody></p:sp></p:spTree></p:cSld></p:sld>";
    // Most prefixes get short made-up namespaces, while xlink keeps its real one. All of them are
    // declared on the root even where a kind does not use them, so tests can splice draw, table or
    // xlink markup into the result without declaring anything.
    const QByteArray ns =
        "xmlns:office=\"o\" xmlns:text=\"t\" xmlns:table=\"tb\" xmlns:draw=\"d\" xmlns:presentation=\"p\" "
        "xmlns:xlink=\"http://www.w3.org/1999/xlink\"";
    if (kind == QLatin1String("odt"))
        return "<office:document-content " + ns + "><office:body><office:text><text:p>" + text +
               "</text:p></office:text></office:body></office:document-content>";
    if (kind == QLatin1String("ods"))
        return "<office:document-content " + ns +
               "><office:body><office:spreadsheet><table:table table:name=\"S\"><table:table-row><table:table-cell><text:p>" +
               text +
               "</text:p></table:table-cell></table:table-row></table:table></office:spreadsheet></office:body></office:document-content>";
    return "<office:document-content " + ns +
           "><office:body><office:presentation><draw:page><draw:frame><draw:text-box><text:p>" + text +
           "</text:p></draw:text-box></draw:frame></draw:page></office:presentation></office:body></office:document-content>";
}

// Each entry serves twice: as the kind given to main_part and package_of, and as the file name's
// ending that leads to the reader.
const QStringList kKinds{QStringLiteral("docx"), QStringLiteral("xlsx"), QStringLiteral("pptx"),
                         QStringLiteral("odt"),  QStringLiteral("ods"),  QStringLiteral("odp")};

}  // namespace

TEST(OfficeKind, ChosenByTypeOrNameAndCheckedAgainstWhatTheZipHolds) {
    const QByteArray docx = fixture("report.docx"), xlsx = fixture("budget.xlsx"), odp = fixture("deck.odp");
    const QByteArray plain_zip = make_zip({{"a.txt", "hello"}});
    // The length has to be given because the literal holds null bytes: eight bytes and four zeros
    // make 12. Built from the pointer alone, the array would end at the first zero.
    const QByteArray ole("\xD0\xCF\x11\xE0\xA1\xB1\x1A\xE1\0\0\0\0", 12);
    struct Case {
        const char* type;
        const char* name;
        QByteArray data;
        Kind want;
    } cases[] = {
        {"application/vnd.openxmlformats-officedocument.wordprocessingml.document", "r", docx, Kind::Docx},
        {"application/octet-stream", "r.DOCX", docx, Kind::Docx},
        {"application/vnd.oasis.opendocument.presentation", "d", odp, Kind::Odp},
        {"application/zip", "bundle", plain_zip, Kind::Zip},
        {"application/octet-stream", "b.zip", plain_zip, Kind::Zip},
        // The bytes decide: a workbook named as a Word file is read as a
        // workbook, a ZIP without Word's main part is only a ZIP, text or an
        // old binary file under an Office name is nothing to read.
        {"application/octet-stream", "lies.docx", xlsx, Kind::Xlsx},
        {"application/vnd.openxmlformats-officedocument.wordprocessingml.document", "r.docx", plain_zip,
         Kind::Zip},
        {"application/octet-stream", "r.docx", "just text", Kind::None},
        {"application/msword", "old.doc", ole, Kind::None},
        {"application/octet-stream", "old.xlsx", ole, Kind::None},
        {"application/octet-stream", "scan.pptx", "%PDF-1.7\n", Kind::None},
        // A ZIP under a text name is still no text.
        {"text/plain", "notes.txt", plain_zip, Kind::None},
    };
    // Compared as integers so that a failure prints two numbers; the type and name streamed after
    // them tell which row of the table failed.
    for (const Case& c : cases)
        EXPECT_EQ(int(kind_of(QString::fromLatin1(c.type), QString::fromLatin1(c.name), c.data)), int(c.want))
            << c.type << " " << c.name;
}

TEST(ZipReader, ListsAndReadsStoredAndDeflatedEntriesOnly) {
    const QByteArray big = QByteArray("line of text\n").repeated(1000);
    // The values after the data are whether to deflate, the declared size, the flags and the
    // compression method. A flag of 1 marks locked.txt as encrypted, and bz.txt claims a method
    // that is neither stored nor deflated. Both must still be listed, which makes five entries
    // with the folder.
    ZipArchive zip(make_zip({{"a.txt", "stored", false},
                             {"dir/", "", false},
                             {"b.txt", big},
                             {"locked.txt", "secret", false, -1, 1},
                             {"bz.txt", "other method", false, -1, 0, 12}}));
    ASSERT_EQ(zip.entries().size(), 5u);
    EXPECT_FALSE(zip.recovered());
    // Reading by name gives the bytes alone, while reading an entry gives a status with them. The
    // refusals below go through the entry, since only the status tells an entry that cannot be
    // read from an empty one.
    EXPECT_EQ(zip.read(QStringLiteral("a.txt")), QByteArray("stored"));
    EXPECT_EQ(zip.read(QStringLiteral("b.txt")), big);
    EXPECT_TRUE(zip.entries()[1].folder());
    const ZipEntry* locked = zip.find(QStringLiteral("locked.txt"));
    ASSERT_NE(locked, nullptr);
    EXPECT_TRUE(locked->encrypted());
    EXPECT_EQ(int(zip.read(*locked).status), int(ZipArchive::Status::Unreadable));
    EXPECT_EQ(int(zip.read(*zip.find(QStringLiteral("bz.txt"))).status), int(ZipArchive::Status::Unreadable));
}

TEST(ZipReader, DeclaredSizesAreNeverTrusted) {
    // A zip bomb: 40 MB of one byte, declared as a few bytes and as nearly 4 GB.
    const QByteArray bomb(40 * 1024 * 1024, 'a');
    // One size far too small and one just under what 32 bits can hold. A reader that trusted the
    // first would stop after 5 bytes, and one that trusted the second might reserve nearly 4 GB;
    // here both must end in the same way, cut by the compression ratio.
    for (std::int64_t declared : {std::int64_t(5), std::int64_t(0xFFFFFFF0)}) {
        ZipArchive zip(make_zip({{"bomb.txt", bomb, true, declared}}));
        const ZipArchive::Read r = zip.read(zip.entries().at(0));
        EXPECT_EQ(int(r.status), int(ZipArchive::Status::Cut)) << declared;
        // The 64 KiB on top allow for output that arrives in blocks: the ratio can be checked only
        // once a block is there, so the reader may run a little past the grace. The bomb must stay
        // well above this sum for the test to mean anything.
        EXPECT_LE(r.bytes.size(), kZipRatioGrace + 64 * 1024) << "stopped by the ratio soon after the grace";
    }
    // Entries that overlap (every directory entry names the same stored
    // data): all listed, the first read, every other one shares its bytes
    // and is never read again.
    const QByteArray one = make_zip({{"n", QByteArray(3 * 1024 * 1024, 'x'), false}});
    // The search for the directory starts 3 MiB in. The stored data alone is that long and follows
    // the local header, so the directory must begin later and the payload is not scanned.
    const qsizetype dir_at = one.indexOf("PK\x01\x02", 3 * 1024 * 1024);
    // A directory entry has 46 fixed bytes followed by its name, here the single byte "n". Every
    // copy repeats the same local header offset, which is what makes all 40 entries point at one
    // piece of data.
    const QByteArray header = one.mid(dir_at, 46 + 1);
    QByteArray overlapping = one.left(dir_at);
    const int copies = 40;
    for (int i = 0; i < copies; ++i) overlapping += header;
    overlapping += QByteArray("PK\x05\x06", 4);
    // Writes the end record field by field in little-endian order: two disk numbers as one 4-byte
    // zero, the entry count twice, the directory's size and offset, and an empty comment. With 40
    // copies of 47 bytes the size is 1,880. Counts or sizes that disagreed with the copies would
    // test a damaged directory instead of an overlapping one.
    le(overlapping, 0, 4), le(overlapping, copies, 2), le(overlapping, copies, 2);
    le(overlapping, std::uint64_t(header.size() * copies), 4), le(overlapping, std::uint64_t(dir_at), 4),
        le(overlapping, 0, 2);
    // The budget is handed in so that the bytes read can be counted from outside. It has to
    // outlive the archive's reads, since the archive holds a pointer to it.
    ReadBudget budget;
    ZipArchive zip(overlapping, &budget);
    ASSERT_EQ(int(zip.entries().size()), copies);
    EXPECT_EQ(int(zip.read(zip.entries().front()).status), int(ZipArchive::Status::Complete));
    // The loop begins at 1 because entry 0 is the one read in full. The others name it by its
    // index, 0, and answer Shared instead of handing out the data again.
    for (std::size_t i = 1; i < zip.entries().size(); ++i) {
        EXPECT_EQ(zip.entries()[i].shares_data_with, 0) << i;
        EXPECT_EQ(int(zip.read(zip.entries()[i]).status), int(ZipArchive::Status::Shared)) << i;
    }
    // 3 MiB counted once. Had each of the 40 entries been read, the sum would be 120 MiB.
    EXPECT_EQ(budget.inflated, 3 * 1024 * 1024) << "one copy read";
    // Offsets and sizes past the end of the bytes read nothing beyond them.
    QByteArray lying = make_zip({{"x.txt", "payload", false}});
    // Bytes 18 and 19 are the low half of the compressed size in the local header, so the entry
    // now claims 65,535 bytes where it has 7.
    lying[18] = char(0xFF), lying[19] = char(0xFF);  // compressed size in the local header
    const qsizetype central = lying.indexOf("PK\x01\x02");
    // In the directory the same field starts at byte 20, and FF 7F in little-endian order is
    // 32,767. That is still far more than the whole archive holds, so a reader that believed
    // either header would run off the end.
    lying[central + 20] = char(0xFF), lying[central + 21] = char(0x7F);  // and in the directory
    // Bytes 42 and 43 are the low half of the local header's offset. The only entry starts at 0,
    // so the data can still be found and just the sizes lie.
    lying[central + 42] = char(0x00), lying[central + 43] = char(0x00);
    ZipArchive liar(lying);
    ASSERT_EQ(liar.entries().size(), 1u);
    const ZipArchive::Read r = liar.read(liar.entries().at(0));
    // The true data comes first and bytes of the directory may follow it, since the claimed size
    // reaches over them. Hence the test asks for a beginning and an upper bound, not for equal
    // bytes.
    EXPECT_EQ(int(r.status), int(ZipArchive::Status::Cut));
    EXPECT_TRUE(r.bytes.startsWith("payload"));
    EXPECT_LE(r.bytes.size(), lying.size());
}

TEST(ZipReader, EntryCountAndNameLengthAreBounded) {
    // A name past the length cap, one at it, then more entries than are listed.
    std::vector<Entry> entries{{QByteArray(kZipMaxNameLength + 1, 'n'), "x", false},
                               {QByteArray(kZipMaxNameLength, 'm'), "y", false}};
    // The loop runs to kZipMaxEntries inclusive, so with the name of exactly the permitted length
    // there are two entries more than may be listed, even after the overlong name is dropped.
    for (int i = 0; i <= kZipMaxEntries; ++i) entries.push_back({"f" + QByteArray::number(i), "", false});
    // Cutting these bytes at the first directory entry leaves every local header whole, so the
    // second pass must recover the same list from the headers alone. The value of recovered()
    // streamed below tells which of the two passes failed.
    const QByteArray bytes = make_zip(entries);
    // From the central directory, and from the local headers of the same archive cut before it.
    for (const QByteArray& data : {bytes, bytes.left(bytes.indexOf("PK\x01\x02"))}) {
        ZipArchive zip(data);
        ASSERT_EQ(int(zip.entries().size()), kZipMaxEntries) << zip.recovered();
        EXPECT_EQ(zip.entries().front().name, QString(kZipMaxNameLength, u'm'))
            << "the longer name is not listed";
        // The long permitted name takes position 0, so position i holds f(i-1). The last position,
        // kZipMaxEntries - 1, therefore holds f(kZipMaxEntries - 2).
        EXPECT_EQ(zip.entries().back().name, QStringLiteral("f%1").arg(kZipMaxEntries - 2));
        EXPECT_TRUE(zip.listing_cut());
    }
}

// The listing of a plain archive shows its first files and counts the rest.
TEST(ZipReader, TheListingShowsItsCapAndCountsTheRest) {
    std::vector<Entry> entries;
    entries.reserve(kZipMaxListed + 100);
    for (int i = 0; i < kZipMaxListed + 100; ++i) entries.push_back({"f" + QByteArray::number(i), "", false});
    const QString listed = text_of(QStringLiteral("many.zip"), make_zip(entries));
    // The pattern is anchored at the start of a line, which needs the multiline option: without it
    // ^ would match only at the very start of the text and the count could not pass one.
    EXPECT_EQ(listed.count(QRegularExpression(QStringLiteral("^\\| `f[0-9]+` \\|"),
                                              QRegularExpression::MultilineOption)),
              kZipMaxListed)
        << listed.left(300).toStdString();
    EXPECT_TRUE(listed.contains(QStringLiteral("| `f%1` |").arg(kZipMaxListed - 1)));
    EXPECT_TRUE(listed.contains(QStringLiteral("*100 more files not listed.*")))
        << listed.right(300).toStdString();
    // Two caps are at play. This archive passes the number of files shown but must stay under the
    // number of entries the ZIP reader lists; the other note appearing would mean the wrong cap
    // was hit and the count of 100 could not be trusted.
    EXPECT_FALSE(listed.contains(QStringLiteral("holds more entries than are listed")));
}

// The documents inside an archive are read up to a count and up to a share
// of characters; the rest stay listed, and the section says it stopped.
TEST(ZipReader, DocumentsInsideAreReadUpToTheirCaps) {
    std::vector<Entry> many;
    many.reserve(kZipMaxDocuments + 5);
    for (int i = 0; i < kZipMaxDocuments + 5; ++i)
        many.push_back({"d" + QByteArray::number(i) + ".txt", "text of file " + QByteArray::number(i)});
    const QString counted = text_of(QStringLiteral("many.zip"), make_zip(many));
    // Each document read gets a heading with its name, so counting headings counts documents read.
    // Files named only in the listing have no such line.
    EXPECT_EQ(counted.count(QRegularExpression(QStringLiteral("^# `d[0-9]+\\.txt`$"),
                                               QRegularExpression::MultilineOption)),
              kZipMaxDocuments)
        << counted.right(600).toStdString();
    EXPECT_TRUE(counted.contains(QStringLiteral("text of file %1").arg(kZipMaxDocuments - 1)));
    // Files are numbered from 0, so the file numbered kZipMaxDocuments is the first one past the
    // cap.
    EXPECT_FALSE(counted.contains(QStringLiteral("text of file %1").arg(kZipMaxDocuments)));
    EXPECT_TRUE(counted.contains(QStringLiteral("past a reading limit")));

    // Large documents: reading stops once their text passes the reader's cap.
    const qsizetype each = kOfficeMaxChars / 3 + 1000;
    // Each text is a third of the character cap and some 1,000 characters more. Two come to about
    // two thirds of the cap, so a third is begun; three come to about 3,000 over it, so the fourth
    // must not be. Five files leave one more to show that reading does not resume.
    std::vector<Entry> large;
    large.reserve(5);
    for (int i = 0; i < 5; ++i)
        large.push_back(
            {"big" + QByteArray::number(i) + ".txt",
             "start of big " + QByteArray::number(i) + "\n" + QByteArray("word ").repeated(each / 5)});
    const QString big = text_of(QStringLiteral("large.zip"), make_zip(large));
    EXPECT_TRUE(big.contains(QStringLiteral("start of big 2")));
    EXPECT_FALSE(big.contains(QStringLiteral("start of big 3")))
        << "three pass the cap; the fourth is not read";
    EXPECT_TRUE(big.contains(QStringLiteral("past a reading limit")));
}

TEST(ZipReader, ACutArchiveIsListedFromItsLocalHeaders) {
    QByteArray numbers;
    // Gives 0, 7919, 5831 and so on: 3,000 different numbers in a scattered order, because 10007
    // is prime. Text as regular as "1 2 3" or one repeated line could compress so far that the cut
    // below would miss the data.
    for (int i = 0; i < 3000; ++i) numbers += QByteArray::number(i * 7919 % 10007) + ' ';
    const QByteArray whole = make_zip({{"one.txt", "first file"}, {"two.txt", numbers}});
    // The first "two.txt" is the name in its local header, so 400 bytes on lies inside that
    // entry's compressed data. The directory at the end is gone too: one.txt is whole, two.txt has
    // a header and only part of its data.
    const QByteArray cut = whole.left(whole.indexOf("two.txt") + 400);
    ZipArchive zip(cut);
    EXPECT_TRUE(zip.recovered());
    ASSERT_EQ(zip.entries().size(), 2u);
    EXPECT_EQ(zip.read(QStringLiteral("one.txt")), QByteArray("first file"));
    const ZipArchive::Read two = zip.read(zip.entries().at(1));
    EXPECT_EQ(int(two.status), int(ZipArchive::Status::Cut));
}

TEST(OfficeXml, DtdDepthAndTokensAreBounded) {
    struct Case {
        QByteArray xml;
        bool dtd, stopped;
    } cases[] = {
        {"<a><b>text</b></a>", false, false},
        {"<!DOCTYPE a [<!ENTITY x \"y\">]><a>&x;</a>", true, true},
        {"<!DOCTYPE a SYSTEM \"file:///etc/passwd\"><a/>", true, true},
        // Closed, so that only the cap can stop them.
        {QByteArray("<a>").repeated(kXmlMaxDepth) + QByteArray("</a>").repeated(kXmlMaxDepth), false, false},
        {QByteArray("<a>").repeated(kXmlMaxDepth + 1) + QByteArray("</a>").repeated(kXmlMaxDepth + 1), false,
         true},
        // Each empty element is two tokens.
        {"<a>" + QByteArray("<b/>").repeated(kXmlMaxTokens / 2) + "</a>", false, true},
        {"<a><b>cut", false, true},
    };
    // The tokens are read to the end in every case, and only then are the two flags looked at. The
    // limits are exact: nesting of kXmlMaxDepth passes and one level more stops. With
    // kXmlMaxTokens / 2 empty elements the cap is used up by them alone, so the tokens of the
    // element around them take it over.
    for (const Case& c : cases) {
        BoundedXml x(c.xml);
        QString text;
        while (x.next())
            if (x.text()) text += x.reader().text();
        EXPECT_EQ(x.has_dtd(), c.dtd) << c.xml.left(40).constData();
        EXPECT_EQ(x.stopped(), c.stopped) << c.xml.left(40).constData();
        if (c.dtd) {
            // The letter y occurs only as the value of the declared entity, so finding it in the
            // text would mean the entity had been expanded.
            EXPECT_FALSE(text.contains(u'y'));
        }
    }
}

// Each reader against the files an attacker would send.
TEST(OfficeHostile, NothingOutsideTheAttachmentIsEverRead) {
    QTemporaryDir dir;
    ASSERT_TRUE(dir.isValid());
    // The planted file really exists and can be read by this process. Links to a path that does
    // not exist would pass whether or not a reader followed them.
    const QString planted = dir.path() + QStringLiteral("/planted.txt");
    {
        QFile f(planted);
        ASSERT_TRUE(f.open(QIODevice::WriteOnly));
        f.write("PLANTED-SECRET-TEXT\n");
    }
    const QByteArray url = "file://" + planted.toUtf8();
    // The planted path is absolute, so it can follow the row of ".." directly. Steps beyond the
    // root have no effect in a file system, so the climb may be longer than needed and reaches the
    // file from any shallow working directory.
    const QByteArray relative = "../../../../../../../.." + planted.toUtf8();
    // Word: an image, an altChunk and a sub-document linked outside; a part
    // named by a path that climbs out of the package or is absolute.
    const QByteArray doc_rels = kRels + rel("rId1", "image", url, true) + rel("rId2", "aFChunk", url, true) +
                                rel("rId3", "subDocument", url, true) + rel("rId4", "footnotes", relative) +
                                rel("rId5", "styles", planted.toUtf8()) +
                                rel("rId6", "hyperlink", url, true) + rel("rId7", "comments", url, true) +
                                "</Relationships>";
    // Every relationship but the styles is also used in the body or belongs to a part a reader
    // looks for, so a reader has a reason to follow it. "Visible" comes before them all and must
    // still come out: a link that leads nowhere may not cost the rest of the document.
    const QByteArray docx = package_of(
        QStringLiteral("docx"),
        word_document(para("Visible") + "<w:altChunk r:id=\"rId2\"/><w:subDoc r:id=\"rId3\"/>" +
                      "<w:p><w:hyperlink r:id=\"rId6\"><w:r><w:t>the file</w:t></w:r></w:hyperlink>"
                      "<w:r><w:footnoteReference w:id=\"1\"/><w:commentReference w:id=\"1\"/></w:r></w:p>"),
        {{"word/_rels/document.xml.rels", doc_rels}});
    // Spreadsheet and slides whose parts are external.
    const QByteArray xlsx = make_zip(
        {{"xl/workbook.xml",
          "<workbook xmlns:r=\"http://schemas.openxmlformats.org/officeDocument/2006/relationships\"><sheets>"
          "<sheet name=\"Out\" r:id=\"rId1\"/><sheet name=\"Up\" r:id=\"rId2\"/></sheets></workbook>"},
         {"xl/_rels/workbook.xml.rels", kRels + rel("rId1", "worksheet", url, true) +
                                            rel("rId2", "worksheet", relative) +
                                            rel("rId3", "sharedStrings", url, true) + "</Relationships>"}});
    // The first slide points outside and the second holds "Visible", so the reader has to get past
    // the one it cannot open. The second slide then has outside links of its own, for its chart
    // and its notes.
    const QByteArray pptx = make_zip(
        {{"ppt/presentation.xml",
          "<p:presentation xmlns:p=\"p\" xmlns:r=\"http://schemas.openxmlformats.org/officeDocument/2006/relationships\">"
          "<p:sldIdLst><p:sldId r:id=\"rId1\"/><p:sldId r:id=\"rId2\"/></p:sldIdLst></p:presentation>"},
         {"ppt/_rels/presentation.xml.rels", kRels + rel("rId1", "slide", url, true) +
                                                 rel("rId2", "slide", "slides/s.xml") + "</Relationships>"},
         {"ppt/slides/s.xml",
          main_part(QStringLiteral("pptx"), "Visible")
              .replace(
                  "</p:spTree>",
                  "<p:graphicFrame><c:chart xmlns:c=\"c\" r:id=\"rId9\" xmlns:r=\"http://schemas.openxmlformats.org/officeDocument/2006/relationships\"/></p:graphicFrame></p:spTree>")},
         {"ppt/slides/_rels/s.xml.rels", kRels + rel("rId9", "chart", url, true) +
                                             rel("rId8", "notesSlide", relative) + "</Relationships>"}});
    // OpenDocument: a linked image, an embedded object and a linked section outside.
    const QByteArray odf_links = "<text:section><text:section-source xlink:href=\"" + url +
                                 "\"/></text:section><draw:frame><draw:image xlink:href=\"" + url +
                                 "\"/></draw:frame><draw:frame><draw:object xlink:href=\"" + relative +
                                 "\"/></draw:frame>";
    QByteArray odt = main_part(QStringLiteral("odt"), "Visible");
    // The links are spliced in just before the closing tag, after the visible paragraph. Their
    // prefixes work because main_part declares them on the root for every OpenDocument kind.
    odt.replace("</office:text>", odf_links + "</office:text>");
    QByteArray odp = main_part(QStringLiteral("odp"), "Visible");
    odp.replace("</draw:page>", "<draw:frame><draw:object xlink:href=\"" + url + "\"/></draw:frame>" +
                                    "<draw:frame><draw:object xlink:href=\"" + relative +
                                    "\"/></draw:frame></draw:page>");
    // An external entity in a part: the DTD alone makes it unreadable.
    const QByteArray xxe = "<?xml version=\"1.0\"?><!DOCTYPE w:document [<!ENTITY x SYSTEM \"" + url +
                           "\">]>" + word_document(para("&x;"));
    // The last column says whether "Visible" must appear. It is false for the workbook, whose
    // sheets all point outside, and for the document refused for its DTD; for those the search for
    // the secret alone counts. The final case puts the Word file in a ZIP, so the same links are
    // met through the archive reader.
    const struct {
        const char* name;
        QByteArray data;
        bool has_visible;
    } cases[] = {
        {"links.docx", docx, true},
        {"links.xlsx", xlsx, false},
        {"links.pptx", pptx, true},
        {"links.odt", package_of(QStringLiteral("odt"), odt), true},
        {"links.odp", package_of(QStringLiteral("odp"), odp), true},
        {"xxe.docx", package_of(QStringLiteral("docx"), xxe), false},
        {"links.zip", make_zip({{"inner.docx", docx, false}}), true},
    };
    for (const auto& c : cases) {
        const QString text = text_of(QString::fromLatin1(c.name), c.data);
        EXPECT_FALSE(text.contains(QLatin1String("PLANTED-SECRET"))) << c.name << "\n" << text.toStdString();
        if (c.has_visible) {
            EXPECT_TRUE(text.contains(QLatin1String("Visible"))) << c.name << "\n" << text.toStdString();
        }
    }
    // A hyperlink to the file is shown as a link, never opened.
    EXPECT_TRUE(text_of(QStringLiteral("l.docx"), docx)
                    .contains(QStringLiteral("[the file](<") + QString::fromUtf8(url) + u'>'));
}

TEST(OfficeHostile, BombsAndCutFilesStopAtTheirBoundAndSaySo) {
    // A billion laughs in every kind's main part: refused for its DTD, and
    // the section says so (a sheet's or slide's heading may stand before it).
    const QByteArray laughs =
        "<?xml version=\"1.0\"?><!DOCTYPE lolz [<!ENTITY lol \"lol\">"
        "<!ENTITY lol2 \"&lol;&lol;&lol;&lol;&lol;&lol;&lol;&lol;&lol;&lol;\">"
        "<!ENTITY lol3 \"&lol2;&lol2;&lol2;&lol2;&lol2;&lol2;&lol2;&lol2;&lol2;&lol2;\">"
        "<!ENTITY lol4 \"&lol3;&lol3;&lol3;&lol3;&lol3;&lol3;&lol3;&lol3;&lol3;&lol3;\">"
        "<!ENTITY lol9 \"&lol4;&lol4;&lol4;&lol4;&lol4;&lol4;&lol4;&lol4;&lol4;&lol4;\">]>";
    // A zip bomb: the main part inflates to 16 MB of blanks (some 1000 times
    // its compressed size) and declares nearly 4 GB.
    for (const QString& kind : kKinds) {
        QByteArray with_dtd = main_part(kind, "&lol9;");
        with_dtd.prepend(laughs);
        const QString lol = text_of(QStringLiteral("lol.") + kind, package_of(kind, with_dtd));
        // One expansion would be enough to show: lol2 is 10 times "lol", lol3 100, lol4 1,000 and
        // lol9 10,000, or 30,000 characters. "lollol" occurs nowhere in the declarations as
        // written, so finding it means an entity was expanded.
        EXPECT_FALSE(lol.contains(QLatin1String("lollol"))) << kind.toStdString();
        // Either message will do, because a reader may refuse the main part outright or, with a
        // heading already written, report that it stopped partway.
        EXPECT_TRUE(lol.contains(QLatin1String("could not be read")) ||
                    lol.contains(QLatin1String("damaged, cut short or past a reading limit")))
            << kind.toStdString() << lol.toStdString();

        // "End" stands after 16 MiB of blanks, so it can appear only if the whole part was
        // inflated. "Start" is deliberately not required, since a reader may drop a paragraph that
        // it could not finish.
        QByteArray huge = main_part(kind, "Start " + QByteArray(16 * 1024 * 1024, ' ') + "End");
        const QString bomb = text_of(QStringLiteral("bomb.") + kind, package_of(kind, huge, {}, 0xFFFFFFF0));
        EXPECT_TRUE(bomb.contains(QLatin1String("past a reading limit")))
            << kind.toStdString() << bomb.toStdString();
        EXPECT_FALSE(bomb.contains(QLatin1String("End"))) << kind.toStdString();
    }
}

TEST(OfficeHostile, ACutFileGivesWhatItHoldsOrSaysItCannotBeRead) {
    for (const char* name :
         {"report.docx", "report.odt", "budget.xlsx", "budget.ods", "deck.pptx", "deck.odp", "bundle.zip"}) {
        const QByteArray whole = fixture(name);
        ASSERT_FALSE(whole.isEmpty()) << name;
        // ZIP keeps its directory at the end of the archive, so even the mildest cut, at 0.99,
        // takes away bytes the listing depends on. The smaller shares lose whole parts as well.
        for (const double at : {0.2, 0.5, 0.8, 0.99}) {
            const std::optional<AttachmentText> t = read_file(QString::fromLatin1(name),
                                                              whole.left(qsizetype(whole.size() * at)));
            // No reader at all is an acceptable answer. What may not happen is text from a cut
            // file without a note that something is lost.
            if (!t) continue;  // so little left that it is no longer a ZIP of its kind
            EXPECT_TRUE(t->markdown.contains(QLatin1String("damaged, cut short")) ||
                        t->markdown.contains(QLatin1String("past a reading limit")))
                << name << " at " << at << "\n"
                << t->markdown.toStdString();
        }
    }
}

TEST(OfficeHostile, ZipInsideZipIsOpenedOneLevelDeep) {
    const QByteArray third = make_zip({{"deepest.txt", "THIRD-LEVEL"}});
    const QByteArray second = make_zip({{"second.txt", "SECOND-LEVEL"}, {"third.zip", third, false}});
    // The inner archives are stored, not deflated. The second one is opened and its text shown,
    // and the third inside it is named in that listing but stays shut, so the name of the file it
    // holds must not turn up.
    const QString text = text_of(QStringLiteral("outer.zip"), make_zip({{"second.zip", second, false}}));
    EXPECT_TRUE(text.contains(QLatin1String("SECOND-LEVEL"))) << text.toStdString();
    EXPECT_TRUE(text.contains(QLatin1String("third.zip"))) << "listed";
    EXPECT_FALSE(text.contains(QLatin1String("deepest.txt"))) << "not opened";
}

TEST(OfficeHostile, HiddenTextSheetsAndSlidesStayOut) {
    for (const char* name :
         {"report.docx", "report.odt", "budget.xlsx", "budget.ods", "deck.pptx", "deck.odp"}) {
        const QString text = text_of(QString::fromLatin1(name), fixture(name));
        // Needed before the searches below, which an empty text would all pass.
        ASSERT_FALSE(text.isEmpty()) << name;
        for (const char* hidden :
             {"HIDDEN", "DELETED", "FALLBACK", "THUMBNAIL", "SEPARATOR", "iVBOR", "data:"})
            EXPECT_FALSE(text.contains(QLatin1String(hidden))) << name << " shows " << hidden;
    }
}

// Text a reader cannot see on the page or in the sheet stays out, whatever
// makes it so; the same colours on a background that shows them stay in.
TEST(OfficeHostile, TextNobodyCanSeeStaysOut) {
    // Three ways to the same near-white colour: set by a character style, inherited by a style
    // that has nothing but its basedOn, and set by the paragraph's style. FEFEFE is one step per
    // channel from white, so comparing for exactly white would let it through.
    const QByteArray styles =
        "<w:styles " + kW +
        "><w:style w:type=\"character\" w:styleId=\"Ghost\"><w:rPr><w:color w:val=\"FEFEFE\"/></w:rPr></w:style>"
        "<w:style w:type=\"character\" w:styleId=\"GhostChild\"><w:basedOn w:val=\"Ghost\"/></w:style>"
        "<w:style w:type=\"paragraph\" w:styleId=\"GhostPara\"><w:rPr><w:color w:val=\"FEFEFE\"/></w:rPr></w:style>"
        "</w:styles>";
    const auto run = [](const QByteArray& rpr, const QByteArray& text) {
        return "<w:r><w:rPr>" + rpr + "</w:rPr><w:t>" + text + "</w:t></w:r>";
    };
    struct Case {
        QByteArray body;
        bool seen;
    };
    // Word gives sizes in half points: 2 is 1 pt and hidden, 3 is 1.5 pt and seen, 16 is 8 pt.
    // Colour is judged against the nearest background, so the same FFFFFF is hidden on the bare
    // page and seen on a shaded run, paragraph or cell, while black on black and yellow on yellow
    // are hidden.
    const Case cases[] = {
        {"<w:p>" + run("<w:color w:val=\"FFFFFF\"/>", "TEXT") + "</w:p>", false},
        {"<w:p>" + run("<w:color w:val=\"F8F8F8\"/>", "TEXT") + "</w:p>", false},
        {"<w:p>" + run("<w:sz w:val=\"2\"/>", "TEXT") + "</w:p>", false},
        {"<w:p>" + run("<w:rStyle w:val=\"GhostChild\"/>", "TEXT") + "</w:p>", false},
        {"<w:p><w:pPr><w:pStyle w:val=\"GhostPara\"/></w:pPr>" + run("", "TEXT") + "</w:p>", false},
        {"<w:p>" + run("<w:color w:val=\"000000\"/><w:shd w:val=\"clear\" w:fill=\"000000\"/>", "TEXT") +
             "</w:p>",
         false},
        {"<w:p>" + run("<w:color w:val=\"FFFF00\"/><w:highlight w:val=\"yellow\"/>", "TEXT") + "</w:p>",
         false},
        // Seen: shaded, highlighted, in a dark cell, on a dark page, "auto", normal sizes.
        {"<w:p>" + run("<w:color w:val=\"FFFFFF\"/><w:shd w:val=\"clear\" w:fill=\"1F3864\"/>", "TEXT") +
             "</w:p>",
         true},
        {"<w:p>" + run("<w:color w:val=\"FFFFFF\"/><w:highlight w:val=\"darkBlue\"/>", "TEXT") + "</w:p>",
         true},
        {"<w:p><w:pPr><w:shd w:val=\"clear\" w:fill=\"000000\"/></w:pPr>" +
             run("<w:color w:val=\"FFFFFF\"/>", "TEXT") + "</w:p>",
         true},
        {"<w:tbl><w:tr><w:tc><w:tcPr><w:shd w:val=\"clear\" w:fill=\"2F5496\"/></w:tcPr><w:p>" +
             run("<w:color w:val=\"FFFFFF\"/>", "TEXT") + "</w:p></w:tc></w:tr></w:tbl>",
         true},
        {"<w:p>" + run("<w:color w:val=\"auto\"/><w:sz w:val=\"3\"/>", "TEXT") + "</w:p>", true},
        {"<w:p>" + run("<w:color w:val=\"808080\"/><w:sz w:val=\"16\"/>", "TEXT") + "</w:p>", true},
    };
    for (const Case& c : cases) {
        const QByteArray doc = word_document(para("Visible") + c.body);
        // No relationship names the styles part in this package, so the hidden cases rely on the
        // reader finding it under its usual path. The "Visible" paragraph proves that the document
        // was read at all when TEXT is expected to be absent.
        const QString text = text_of(QStringLiteral("g.docx"),
                                     package_of(QStringLiteral("docx"), doc, {{"word/styles.xml", styles}}));
        EXPECT_TRUE(text.contains(QLatin1String("Visible"))) << text.toStdString();
        EXPECT_EQ(text.contains(QLatin1String("TEXT")), c.seen) << c.body.toStdString();
    }
    // OpenDocument text in a style too small to read.
    for (const auto& [size, seen] :
         {std::pair{"1pt", false}, {"2px", true}, {"0.5px", false}, {"10pt", true}}) {
        const QByteArray content =
            "<office:document-content xmlns:office=\"o\" xmlns:text=\"t\" xmlns:style=\"s\" xmlns:fo=\"f\">"
            "<office:automatic-styles><style:style style:name=\"T1\" style:family=\"text\">"
            "<style:text-properties fo:font-size=\"" +
            QByteArray(size) +
            "\"/></style:style></office:automatic-styles><office:body><office:text><text:p>Visible "
            "<text:span text:style-name=\"T1\">TEXT</text:span></text:p></office:text></office:body>"
            "</office:document-content>";
        // The sizes bracket the limit in two units. At 96 pixels to the inch 2px is 1.5 pt and
        // seen, 0.5px is under 0.4 pt and hidden, and 1pt is hidden as it is in Word. A reader
        // that ignored the unit would wrongly keep or drop one of them.
        const QString text = text_of(QStringLiteral("g.odt"), package_of(QStringLiteral("odt"), content));
        EXPECT_TRUE(text.contains(QLatin1String("Visible"))) << text.toStdString();
        EXPECT_EQ(text.contains(QLatin1String("TEXT")), seen) << size;
    }
    // Excel: a font colour too close to the cell's solid fill (or to white
    // without one), or a tiny font; the same white on a dark fill is seen.
    const QByteArray xl_styles =
        "<styleSheet><fonts><font><sz val=\"11\"/></font><font><color rgb=\"FFFFFFFF\"/></font>"
        "<font><sz val=\"1\"/></font></fonts><fills><fill><patternFill patternType=\"none\"/></fill>"
        "<fill><patternFill patternType=\"gray125\"/></fill><fill><patternFill patternType=\"solid\">"
        "<fgColor rgb=\"FF1F3864\"/></patternFill></fill><fill><patternFill patternType=\"solid\">"
        "<fgColor theme=\"4\"/></patternFill></fill></fills><cellXfs>"
        "<xf fontId=\"0\" fillId=\"0\"/><xf fontId=\"1\" fillId=\"0\"/><xf fontId=\"2\" fillId=\"0\"/>"
        "<xf fontId=\"1\" fillId=\"2\"/><xf fontId=\"1\" fillId=\"3\"/><xf fontId=\"1\" fillId=\"1\"/>"
        "</cellXfs></styleSheet>";
    for (const auto& [style, seen] :
         {std::pair{"0", true}, {"1", false}, {"2", false}, {"3", true}, {"4", true}, {"5", true}}) {
        // The style number is an index into cellXfs, counted from 0. Styles 1, 3, 4 and 5 use the
        // same white font on different fills: none, dark solid, a theme colour and a pattern. The
        // package has no theme, so the colour behind style 4 cannot be known, and text is kept
        // when it is not certain to be hidden.
        const QByteArray sheet =
            "<worksheet><sheetData><row r=\"1\"><c r=\"A1\" t=\"inlineStr\"><is><t>Visible</t></is></c>"
            "<c r=\"B1\" s=\"" +
            QByteArray(style) + "\" t=\"inlineStr\"><is><t>TEXT</t></is></c></row></sheetData></worksheet>";
        const QString text = text_of(QStringLiteral("g.xlsx"), package_of(QStringLiteral("xlsx"), sheet,
                                                                          {{"xl/styles.xml", xl_styles}}));
        EXPECT_TRUE(text.contains(QLatin1String("Visible"))) << text.toStdString();
        EXPECT_EQ(text.contains(QLatin1String("TEXT")), seen) << "style " << style;
    }
    // White text on a page whose background is dark is seen where the
    // document's settings display the background, and not where they do not.
    QByteArray dark = word_document(para("Visible") + "<w:p>" + run("<w:color w:val=\"FFFFFF\"/>", "TEXT") +
                                    "</w:p>");
    // Word keeps the page background as an element before the body, so it is put in there. The two
    // checks below use this same document and differ only in the settings part, which makes that
    // switch the sole cause of the different results.
    dark.replace("<w:body>", "<w:background w:color=\"000000\"/><w:body>");
    const QByteArray shown = "<w:settings " + kW + "><w:displayBackgroundShape/></w:settings>";
    EXPECT_TRUE(text_of(QStringLiteral("g.docx"),
                        package_of(QStringLiteral("docx"), dark, {{"word/settings.xml", shown}}))
                    .contains("TEXT"));
    EXPECT_FALSE(
        text_of(QStringLiteral("g.docx"), package_of(QStringLiteral("docx"), dark)).contains("TEXT"));
}

TEST(OfficeSheets, RowsAndColumnsAreCappedAndRepeatsNeverExpanded) {
    // Excel: 1,500 rows of 80 columns.
    QByteArray rows;
    for (int r = 1; r <= 1500; ++r) {
        // The cells carry no reference of their own, so their column follows from their order in
        // the row. Each text names its row and column, which lets the checks point at the exact
        // edge of a cap.
        rows += "<row r=\"" + QByteArray::number(r) + "\">";
        for (int c = 0; c < 80; ++c)
            rows += "<c t=\"inlineStr\"><is><t>r" + QByteArray::number(r) + "c" + QByteArray::number(c) +
                    "</t></is></c>";
        rows += "</row>";
    }
    const QString xlsx = text_of(
        QStringLiteral("big.xlsx"),
        package_of(QStringLiteral("xlsx"), "<worksheet><sheetData>" + rows + "</sheetData></worksheet>"));
    // The first row becomes the table's header and 1,000 rows follow, so r1001 is the last shown
    // and 1,500 - 1,001 = 499 are left out. In the same way columns c0 to c63 are shown and 80 -
    // 64 = 16 are not.
    EXPECT_TRUE(xlsx.contains(QStringLiteral("| r1001c0 |"))) << "a header and 1,000 rows";
    EXPECT_FALSE(xlsx.contains(QStringLiteral("| r1002c0 |")));
    EXPECT_TRUE(xlsx.contains(QStringLiteral("*499 more rows left out.*")));
    EXPECT_TRUE(xlsx.contains(QStringLiteral("r1c63 |\n")));
    EXPECT_FALSE(xlsx.contains(QStringLiteral("r1c64")));
    EXPECT_TRUE(xlsx.contains(QStringLiteral("*16 more columns left out.*")));
    // OpenDocument: a row of text repeated a million times, a cell repeated
    // sixteen thousand times: shown up to the caps, never expanded.
    const QByteArray ods = main_part(QStringLiteral("ods"), "x")
                               .replace("<table:table-row>",
                                        "<table:table-row table:number-rows-repeated=\"1048576\">")
                               .replace("<table:table-cell>",
                                        "<table:table-cell table:number-columns-repeated=\"16384\">");
    const QString sheet = text_of(QStringLiteral("rep.ods"), package_of(QStringLiteral("ods"), ods));
    // 1,048,576 repeats less the 1,001 rows shown. The count has to come from arithmetic on the
    // attribute, because expanding it would mean some 17 billion cells.
    EXPECT_TRUE(sheet.contains(QStringLiteral("*1047575 more rows left out.*")))
        << sheet.right(300).toStdString();
    EXPECT_TRUE(sheet.contains(QStringLiteral("Columns past the 64th left out.")));
    // 64 cells of "| x " make about 258 characters a row, and 1,001 rows about 258,000. The limit
    // leaves room for the separator and the notes, but not for many rows or columns past the caps.
    EXPECT_LT(sheet.size(), 300000);
}

// A reader writes at most kOfficeMaxChars characters' worth, whatever the
// file holds, and says it stopped: a document of 1.5 million characters
// gives its beginning and the note.
TEST(OfficeHostile, EachTextReaderStopsAtItsOutputCap) {
    const QByteArray paragraph = QByteArray("text of the paragraph ").repeated(20);  // 440 characters
    // Each pair closes the current paragraph and opens the next, matching the innermost elements
    // main_part writes for that kind. A change to those elements must be made here too. Workbooks
    // are not in the table; their row, column and cell caps have tests of their own.
    const std::pair<const char*, const char*> kinds[] = {
        {"docx", "</w:t></w:r></w:p><w:p><w:r><w:t>"},
        {"pptx", "</a:t></a:r></a:p><a:p><a:r><a:t>"},
        {"odt", "</text:p><text:p>"},
        {"odp", "</text:p><text:p>"},
    };
    for (const auto& [kind, between] : kinds) {
        QByteArray text = "First paragraph.";
        for (int i = 0; i < 3500; ++i) text += between + paragraph + QByteArray::number(i);
        const QString read = text_of(QStringLiteral("long.") + QLatin1String(kind),
                                     package_of(QLatin1String(kind), main_part(QLatin1String(kind), text)));
        EXPECT_TRUE(read.contains(QStringLiteral("First paragraph."))) << kind;
        // The bounds are loose on purpose: markup and the note may add to the cap, and a reader
        // may stop at a paragraph's end short of it. The lower bound matters as much, since a
        // reader that gave up early would pass the other checks.
        EXPECT_LT(read.size(), 2 * kOfficeMaxChars) << kind;
        EXPECT_GT(read.size(), kOfficeMaxChars / 2) << kind;
        EXPECT_FALSE(read.contains(QStringLiteral("paragraph 3499"))) << kind;
        EXPECT_TRUE(read.contains(QStringLiteral("past a reading limit")))
            << kind << read.right(200).toStdString();
    }
}

// Slides past kOfficeMaxSlides are not read, in either format.
TEST(OfficeHostile, SlidesPastTheCapAreLeftOut) {
    const int slides = kOfficeMaxSlides + 1;
    std::vector<Entry> parts;
    QByteArray ids, rels = kRels;
    // The list entry, the relationship and the part of each slide are made from the same number,
    // so rIdN always leads to sN.xml. The presentation itself is added after the loop, once all
    // ids are collected; the order of parts in the archive differs from the usual one, and slides
    // follow the id list.
    for (int i = 1; i <= slides; ++i) {
        const QByteArray n = QByteArray::number(i);
        ids += "<p:sldId r:id=\"rId" + n + "\"/>";
        rels += rel("rId" + n, "slide", "slides/s" + n + ".xml");
        parts.push_back(
            {"ppt/slides/s" + n + ".xml", main_part(QStringLiteral("pptx"), "slide text " + n + ".")});
    }
    parts.push_back(
        {"ppt/presentation.xml",
         "<p:presentation xmlns:p=\"p\" xmlns:r=\"http://schemas.openxmlformats.org/officeDocument/2006/"
         "relationships\"><p:sldIdLst>" +
             ids + "</p:sldIdLst></p:presentation>"});
    parts.push_back({"ppt/_rels/presentation.xml.rels", rels + "</Relationships>"});
    QByteArray pages;
    for (int i = 1; i <= slides; ++i)
        pages += "<draw:page><draw:frame><draw:text-box><text:p>slide text " + QByteArray::number(i) +
                 ".</text:p></draw:text-box></draw:frame></draw:page>";
    QByteArray odp = main_part(QStringLiteral("odp"), "x");
    // Replaces everything from the first page to the end of the presentation element, that is the
    // one page main_part wrote, with the full set. The length is the distance between the two
    // positions.
    odp.replace(odp.indexOf("<draw:page>"),
                odp.indexOf("</office:presentation>") - odp.indexOf("<draw:page>"), pages);
    const std::pair<const char*, QByteArray> decks[] = {{"deck.pptx", make_zip(parts)},
                                                        {"deck.odp", package_of(QStringLiteral("odp"), odp)}};
    for (const auto& [name, data] : decks) {
        const QString text = text_of(QLatin1String(name), data);
        // The full stop belongs to the search: without it a number would also match any longer one
        // that begins with the same digits, as 20 matches 200.
        EXPECT_TRUE(text.contains(QStringLiteral("slide text %1.").arg(kOfficeMaxSlides))) << name;
        EXPECT_FALSE(text.contains(QStringLiteral("slide text %1.").arg(slides))) << name;
        EXPECT_TRUE(text.contains(QStringLiteral("past a reading limit"))) << name;
    }
}

// A workbook's cells are read up to kWorkbookMaxCells: a sheet past it is
// cut there, and the sheets after it are not read.
TEST(OfficeSheets, CellsPastTheWorkbookCapAreNotRead) {
    // Excel: 201 cells a row in 1,000 rows (only the first 64 columns show),
    // then "late" in a row of its own, and a second sheet.
    QByteArray rows;
    // 1,000 rows of 201 cells make 201,000, which must stay above kWorkbookMaxCells. If the cap is
    // raised past that, "late" will be read and this table has to grow with it. The row holding
    // "late" is number 1001, still inside the row cap, so only the cell cap can keep it out.
    for (int r = 1; r <= 1000; ++r) {
        rows += "<row r=\"" + QByteArray::number(r) + "\">";
        for (int c = 0; c < 201; ++c) rows += "<c><v>" + QByteArray::number(c) + "</v></c>";
        rows += "</row>";
    }
    rows += "<row r=\"1001\"><c t=\"inlineStr\"><is><t>late</t></is></c></row>";
    const QByteArray workbook =
        "<workbook xmlns:r=\"http://schemas.openxmlformats.org/officeDocument/2006/relationships\"><sheets>"
        "<sheet name=\"Big\" r:id=\"rId1\"/><sheet name=\"After\" r:id=\"rId2\"/></sheets></workbook>";
    const QByteArray xlsx = make_zip(
        {{"xl/workbook.xml", workbook},
         {"xl/_rels/workbook.xml.rels", kRels + rel("rId1", "worksheet", "worksheets/a.xml") +
                                            rel("rId2", "worksheet", "worksheets/b.xml") +
                                            "</Relationships>"},
         {"xl/worksheets/a.xml", "<worksheet><sheetData>" + rows + "</sheetData></worksheet>", false},
         {"xl/worksheets/b.xml",
          "<worksheet><sheetData><row r=\"1\"><c t=\"inlineStr\"><is><t>second sheet"
          "</t></is></c></row></sheetData></worksheet>"}});
    // The big sheet is stored rather than deflated, for the same reason as the OpenDocument one
    // below: cells this alike compress so well that the ZIP reader's ratio limit could cut the
    // part first.
    const QString excel = text_of(QStringLiteral("cells.xlsx"), xlsx);
    EXPECT_TRUE(excel.contains(QStringLiteral("| 0 | 1 | 2 |"))) << excel.left(300).toStdString();
    EXPECT_FALSE(excel.contains(QStringLiteral("late")));
    EXPECT_FALSE(excel.contains(QStringLiteral("second sheet")));
    EXPECT_TRUE(excel.contains(QStringLiteral("past a reading limit")));
    // OpenDocument: the cells counted as the file holds them, then a second sheet.
    const QByteArray cells = QByteArray("<table:table-cell/>").repeated(int(kWorkbookMaxCells));
    // The first row has one cell and the second kWorkbookMaxCells empty ones, so the cap is passed
    // by a single cell before "late" comes. Empty cells must count, or a file could make the
    // reader work without end and show nothing. The second replace matches one place only, as
    // "</table:table>" is not the start of the row or cell closing tags.
    const QByteArray ods = main_part(QStringLiteral("ods"), "first")
                               .replace(
                                   "</table:table-row>",
                                   "</table:table-row><table:table-row>" + cells +
                                       "</table:table-row><table:table-row><table:table-cell><text:p>late"
                                       "</text:p></table:table-cell></table:table-row>")
                               .replace("</table:table>",
                                        "</table:table><table:table table:name=\"After\"><table:table-row>"
                                        "<table:table-cell><text:p>second sheet</text:p></table:table-cell>"
                                        "</table:table-row></table:table>");
    // Stored, so that no ratio bound of the ZIP reader stops it first.
    const QString open = text_of(
        QStringLiteral("cells.ods"),
        make_zip({{"mimetype", "application/vnd.oasis.opendocument.spreadsheet", false},
                  {"content.xml", ods, false}}));
    EXPECT_TRUE(open.contains(QStringLiteral("first"))) << open.left(300).toStdString();
    EXPECT_FALSE(open.contains(QStringLiteral("late")));
    EXPECT_FALSE(open.contains(QStringLiteral("second sheet")));
    EXPECT_TRUE(open.contains(QStringLiteral("past a reading limit")));
}

// Excel counts a 29 February 1900 that never was: serial days before it
// are one day earlier than their count from the epoch says.
TEST(OfficeSheets, DatesBeforeExcelsLeapDayOf1900) {
    // Two cell formats: index 0 is general and index 1 uses Excel's built-in format 14, a date.
    // The cells below carry s="1"; with the first format the serials would show as plain numbers.
    const QByteArray styles =
        "<styleSheet><cellXfs><xf numFmtId=\"0\"/><xf numFmtId=\"14\"/></cellXfs></styleSheet>";
    QByteArray row = "<row r=\"1\">";
    // Counted from 30 December 1899, 61 falls on 1 March 1900 and 45292 on 1 January 2024. By the
    // same count 1 would fall on 31 December 1899 and 59 on 27 February, so serials below 60 need
    // one day more. Serial 60 is the day that never was and is left out here. The values 59 and 61
    // stand on either side of the change.
    for (const char* serial : {"1", "59", "61", "45292"})
        row += "<c s=\"1\"><v>" + QByteArray(serial) + "</v></c>";
    row += "</row>";
    const QString text = text_of(
        QStringLiteral("dates.xlsx"),
        package_of(QStringLiteral("xlsx"), "<worksheet><sheetData>" + row + "</sheetData></worksheet>",
                   {{"xl/styles.xml", styles}}));
    EXPECT_TRUE(text.contains(QStringLiteral("| 1900-01-01 | 1900-02-28 | 1900-03-01 | 2024-01-01 |")))
        << text.toStdString();
}
