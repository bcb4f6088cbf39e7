// The attachment readers on their own: which reader a file goes to (names and
// types that lie included), and each reader on hostile input: truncated
// files, huge rows and cells, markup that must not reach the document raw.
#include "attach/attachment.h"
#include "attach/calendar.h"
#include "attach/csv.h"
#include "attach/kind.h"
#include "attach/protocol.h"
#include "attach/text_tools.h"
#include "base/files.h"

#include <QStringDecoder>
#include <QStringEncoder>

#include <gtest/gtest.h>

using namespace papyra;
using namespace papyra::attach;

// One row is one call to kind_of. The rows show three sources weighed against each other: a
// specific type such as application/pdf or image/png beats the name, a generic type such as
// application/octet-stream leaves the choice to the name, and the bytes can overrule both. In the
// PDF rows the marker starts at offset 1000 and ends at 1004, inside the first 1024 bytes, or
// starts at 1030, past them.
TEST(AttachKind, ChosenByTypeThenNameAndCheckedAgainstTheBytes) {
    // The length is passed because the data holds NUL bytes: 8 bytes of PNG signature and 3 zeros
    // make 11. Without it the array would end at the first NUL.
    const QByteArray png("\x89PNG\r\n\x1a\n\0\0\0", 11);
    // The smallest calendar, with no events. One row puts a byte order mark and a blank line in
    // front of it, and it must still be recognised.
    const QByteArray cal("BEGIN:VCALENDAR\r\nEND:VCALENDAR\r\n");
    // A plain literal in the data column is copied up to its first NUL, so rows that need a NUL
    // inside build a QByteArray with an explicit size. That size must be changed together with the
    // literal.
    struct Case {
        const char* type;
        const char* name;
        QByteArray data;
        Kind want;
    } cases[] = {
        {"text/csv", "data", "a,b\n", Kind::Csv},
        {"application/octet-stream", "Report.CSV", "a,b\n", Kind::Csv},
        {"text/plain", "cols.tsv", "a\tb\n", Kind::Tsv},
        {"text/plain", "notes.txt", "hello", Kind::Text},
        {"application/json", "x", "{}", Kind::Json},
        {"application/ld+json", "x", "{}", Kind::Json},
        {"application/octet-stream", "feed.xml", "<a/>", Kind::Xml},
        {"application/octet-stream", "main.cpp", "int x;", Kind::Source},
        {"text/html", "page", "<p>x</p>", Kind::Html},
        {"text/calendar", "", cal, Kind::Calendar},
        {"text/plain", "invite.ics", "\xEF\xBB\xBF\r\n" + cal, Kind::Calendar},
        // Names and types that lie: the bytes decide.
        {"application/octet-stream", "photo.csv", png, Kind::None},
        {"text/plain", "scan.txt", "%PDF-1.7\n...", Kind::None},
        {"text/csv", "zip.csv", "PK\x03\x04rest", Kind::None},
        {"text/plain", "fake.ics", "just words", Kind::Text},
        {"application/octet-stream", "nul.log", QByteArray("ab\0cd", 5), Kind::None},
        // A specific type without text wins over a text name.
        {"application/pdf", "contract.txt", "words", Kind::None},
        {"image/png", "a.csv", "a,b", Kind::None},
        {"application/octet-stream", "program", "words", Kind::None},
        // A PDF by type or name, when "%PDF-" is within its first 1024 bytes.
        {"application/pdf", "x", "%PDF-1.4\n", Kind::Pdf},
        {"application/octet-stream", "Report.PDF", "%PDF-1.7\n", Kind::Pdf},
        {"text/plain", "a.pdf", QByteArray(1000, ' ') + "%PDF-1.4", Kind::Pdf},
        {"application/pdf", "late.pdf", QByteArray(1030, ' ') + "%PDF-1.4", Kind::None},
        {"application/pdf", "notes.pdf", "just words", Kind::None},
        {"image/png", "a.pdf", "%PDF-1.4", Kind::None},
        // Any text type, and an application type that names a text kind, is
        // read by its name's kind, else as text.
        {"text/x-c++src", "main.cpp", "int x;", Kind::Source},
        {"text/x-verilog", "top.v", "module m;", Kind::Text},
        {"application/x-yaml", "deploy", "a: 1", Kind::Text},
        {"application/x-ruby-script", "Rakefile", "task :a", Kind::Text},
        {"application/x-msdownload", "setup.txt", "words", Kind::None},
        {"text/x-unknown", "blob.txt", QByteArray("a\0b", 3), Kind::None},
        {"text/rtf", "letter", "{\\rtf1 x}", Kind::Rtf},
        {"application/octet-stream", "letter.rtf", "{\\rtf1 x}", Kind::Rtf},
        {"application/rtf", "letter.rtf", "not rtf", Kind::None},
        // Marks of letters alone begin ordinary text; the files that carry
        // them hold NUL bytes.
        {"text/plain", "bmw.txt", "BMW service appointment moved to Friday.", Kind::Text},
        {"text/plain", "a.txt", "MZ words", Kind::Text},
        {"text/plain", "b.txt", "GIF89 is a format", Kind::Text},
        {"text/plain", "c.txt", "RIFF on the chorus", Kind::Text},
        {"text/plain", "d.txt", "OggS words", Kind::Text},
        {"text/plain", "e.txt", "ID3 tags are fixed", Kind::Text},
        {"text/plain", "f.txt", "Rar! a word", Kind::Text},
        {"text/plain", "g.txt", QByteArray("MZ\x90\0\3\0", 6), Kind::None},
        {"text/plain", "h.txt", QByteArray("GIF89a\1\0\1\0\0\0", 12), Kind::None},
    };
    // The kinds are compared as int so that a failure prints two numbers, with the row's type and
    // name after them. EXPECT lets the remaining rows run after a mismatch.
    for (const Case& c : cases)
        EXPECT_EQ(int(kind_of(QString::fromLatin1(c.type), QString::fromLatin1(c.name), c.data)), int(c.want))
            << c.type << " " << c.name;
}

// An Office file locked with a password is a compound file holding the
// encrypted package; an old binary file is a compound file without it.
TEST(AttachKind, EncryptedOfficeFiles) {
    const QByteArray locked = read_bytes(
        QStringLiteral(PAPYRA_FIXTURES "/documents/f05_encrypted_docx.files/contract.docx"));
    const QByteArray old_binary = read_bytes(QStringLiteral(PAPYRA_FIXTURES "/outlook/kickoff.msg"));
    // The type is generic here, so the .docx ending is what marks the file as Office.
    EXPECT_EQ(kind_of("application/octet-stream", "contract.docx", locked), Kind::EncryptedOffice);
    // The reverse of the line above: the name has no ending, and the spreadsheet type alone is
    // enough.
    EXPECT_EQ(kind_of("application/vnd.openxmlformats-officedocument.spreadsheetml.sheet", "b", locked),
              Kind::EncryptedOffice);
    // A compound file under an Office name is not enough: without the encrypted package inside,
    // the result is None.
    EXPECT_EQ(kind_of("application/octet-stream", "old.docx", old_binary), Kind::None);
    // The same locked bytes under a name and type that do not claim Office are left alone, so the
    // content by itself does not select this kind.
    EXPECT_EQ(kind_of("application/octet-stream", "contract.bin", locked), Kind::None);
    // The bytes are those of the .docx fixture, offered as budget.xlsx. The notice speaks of a
    // workbook, so its wording follows the name and not the content. In an AttachedPart the name
    // comes before the type, the opposite of kind_of's arguments.
    const std::optional<AttachmentText> t = read_attachment(
        {"budget.xlsx", "application/octet-stream", {}, locked});
    ASSERT_TRUE(t);
    EXPECT_EQ(t->markdown, "*This workbook is encrypted: its text cannot be read without its password.*");
}

TEST(AttachText, CharsetFromPartElseDetected) {
    const QString japanese = QStringLiteral("名前,年齢\n髙橋淳,35\n");
    QStringEncoder sjis("Shift_JIS");
    // Whether Qt can encode Shift_JIS depends on how it was built. Stopping here keeps a missing
    // codec from looking like a decoding failure below.
    ASSERT_TRUE(sjis.isValid());
    const QByteArray sjis_bytes = sjis.encode(japanese);
    EXPECT_EQ(decode_text(sjis_bytes, "shift_jis"), japanese);
    EXPECT_EQ(decode_text(sjis_bytes, QByteArray()), japanese) << "unlabelled Shift_JIS is detected";
    // 0xE9 followed by a space, and 0xE8 followed by "m", are not valid UTF-8, so the detector has
    // to fall back to a single-byte Western charset.
    EXPECT_EQ(decode_text("caf\xE9 cr\xE8me\n", QByteArray()), QStringLiteral("café crème\n"));
    // The three leading bytes are the UTF-8 byte order mark. It settles the charset and must not
    // show up in the text.
    EXPECT_EQ(decode_text("\xEF\xBB\xBFgr\xC3\xBC\xC3\x9F", QByteArray()), QStringLiteral("grüß"));
    // FF FE marks little-endian UTF-16. The size of 6 counts the mark and two 2-byte characters,
    // whose NUL halves would otherwise end the literal early.
    EXPECT_EQ(decode_text(QByteArray("\xFF\xFEh\0i\0", 6), QByteArray()), QStringLiteral("hi"));
    // The zero-width space and the two direction controls vanish, CR LF and a lone CR both become
    // one LF, and NUL turns into U+FFFD instead of being dropped.
    EXPECT_EQ(clean_text(QStringLiteral("a\u200Bb\u202Ec\u2066d\r\ne\rf") + QChar(0)),
              QStringLiteral("abcd\ne\nf\uFFFD"));
}

// With 3 as the top level, headings move down by two: level 1 becomes 3 and level 2 becomes 4,
// while level 6 stays at 6 because Markdown has no deeper one. Lines inside a fence and "#tag",
// which has no space after the mark, are not headings and stay as they are.
TEST(AttachText, HeadingsMovedBelowTheSection) {
    const QString md = QStringLiteral(
        "# One\ntext\n## Two\n```\n# not a heading\n```\n###### Six\n#tag\n"
        "Title\n=====\nSub\n---\n\n---");
    // Underlined headings cannot be moved down, as that syntax has just two levels, so their
    // underline is escaped and the title becomes plain text. The last "---" follows a blank line,
    // underlines nothing, and stays a rule.
    EXPECT_EQ(headings_below(md, 3), QStringLiteral("### One\ntext\n#### Two\n```\n# not a heading\n```\n"
                                                    "###### Six\n#tag\nTitle\n\\=====\nSub\n\\---\n\n---"));
    // The fence must be longer than any run of backticks in the content, or the content would
    // close it: a run of three calls for four. The text's own final newline is not doubled.
    EXPECT_EQ(fenced(QStringLiteral("a ``` b\n"), QStringLiteral("json")),
              QStringLiteral("````json\na ``` b\n````"));
    // Text cut inside a fence gets a closing line, so that whatever follows it in the document is
    // not swallowed by the code block.
    EXPECT_EQ(with_fences_closed(QStringLiteral("```json\n{\"a\":")),
              QStringLiteral("```json\n{\"a\":\n```"));
    EXPECT_EQ(with_fences_closed(QStringLiteral("```\nx\n```")), QStringLiteral("```\nx\n```"));
}

// Sizes are in UTF-16 units, and the count left out includes the break at the cut. In the second
// row 26 units are limited to 15, the paragraph break lies after 8, so 8 are kept and 18 left out.
// With no break in reach the cut falls at the limit itself.
TEST(AttachText, CutFallsAtAParagraphOrLineBoundary) {
    struct Case {
        QString text;
        qsizetype max;
        QString kept;
        qsizetype left_out;
    } cases[] = {
        {QStringLiteral("short"), 10, QStringLiteral("short"), 0},
        {QStringLiteral("para one\n\npara two is long"), 15, QStringLiteral("para one"), 18},
        {QStringLiteral("line one\nline two is long"), 14, QStringLiteral("line one"), 17},
        {QStringLiteral("nobreakatallhere"), 5, QStringLiteral("nobre"), 11},
        // A cut never parts the two halves of a character outside the BMP.
        {QStringLiteral("abcd\U0001F600efgh"), 5, QStringLiteral("abcd"), 6},
    };
    for (const Case& c : cases) {
        // Starting at -1 shows that the function writes the count even when nothing is cut, since
        // the first row expects 0.
        qsizetype left = -1;
        EXPECT_EQ(cut_at_boundary(c.text, c.max, left), c.kept) << c.text.toStdString();
        EXPECT_EQ(left, c.left_out) << c.text.toStdString();
    }
}

// The first record becomes the table's header, and the widest record sets the column count: a
// fourth cell in the last ragged row adds an empty header cell. A line break inside a quoted cell
// becomes a space, because a Markdown table row must stay on one line. With tabs set, a comma is
// ordinary text.
TEST(AttachCsv, CellsRowsAndEscapes) {
    struct Case {
        const char* name;
        QString text;
        bool tabs;
        QString want;
    } cases[] = {
        {"quotes, separators and line breaks inside cells",
         QStringLiteral("name,note\r\n\"Doe, J\",\"said \"\"hi\"\"\nthen left\"\r\n"), false,
         QStringLiteral("| name | note |\n|---|---|\n| Doe, J | said \"hi\" then left |")},
        {"pipes and backslashes escaped", QStringLiteral("a|b,c\\d\n1,2\n"), false,
         QStringLiteral("| a\\|b | c\\\\d |\n|---|---|\n| 1 | 2 |")},
        {"ragged rows padded, blank lines skipped", QStringLiteral("a,b,c\n\n1\n1,2,3,4\n"), false,
         QStringLiteral("| a | b | c |  |\n|---|---|---|---|\n| 1 |  |  |  |\n| 1 | 2 | 3 | 4 |")},
        {"semicolons as the separator", QStringLiteral("a;b\n1,5;2\n"), false,
         QStringLiteral("| a | b |\n|---|---|\n| 1,5 | 2 |")},
        {"tabs", QStringLiteral("a\tb, c\n1\t2"), true, QStringLiteral("| a | b, c |\n|---|---|\n| 1 | 2 |")},
        {"truncated inside a quote", QStringLiteral("a,b\n1,\"open"), false,
         QStringLiteral("| a | b |\n|---|---|\n| 1 | open |")},
    };
    for (const Case& c : cases) EXPECT_EQ(read_csv(c.text, c.tabs).markdown, c.want) << c.name;
    // The header is not counted as a row: three lines give 2.
    EXPECT_EQ(read_csv(QStringLiteral("a,b\n1,2\n3,4\n"), false).rows, 2);
    EXPECT_TRUE(read_csv(QStringLiteral("\n\n"), false).markdown.isEmpty());
}

// The three inputs stretch one dimension apiece: columns, cell length, rows. Expected values are
// built from the reader's own constants, so changing a cap does not require changing the test.
TEST(AttachCsv, HugeRowsCellsAndCountsAreCapped) {
    const QString wide = QString(QStringLiteral("x,")).repeated(100000) + u'\n';
    const QString wide_md = read_csv(wide, false).markdown;
    // A table row of n cells has n + 1 bars. The input line has 100,001 cells, the last one empty,
    // so the bar count shows that the cap was applied.
    EXPECT_EQ(wide_md.section(u'\n', 0, 0).count(u'|'), kCsvMaxColumns + 1);

    const QString cell = QString(200000, u'y');
    const QString cell_md = read_csv(QStringLiteral("h\n") + cell + u'\n', false).markdown;
    // The 100 spare characters leave room for the header, the delimiter row, the bars and the
    // ellipsis that marks the cut.
    EXPECT_LT(cell_md.size(), kCsvMaxCell + 100);
    EXPECT_TRUE(cell_md.contains(u'…'));

    const QString tall = QStringLiteral("h\n") + QStringLiteral("row\n").repeated(kCsvMaxRows + 500);
    const CsvTable t = read_csv(tall, false);
    // The row count covers the whole file, not just the rows shown, and the closing note gets its
    // 500 from that difference.
    EXPECT_EQ(t.rows, kCsvMaxRows + 500);
    EXPECT_EQ(t.markdown.count(QStringLiteral("| row |")), kCsvMaxRows);
    EXPECT_TRUE(t.markdown.endsWith(QStringLiteral("*500 more rows left out.*")));
}

namespace {

// Nested blocks repeat property names the event uses: the time zone has its own DTSTART and the
// alarm its own DESCRIPTION, so a reader that ignores nesting would mix them up. The second
// attendee adds two more traps, a semicolon inside a quoted name and an address folded over two
// lines, which joins up once the line break and the one space after it are removed.
const QString kInvitation = QStringLiteral(
    "BEGIN:VCALENDAR\r\nPRODID:-//Test//EN\r\nMETHOD:REQUEST\r\nVERSION:2.0\r\n"
    "BEGIN:VTIMEZONE\r\nTZID:Europe/Berlin\r\nBEGIN:STANDARD\r\nDTSTART:19701025T030000\r\n"
    "TZOFFSETFROM:+0200\r\nTZOFFSETTO:+0100\r\nEND:STANDARD\r\nEND:VTIMEZONE\r\n"
    "BEGIN:VEVENT\r\nUID:abc-123@example.com\r\nSEQUENCE:0\r\n"
    "SUMMARY:Budget review\\, Q3\r\n"
    "DTSTART;TZID=Europe/Berlin:20240305T093000\r\nDTEND;TZID=Europe/Berlin:20240305T103000\r\n"
    "RRULE:FREQ=WEEKLY;BYDAY=TU,TH;COUNT=6\r\n"
    "LOCATION:Room 4\\; second floor\r\n"
    "ORGANIZER;CN=\"Ann Lee\":mailto:ann@example.com\r\n"
    "ATTENDEE;CN=Bob;ROLE=REQ-PARTICIPANT;PARTSTAT=ACCEPTED:mailto:bob@example.com\r\n"
    "ATTENDEE;ROLE=OPT-PARTICIPANT;PARTSTAT=NEEDS-ACTION;CN=\"Eve; Ops\":mailto:eve@exa\r\n mple.com\r\n"
    "DESCRIPTION:Agenda:\\n1. numbers\\n2. plan\r\n"
    "BEGIN:VALARM\r\nACTION:DISPLAY\r\nDESCRIPTION:Reminder text\r\nTRIGGER:-PT15M\r\nEND:VALARM\r\n"
    "END:VEVENT\r\nEND:VCALENDAR\r\n");

}  // namespace

// The whole text is compared, so order, blank lines and indentation count as well as the words.
// The heading says Invitation because the method is REQUEST and the sequence number is 0; a higher
// number makes it an update, as the next test shows. The times keep the event's own zone and are
// not converted.
TEST(AttachCalendar, InvitationInWords) {
    const Calendar cal = read_calendar(kInvitation);
    EXPECT_EQ(cal.markdown, QStringLiteral("**Invitation**\n\n# Budget review, Q3\n\n"
                                           "- **Start:** 2024-03-05 09:30 (Europe/Berlin)\n"
                                           "- **End:** 2024-03-05 10:30 (Europe/Berlin)\n"
                                           "- **Repeats:** every week on Tuesday, Thursday, 6 times\n"
                                           "- **Location:** Room 4; second floor\n"
                                           "- **Organizer:** Ann Lee <ann@example.com>\n"
                                           "- **Attendees:**\n"
                                           "  - Bob <bob@example.com> (required, accepted)\n"
                                           "  - Eve; Ops <eve@example.com> (optional, no answer yet)\n\n"
                                           "Agenda:\n1. numbers\n2. plan"));
    EXPECT_EQ(cal.uids, QStringList{QStringLiteral("abc-123@example.com")});
    EXPECT_EQ(cal.events, 1);
}

// The wanted text is looked up as a part of the result, so a row pins one rule without fixing the
// rest of the output. A repeat rule the reader has no words for, such as the last Friday of the
// month, is shown in its raw form instead of being described wrongly.
TEST(AttachCalendar, MethodsTimesAndRules) {
    struct Case {
        QString lines;  // inside VCALENDAR
        QString want;   // a line the reading must hold
    } cases[] = {
        {QStringLiteral("METHOD:CANCEL\nBEGIN:VEVENT\nSUMMARY:x\nEND:VEVENT\n"),
         QStringLiteral("**Cancellation**")},
        {QStringLiteral("METHOD:REPLY\nBEGIN:VEVENT\nSUMMARY:x\nEND:VEVENT\n"), QStringLiteral("**Reply**")},
        {QStringLiteral("METHOD:REQUEST\nBEGIN:VEVENT\nSEQUENCE:2\nSUMMARY:x\nEND:VEVENT\n"),
         QStringLiteral("**Update**")},
        {QStringLiteral("BEGIN:VEVENT\nDTSTART:20240102T080000Z\nDURATION:PT1H30M\nEND:VEVENT\n"),
         QStringLiteral("- **Start:** 2024-01-02 08:00 (UTC)\n- **Duration:** 1 hour 30 minutes")},
        {QStringLiteral("BEGIN:VEVENT\nDTSTART;VALUE=DATE:20240102\nEND:VEVENT\n"),
         QStringLiteral("- **Start:** 2024-01-02 (all day)")},
        {QStringLiteral("BEGIN:VEVENT\nRRULE:FREQ=MONTHLY;INTERVAL=2;UNTIL=20241231T000000Z\nEND:VEVENT\n"),
         QStringLiteral("- **Repeats:** every 2 months, until 2024-12-31 00:00 (UTC)")},
        {QStringLiteral("BEGIN:VEVENT\nRRULE:FREQ=MONTHLY;BYDAY=-1FR\nEND:VEVENT\n"),
         QStringLiteral("- **Repeats:** FREQ=MONTHLY;BYDAY=-1FR")},
        // Truncated: the event still gives what it holds.
        {QStringLiteral("METHOD:REQUEST\nBEGIN:VEVENT\nSUMMARY:Cut off\nDTSTART:2024"),
         QStringLiteral("# Cut off")},
    };
    for (const Case& c : cases) {
        // No row is given an END:VCALENDAR, and lines end in a bare LF, so the reader must also
        // cope with an unclosed calendar and with missing CRs.
        const QString md = read_calendar(QStringLiteral("BEGIN:VCALENDAR\n") + c.lines).markdown;
        EXPECT_TRUE(md.contains(c.want)) << md.toStdString();
        // A "BEGIN:" in the result would mean that raw calendar source had reached the document.
        EXPECT_FALSE(md.contains(QStringLiteral("BEGIN:"))) << md.toStdString();
    }
    EXPECT_FALSE(read_calendar(kInvitation).markdown.contains(QStringLiteral("Reminder text")))
        << "an alarm's description is not the event's";
    // A calendar without events gives empty markdown, with no heading on its own.
    EXPECT_TRUE(read_calendar(QStringLiteral("BEGIN:VCALENDAR\nEND:VCALENDAR\n")).markdown.isEmpty());
}

// One event with 10 attendees too many is followed by kCalendarMaxEvents + 5 small ones, so both
// caps are passed in a single reading.
TEST(AttachCalendar, CountsAreCapped) {
    QString many = QStringLiteral("BEGIN:VCALENDAR\nBEGIN:VEVENT\nSUMMARY:Big\n");
    for (int i = 0; i < kCalendarMaxAttendees + 10; ++i)
        many += QStringLiteral("ATTENDEE:mailto:p%1@example.com\n").arg(i);
    many += QStringLiteral("END:VEVENT\n") +
            QStringLiteral("BEGIN:VEVENT\nSUMMARY:e\nEND:VEVENT\n").repeated(kCalendarMaxEvents + 5);
    const Calendar cal = read_calendar(many);
    // All events are counted, shown or not: the big one plus kCalendarMaxEvents + 5 gives
    // kCalendarMaxEvents + 6.
    EXPECT_EQ(cal.events, kCalendarMaxEvents + 6);
    // The small events have no addresses, so the count of this domain is the number of attendees
    // listed.
    EXPECT_EQ(cal.markdown.count(QStringLiteral("@example.com")), kCalendarMaxAttendees);
    EXPECT_TRUE(cal.markdown.contains(QStringLiteral("(more attendees left out)")));
    // The big event takes one of the places, which leaves one fewer for the small ones. The 6 in
    // the closing note is the total less the cap.
    EXPECT_EQ(cal.markdown.count(QStringLiteral("\n# e")), kCalendarMaxEvents - 1);
    EXPECT_TRUE(cal.markdown.endsWith(QStringLiteral("*6 more events left out.*")));
}

TEST(AttachReader, EachKindGivesItsSection) {
    // An empty about means that the row does not check the description. Where it is checked, the
    // size is that of the raw data with its final newline (14 bytes for the JSON), and the CSV row
    // count leaves out the header.
    struct Case {
        const char* type;
        const char* name;
        QByteArray data;
        QString want;  // the whole markdown
        QString about;
    } cases[] = {
        {"application/json", "a.json", "{\"k\": [1, 2]}\n", QStringLiteral("```json\n{\"k\": [1, 2]}\n```"),
         QStringLiteral("*application/json, 14 bytes*")},
        // XML is text: an entity is shown, never expanded or fetched.
        {"application/xml", "a.xml", "<!DOCTYPE a [<!ENTITY e SYSTEM \"file:///etc/passwd\">]><a>&e;</a>",
         QStringLiteral("```xml\n<!DOCTYPE a [<!ENTITY e SYSTEM \"file:///etc/passwd\">]><a>&e;</a>\n```"),
         QString()},
        {"text/html", "p.html", "<html><body><h1>Title</h1><script>evil()</script><p>Para</p></body></html>",
         QStringLiteral("# Title\nPara"), QString()},
        {"text/csv", "t.csv", "a,b\n1,2\n", QStringLiteral("| a | b |\n|---|---|\n| 1 | 2 |"),
         QStringLiteral("*text/csv, 8 bytes, 1 row*")},
        // Text is shown line by line as it stands, in a fenced block.
        {"text/plain", "notes.txt", "Sent from my iPhone\n", QStringLiteral("```\nSent from my iPhone\n```"),
         QString()},
        {"text/plain", "config", "# CONFIG_WERROR is not set\n",
         QStringLiteral("```\n# CONFIG_WERROR is not set\n```"), QString()},
        // RTF never raw: its visible text, hidden runs left out.
        {"text/rtf", "letter.rtf", "{\\rtf1\\ansi Dear Bob,{\\v  hidden} see you.\\par}",
         QStringLiteral("```\nDear Bob, see you.\n```"), QString()},
        {"application/octet-stream", "run.py", "print('x')\n", QStringLiteral("```py\nprint('x')\n```"),
         QString()},
    };
    for (const Case& c : cases) {
        const std::optional<AttachmentText> t = read_attachment(
            {QString::fromLatin1(c.name), QString::fromLatin1(c.type), QByteArray(), c.data});
        ASSERT_TRUE(t) << c.name;
        EXPECT_EQ(t->markdown, c.want) << c.name;
        if (!c.about.isEmpty()) {
            EXPECT_EQ(t->description, c.about) << c.name;
        }
    }
    // Blank text and a kind with no reader both give no result at all, which differs from a result
    // that holds a notice, as for an encrypted file.
    EXPECT_FALSE(read_attachment({QStringLiteral("e.txt"), QStringLiteral("text/plain"), {}, " \n\n"}));
    EXPECT_FALSE(read_attachment({QStringLiteral("i.png"), QStringLiteral("image/png"), {}, "\x89PNG"}));
}

// The message's time is one account for every reader: once it is spent, a
// file in-process says so instead of being read, as a PDF does.
TEST(AttachReader, SpentMessageTimeStopsInProcessReading) {
    const AttachedPart csv{QStringLiteral("a.csv"), QStringLiteral("text/csv"), QByteArray(), "a,b\n1,2\n"};
    // A ZIP stands for every package kind: they are dispatched before the text kinds.
    const AttachedPart zip{QStringLiteral("a.zip"), QStringLiteral("application/zip"), QByteArray(),
                           QByteArray("PK\x05\x06", 4) + QByteArray(18, '\0')};
    ReadBudget budget;
    // The same part is read first with time left, so the refusal below can come from the deadline
    // alone and not from the file.
    ASSERT_TRUE(read_attachment(csv, budget)->markdown.startsWith(u'|'));
    // Moving the deadline to the present spends the time without a wait in the test.
    budget.deadline = ReadBudget::Clock::now();
    for (const AttachedPart& part : {csv, zip}) {
        const std::optional<AttachmentText> late = read_attachment(part, budget);
        ASSERT_TRUE(late) << part.name.toStdString();
        EXPECT_EQ(late->markdown, QStringLiteral("*This attachment could not be read: the time for this "
                                                 "message's attachments was spent.*"))
            << part.name.toStdString();
    }
    // RTF's tokens count against the same account.
    ReadBudget rtf;
    // A fresh budget keeps the spent deadline above out of this check; the tokens are what runs
    // out. The text read so far is still returned, so the result must exist but hold fewer than
    // the 5000 words.
    rtf.tokens_left = 2;
    const std::optional<AttachmentText> cut = read_attachment(
        {QStringLiteral("l.rtf"), QStringLiteral("text/rtf"), QByteArray(),
         QByteArray("{\\rtf1 ") + QByteArray("word ").repeated(5000) + "}"},
        rtf);
    ASSERT_TRUE(cut);
    EXPECT_LT(cut->markdown.count(QStringLiteral("word")), 5000);
}

// The helper's replies are outside input too: whatever does not add up to a
// reply to the request asked, frame by frame, is refused, never half-read.
TEST(AttachWire, RepliesThatDoNotAddUpAreRefused) {
    wire::Reply good;
    // The total is 3 but two units follow. A reply that stops short of the total is still
    // accepted, while one that goes past it is refused below.
    good.units_total = 3;
    good.units = {wire::Unit{"page one", true, 484704, 12000}, wire::Unit{"", false, 0, 3}};
    // Frames as they come: each a 4-byte length and its payload.
    const auto frames_of = [](const std::string& bytes) {
        // The length prefix is stripped, because take_frame is given the payload alone. The loop
        // needs 4 readable bytes before it takes a length.
        std::vector<std::string> out;
        for (std::size_t at = 0; at + 4 <= bytes.size();) {
            const std::size_t n = wire::get_u32(bytes.data() + at);
            out.push_back(bytes.substr(at + 4, n));
            at += 4 + n;
        }
        return out;
    };
    const std::vector<std::string> frames = frames_of(wire::encode(7, good));
    // One head, two units and one end.
    ASSERT_EQ(frames.size(), 4u);
    wire::Reply back;
    bool has_head = false;
    // The has_head flag and the reply carry the state from one frame to the next, so the frames of
    // one reply must go in order through the same pair of variables.
    for (const std::string& f : frames) ASSERT_TRUE(wire::take_frame(f, 7, has_head, back));
    EXPECT_TRUE(back.complete);
    ASSERT_EQ(back.units.size(), 2u);
    EXPECT_EQ(back.units[0].text, "page one");
    EXPECT_EQ(back.units[0].pixels, 484704u);
    EXPECT_FALSE(back.units[1].checked);
    EXPECT_EQ(back.units_total, 3u);

    // Builds a payload by hand with the same field writer, which allows frames that are well
    // formed field by field but wrong as a reply.
    auto fields = [](std::initializer_list<std::string_view> list) {
        std::string f;
        for (std::string_view s : list) wire::put_field(f, s);
        return f;
    };
    // A valid opening for request 7 that announces one unit. Rows that start with it get past the
    // head check, so their refusal must come from a later frame.
    const std::string head = fields({"head", "7", "ok", "", "1"});
    // In the row for an overlong field the prefix is 0, 0, 0, 9 while just the 4 letters of "head"
    // remain. Its explicit size of 8 keeps the leading NULs in the string. In the row with too
    // many units, the second unit is in the right order and breaks only the announced total.
    const struct {
        const char* why;
        std::vector<std::string> frames;  // the last one must be refused
    } bad[] = {
        {"another request's answer", {fields({"head", "6", "ok", "", "1"})}},
        {"unknown status", {fields({"head", "7", "fine", "", "1"})}},
        {"a unit before the head", {fields({"unit", "7", "0", "1", "0", "0", "x"})}},
        {"a second head", {head, head}},
        {"more units than the file has",
         {head, fields({"unit", "7", "0", "1", "0", "0", "x"}),
          fields({"unit", "7", "1", "1", "0", "0", "y"})}},
        {"a unit out of order", {head, fields({"unit", "7", "1", "1", "0", "0", "x"})}},
        {"text in a unit not checked", {head, fields({"unit", "7", "0", "0", "0", "0", "x"})}},
        {"a checked flag that is neither", {head, fields({"unit", "7", "0", "yes", "0", "0", "x"})}},
        {"anything after the end", {head, fields({"end", "7"}), fields({"end", "7"})}},
        {"bytes after the last field", {head + "z"}},
        {"a count that is no number", {fields({"head", "7", "ok", "", "-1"})}},
        {"a field longer than what is left", {std::string("\0\0\0\x09head", 8)}},
        {"an unknown frame", {head, fields({"page", "7"})}},
        {"nothing", {""}},
    };
    for (const auto& b : bad) {
        wire::Reply r;
        // The flag and the reply start afresh for each row; a head left over from the row before
        // would change what is refused.
        bool h = false;
        // All frames but the last must be accepted, or the final refusal would prove nothing.
        // Writing i + 1 < size makes the loop do nothing for a row of one frame.
        for (std::size_t i = 0; i + 1 < b.frames.size(); ++i)
            ASSERT_TRUE(wire::take_frame(b.frames[i], 7, h, r)) << b.why;
        EXPECT_FALSE(wire::take_frame(b.frames.back(), 7, h, r)) << b.why;
    }
}
