// Enclosed messages and reports in the document, beyond what the golden
// documents show: the nesting limit, transfer-encoded enclosures, the names
// and bytes saved for them, and the archive's reading of such documents.
#include "archive/index.h"
#include "base/files.h"
#include "convert/intake.h"
#include "convert/message.h"
#include "support/layout.h"

#include <QRegularExpression>

#include <gtest/gtest.h>

using namespace papyra;

namespace {

ParsedMessage parse(const QByteArray& eml) { return parse_eml_bytes(eml, "test.eml"); }

// Keeps the order of the attachments, so comparing this list checks the order of saving as well as
// the names.
QStringList names(const ParsedMessage& m) {
    QStringList out;
    for (const Attachment& a : m.attachments) out << a.filename;
    return out;
}

// Message `level` of a chain in which each message encloses the next, unnamed.
QByteArray chain(int level, int levels) {
    // Recursive: the message at `levels` is plain text and ends the chain, and each one before it
    // is a multipart holding its own body line and the next message. chain(0, 12) is thus an outer
    // message with twelve enclosures, one inside the other.
    QByteArray m = "From: l" + QByteArray::number(level) + "@example.com\nSubject: Level " +
                   QByteArray::number(level) + "\n";
    if (level == levels) return m + "\nBody " + QByteArray::number(level) + "\n";
    // Each level needs a boundary of its own, or an inner delimiter would close an outer part.
    // "b1" is also the start of "b10" and "b11", so a reader that compared only the beginning of a
    // delimiter line would split level 1 in the wrong place.
    const QByteArray b = "b" + QByteArray::number(level);
    // The enclosed message always ends in a line break, which puts the closing delimiter at the
    // start of a line.
    return m + "Content-Type: multipart/mixed; boundary=" + b + "\n\n--" + b +
           "\nContent-Type: text/plain\n\nBody " + QByteArray::number(level) + "\n--" + b +
           "\nContent-Type: message/rfc822\n\n" + chain(level + 1, levels) + "--" + b + "--\n";
}

// Stops after the Subject line without the blank line that ends a header, so that a test can add
// its own Content-Type field. The one-digit day and hour matter to
// ArchiveReadsTheOuterHeaderValues.
const QByteArray kHead =
    "From: Ann <ann@example.com>\nTo: bob@example.com\n"
    "Date: Tue, 5 Mar 2024 9:03:00 +0100\nSubject: Outer\n";

}  // namespace

TEST(Enclosures, ReadUpToTheLimitThenListedNeverDumped) {
    const ParsedMessage m = parse(chain(0, 12));
    const QString doc = m.markdown;
    for (int level = 1; level <= 12; ++level) {
        // Level 1 gets "##", level 5 reaches "######", and deeper levels stay there. The pattern
        // is tied to a line start so that "## Message" is not found inside "### Message", and the
        // closing line break keeps "Level 1" from matching "Level 10".
        const QString heading = QString(std::min(level + 1, 6), u'#') +
                                QStringLiteral(" Message: Level %1\n").arg(level);
        EXPECT_EQ(doc.contains(QRegularExpression("(^|\\n)" + QRegularExpression::escape(heading))),
                  level <= 8)
            << level;
        EXPECT_EQ(doc.contains(QStringLiteral("\nBody %1").arg(level)), level <= 8) << level;
    }
    // Markdown has no seventh heading level, so a line starting with seven marks would be shown as
    // text.
    EXPECT_FALSE(doc.contains(QRegularExpression("^#{7}", QRegularExpression::MultilineOption)));
    EXPECT_FALSE(doc.contains("Subject:")) << "raw header lines in the document";
    EXPECT_FALSE(doc.contains("--b")) << "MIME delimiters in the document";
    // The first enclosure past the limit is listed in the deepest one read, and
    // saved; what it encloses is inside that file, not saved again.
    EXPECT_TRUE(
        doc.contains("###### Message: Level 8\n\n- **From:** l8@example.com\n- **To:** \n- **Date:** \n"
                     "- **Attachments:** `Level 9.eml`\n\nBody 8"))
        << doc.toStdString();
    // Nine files for eight sections: level 9 is saved though not read, while levels 10 to 12 get
    // no file of their own.
    QStringList want;
    for (int level = 1; level <= 9; ++level) want << QStringLiteral("Level %1.eml").arg(level);
    EXPECT_EQ(names(m), want);
    // The last file is level 9, and finding the subject of level 12 in it shows that the chain was
    // kept whole below the limit.
    EXPECT_TRUE(m.attachments.back().data.contains("Subject: Level 12"));
}

// An enclosed message's headings sit below its own section heading, never
// beside or above it, at every depth (none deeper than level 6).
TEST(Enclosures, TheirHeadingsStayInsideTheirSection) {
    // The HTML starts at h1 on purpose. Inside a section headed "##" it has to move down two
    // levels, so h1 becomes "###" and h2 becomes "####".
    const QByteArray inner =
        "Subject: Inner\nContent-Type: text/html\n\n<h1>Agenda</h1><p>One</p><h2>Notes</h2><p>Two</p>\n";
    const QByteArray outer = kHead +
                             "Content-Type: multipart/mixed; boundary=o\n\n--o\nContent-Type: text/plain\n\n"
                             "Top\n--o\nContent-Type: message/rfc822\n\n" +
                             inner + "--o--\n";
    const QString doc = parse(outer).markdown;
    EXPECT_TRUE(doc.contains("\n## Message: Inner\n")) << doc.toStdString();
    EXPECT_TRUE(doc.contains("\n### Agenda\n")) << doc.toStdString();
    EXPECT_TRUE(doc.contains("\n#### Notes\n")) << doc.toStdString();
    QByteArray deep = inner;
    // Six wrappers plus the outer message put Inner at depth seven, still within the eight that
    // are read. Its section heading is already at level 6, so Agenda and Notes can go no deeper
    // and both end up there.
    for (int level = 0; level < 6; ++level)
        deep = "Subject: L" + QByteArray::number(level) + "\nContent-Type: message/rfc822\n\n" + deep;
    const QString deep_doc = parse(kHead + "Content-Type: message/rfc822\n\n" + deep).markdown;
    EXPECT_TRUE(deep_doc.contains("\n###### Agenda\n")) << deep_doc.toStdString();
    // Catches a heading that was moved down too little: five marks or fewer would place it above
    // the section it belongs to.
    EXPECT_FALSE(deep_doc.contains(QRegularExpression("\\n#{1,5} (Agenda|Notes)\\n")));
}

// A file uuencoded into an enclosed message's body is taken out as it is from
// the message's own: listed where it stands, at each level around it, and saved.
TEST(Enclosures, EncodedFilesInTheirBodiesBecomeAttachments) {
    const QByteArray uu = "begin 644 notes.txt\n-:&5L;&\\L('=O<FQD\"@``\n`\nend\n";
    const QByteArray inner = "Subject: Inner\n\nSee:\n" + uu + "Bye\n";
    // Here the enclosed message is the whole body and no multipart surrounds it, so this covers
    // the direct way into an enclosure too.
    const QByteArray middle = "Subject: Middle\nContent-Type: message/rfc822\n\n" + inner;
    const ParsedMessage m = parse(kHead + "Content-Type: message/rfc822\n\n" + middle);
    EXPECT_FALSE(m.markdown.contains("begin 644")) << m.markdown.toStdString();
    EXPECT_TRUE(m.markdown.contains("See:\n**Attachment:** `notes.txt`\nBye")) << m.markdown.toStdString();
    // Middle lists the file though it stands in Inner's body, because a section's list includes
    // what its enclosures hold.
    EXPECT_TRUE(
        m.markdown.contains("## Message: Middle\n\n- **From:** \n- **To:** \n- **Date:** \n"
                            "- **Attachments:** `Inner.eml`, `notes.txt`"))
        << m.markdown.toStdString();
    EXPECT_TRUE(
        m.markdown.contains("### Message: Inner\n\n- **From:** \n- **To:** \n- **Date:** \n"
                            "- **Attachments:** `notes.txt`"))
        << m.markdown.toStdString();
    // Saved from the outside in: each enclosure comes before the files found inside it.
    ASSERT_EQ(names(m), QStringList({"Middle.eml", "Inner.eml", "notes.txt"}));
    EXPECT_EQ(m.attachments.back().data, QByteArray("hello, world\n"));
}

// A filename in Content-Disposition or a name in Content-Type is used as given. Without either, or
// with an empty filename, the name comes from the subject, where "Inner: news" loses its colon and
// gives "Inner news.eml".
TEST(Enclosures, SavedUnderTheirOwnNameOrOneFromTheSubject) {
    struct Case {
        const char* part_fields;
        const char* saved_as;
    };
    const Case cases[] = {
        {"Content-Type: message/rfc822\n", "Inner news.eml"},
        {"Content-Type: message/rfc822\nContent-Disposition: inline\n", "Inner news.eml"},
        {"Content-Type: message/rfc822\nContent-Disposition: attachment; filename=\"\"\n", "Inner news.eml"},
        {"Content-Type: message/rfc822\nContent-Disposition: attachment; filename=fwd.eml\n", "fwd.eml"},
        {"Content-Type: message/rfc822; name=\"only type.eml\"\n", "only type.eml"},
        {"Content-Type: message/global\n", "Inner news.eml"},
        {"Content-Type: message/rfc822\nContent-Transfer-Encoding: base64\n", "Inner news.eml"},
    };
    const QByteArray inner = "Subject: Inner: news\nFrom: x@example.com\n\nThe news.\n";
    for (const Case& c : cases) {
        // Only the last case is encoded. The body has to match the field, since the same saved
        // bytes and the same text are expected of every case.
        const bool base64 = QByteArray(c.part_fields).contains("base64");
        const ParsedMessage m = parse(
            kHead +
            "Content-Type: multipart/mixed; boundary=b\n\n--b\nContent-Type: text/plain\n\nSee below.\n--b\n" +
            c.part_fields + "\n" + (base64 ? inner.toBase64() + "\n" : inner) + "--b--\n");
        // Has to be an ASSERT, as attachments[0] is read next. It ends the test at the first case
        // that fails, and part_fields tells which one that was.
        ASSERT_EQ(names(m), QStringList{c.saved_as}) << c.part_fields;
        EXPECT_TRUE(m.attachments[0].data.startsWith("Subject: Inner: news")) << c.part_fields;
        // The heading keeps the subject as written, colon included, and only the file name is
        // changed. Fields the enclosed message lacks, To and Date here, are still listed with an
        // empty value.
        EXPECT_TRUE(
            m.markdown.endsWith(QStringLiteral("**Attachments:** `%1`\n\n---\n\nSee below.\n\n"
                                               "## Message: Inner: news\n\n- **From:** x@example.com\n"
                                               "- **To:** \n- **Date:** \n\nThe news.")
                                    .arg(c.saved_as)))
            << c.part_fields << "\n"
            << m.markdown.toStdString();
    }
}

// A message forwarded as an attachment often has no text of its own: the
// archive, which reads the document's first lines, still files it under the
// forwarding message's sender, date and subject.
TEST(Enclosures, ArchiveReadsTheOuterHeaderValues) {
    // The enclosure has a sender, date and subject of its own, all different from the outer ones,
    // so a value taken from the wrong header would show.
    const ParsedMessage m = parse(
        kHead +
        "Content-Type: multipart/mixed; boundary=b\n\n--b\nContent-Type: message/rfc822\n\n"
        "From: inner@example.org\nDate: Mon, 1 Jan 2024 00:00:00 +0000\nSubject: Inner\n\nx\n--b--\n");
    // Without the inner section in the document the checks below would pass with nothing there to
    // confuse the archive.
    ASSERT_TRUE(m.markdown.contains("## Message: Inner")) << m.markdown.toStdString();
    const Headers h = _extract_headers(m.markdown);
    EXPECT_EQ(h.subject, "Outer");
    EXPECT_EQ(h.sender, "Ann <ann@example.com>");
    // The document writes the date in a uniform form: "5 Mar 2024 9:03:00" in the header comes out
    // as "05 Mar 2024 09:03:00", with the offset kept.
    EXPECT_EQ(h.date, "Tue, 05 Mar 2024 09:03:00 +0100");
}

// An enclosure's own attachments are listed in it, and saved once, after it.
TEST(Enclosures, AttachmentsListedWhereTheyBelong) {
    const ParsedMessage m = parse(
        kHead +
        "Content-Type: multipart/mixed; boundary=b\n\n--b\nContent-Type: text/plain\n\nTop.\n--b\n"
        "Content-Type: application/pdf\nContent-Disposition: attachment; filename=top.pdf\n\n%PDF\n--b\n"
        "Content-Type: message/rfc822\n\nSubject: In\nContent-Type: multipart/mixed; boundary=i\n\n"
        "--i\nContent-Type: text/plain\n\nInner.\n--i\n"
        "Content-Type: image/png\nContent-Disposition: inline; filename=in.png\n\nPNG\n--i--\n--b\n"
        "Content-Type: text/plain\nContent-Disposition: attachment; filename=last.txt\n\nlast\n--b--\n");
    // in.png follows In.eml directly and comes before last.txt, so an enclosure's files are taken
    // at the point where it stands, not gathered at the end.
    EXPECT_EQ(names(m), QStringList({"top.pdf", "In.eml", "in.png", "last.txt"}));
    EXPECT_TRUE(m.markdown.contains("**Attachments:** `top.pdf`, `In.eml`, `in.png`, `last.txt`\n"));
    // The enclosure's own list names in.png alone, while the header block above names all four
    // files. The size is 4 bytes because the line break before a MIME delimiter belongs to the
    // delimiter and not to the content.
    EXPECT_TRUE(
        m.markdown.endsWith("## Message: In\n\n- **From:** \n- **To:** \n- **Date:** \n"
                            "- **Attachments:** `in.png`\n\nInner.\n\n"
                            "## Attachment: `last.txt`\n\n*text/plain, 4 bytes*\n\n```\nlast\n```"))
        << m.markdown.toStdString();
}

// Saved in the document's attachment folder, two enclosures of one subject under two names,
// each openable as the message it is.
TEST(Enclosures, UnnamedOnesSavedBesideTheDocument) {
    papyra::testing::TempLayout t;
    // Both enclosures have the same bytes and the same subject, so the second can be told apart
    // only by the name it is given.
    const QByteArray inner = "From: x@example.com\nSubject: Re: news\n\nThe news.\n";
    process_eml(
        t.write("inbox/fwd.eml",
                kHead + "Content-Type: multipart/mixed; boundary=b\n\n--b\nContent-Type: message/rfc822\n\n" +
                    inner + "--b\nContent-Type: message/rfc822\n\n" + inner + "--b--\n"));
    // The test counts on this exact id. Its date part is 7 March, so it is not taken from the
    // message's Date field, which says 5 March.
    const QString tid = "TID_20240307_000042_EMAIL_outer";
    const QString folder = "inbox/outbox/" + tid + "/";
    // The full listing is compared, so an extra file would fail the test too. The first enclosure
    // keeps the plain name, and the second gets the document's id in front instead of overwriting
    // it.
    EXPECT_EQ(
        t.files_under("inbox/outbox"),
        QStringList({"inbox/outbox/" + tid + ".md", folder + "Re news.eml", folder + tid + "_Re news.eml"}));
    for (const QString& name : {QString("Re news.eml"), tid + "_Re news.eml"}) {
        const ParsedMessage saved = parse_eml(t.path(folder + name));
        EXPECT_EQ(saved.subject, "Re: news") << name.toStdString();
        EXPECT_TRUE(saved.markdown.endsWith("The news.")) << name.toStdString();
    }
}

// A feedback report's fields past the cap are counted in its section.
TEST(Enclosures, ReportFieldsPastTheCapAreCounted) {
    // The cap is 40 fields, so 45 leave 5 to be counted.
    QByteArray report;
    for (int i = 1; i <= 45; ++i)
        report += "X-Field-" + QByteArray::number(i) + ": value " + QByteArray::number(i) + "\r\n";
    const QByteArray eml =
        "From: abuse@example.net\r\nSubject: Report\r\nContent-Type: multipart/report; "
        "report-type=feedback-report; boundary=b\r\n\r\n--b\r\nContent-Type: text/plain\r\n\r\nA report.\r\n"
        "--b\r\nContent-Type: message/feedback-report\r\n\r\n" +
        report + "--b--\r\n";
    const QString doc = parse(eml).markdown;
    // The count has to follow directly after field 40, as one more item of the same list.
    EXPECT_TRUE(doc.contains("- **X-Field-40:** value 40\n- *5 more fields left out.*")) << doc.toStdString();
    EXPECT_FALSE(doc.contains("X-Field-41"));
}

// So are winmail.dat files past the cap, in the header block.
TEST(Enclosures, WinmailFilesPastTheCapAreCounted) {
    const QByteArray tnef = read_bytes(QStringLiteral(PAPYRA_FIXTURES "/names/many-files.tnef"));
    // Stops here if the fixture could not be read, since the counts below would then fail without
    // showing why.
    ASSERT_FALSE(tnef.isEmpty());
    const QByteArray eml =
        "From: a@example.com\r\nSubject: Many\r\nContent-Type: multipart/mixed; boundary=b\r\n\r\n"
        "--b\r\nContent-Type: text/plain\r\n\r\nFiles.\r\n--b\r\nContent-Type: application/ms-tnef\r\n"
        "Content-Disposition: attachment; filename=winmail.dat\r\nContent-Transfer-Encoding: base64\r\n\r\n" +
        tnef.toBase64() + "\r\n--b--\r\n";
    const ParsedMessage m = parse(eml);
    // Two caps apply one after the other. Files are read up to 500, which leaves 10 over, and of
    // those 500 only the first 50 have their text shown, which leaves 450. Numbering starts at f0,
    // so f50.txt is the first one without its text.
    EXPECT_TRUE(
        m.markdown.contains("\n**Not read:** 10 files past the first 500 in `winmail.dat`; the text of "
                            "450 attachments past the first 50 (`f50.txt`, `f51.txt`, "))
        << m.markdown.left(600).toStdString();
    EXPECT_EQ(m.attachments.size(), 501u) << "the 500 files read and winmail.dat itself";
}
