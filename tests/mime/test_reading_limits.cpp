// Messages built to exhaust a reader: nesting past the depth limit, more parts
// than are read, header blocks of very many fields, delimiters of multiparts
// already closed, encoded-word openers that never close. What the limits keep
// is read as before; what lies past them is counted, never shown raw.
#include "convert/message.h"
#include "mime/header_text.h"
#include "mime/message.h"

#include <gtest/gtest.h>

using namespace papyra;

namespace {

// Written with CR LF, and left open like a header still being filled: users append a Content-Type
// and the empty line.
const QByteArray kTop = "From: a@b.example\r\nSubject: s\r\n";

// Multiparts nested `depth` deep; the innermost holds a text part and an HTML part.
QByteArray nested(int depth, bool closed) {
    // Boundaries run from b0 to b<depth>, so there are depth + 1 multiparts, the outermost
    // included. With depth 1, b0 holds one part, the multipart b1, and b1 holds the text and the
    // HTML.
    QByteArray out = kTop + "Content-Type: multipart/mixed; boundary=b0\r\n\r\n";
    // Step i opens a part of b<i> and declares b<i + 1> for it, so the next step's delimiter
    // always belongs to the multipart just declared.
    for (int i = 0; i < depth; ++i)
        out += "--b" + QByteArray::number(i) + "\r\nContent-Type: multipart/mixed; boundary=b" +
               QByteArray::number(i + 1) + "\r\n\r\n";
    const QByteArray last = "--b" + QByteArray::number(depth);
    out += last + "\r\nContent-Type: text/plain\r\n\r\ndeep text\r\n" + last +
           "\r\nContent-Type: text/html\r\n\r\n<p>deep html</p>\r\n";
    // Closes from the innermost outwards, the order nesting requires. Left open, the message
    // simply stops after the HTML part, like one cut off in transit.
    if (closed)
        for (int i = depth; i >= 0; --i) out += "--b" + QByteArray::number(i) + "--\r\n";
    return out;
}

// `rest` has to bring its own "--top" lines for further parts and end with a line break, because
// the close delimiter is appended directly to it.
QByteArray with_text_first(const QByteArray& rest) {
    return kTop +
           "Content-Type: multipart/mixed; boundary=top\r\n\r\n"
           "--top\r\nContent-Type: text/plain\r\n\r\nfirst text\r\n" +
           rest + "--top--\r\n";
}

}  // namespace

TEST(ReadingLimits, NestingPastTheLimitIsListedNotShown) {
    struct Case {
        int depth;
        bool closed;
        bool read;  // the innermost parts are the body
    };
    // 63 and 64 stand on either side of the limit. 2000 levels, and 200 left open, check that
    // going far past it gives the same result as going one past it.
    const Case cases[] = {{10, true, true},   {63, true, true},    {64, true, false},
                          {200, true, false}, {200, false, false}, {2000, true, false}};
    for (const Case& c : cases) {
        const ParsedMessage m = parse_eml_bytes(nested(c.depth, c.closed), "deep.eml");
        const QString doc = m.markdown;
        const QString at = QStringLiteral("depth %1%2").arg(c.depth).arg(c.closed ? "" : " open");
        if (c.read) {
            // The innermost multipart is mixed, not alternative, so both of its parts belong to
            // the body, the HTML as converted text.
            EXPECT_TRUE(doc.endsWith("\n---\n\ndeep text\n\ndeep html"))
                << at.toStdString() << doc.right(200).toStdString();
            EXPECT_FALSE(doc.contains("Not read")) << at.toStdString();
            continue;
        }
        // The count is 1 at any of these depths: the part at the limit is counted as a whole,
        // without looking at what is nested in it.
        EXPECT_TRUE(doc.contains("\n**Not read:** 1 part nested too deep or past the first 5,000 parts\n"))
            << at.toStdString() << doc.left(300).toStdString();
        // Nothing raw: no delimiter line, part header or markup from inside.
        for (const char* raw : {"deep text", "deep html", "--b", "Content-Type", "<p>"})
            EXPECT_FALSE(doc.contains(QLatin1String(raw))) << at.toStdString() << " shows " << raw;
    }
}

TEST(ReadingLimits, PartsPastTheFiveThousandthAreCountedAndTheRestStaysRead) {
    QByteArray parts;
    // With the text part this makes 5,006 parts. Reading stops after 5,000: the text and f0 to
    // f4998. That leaves f4999 to f5004, the six unread ones.
    for (int i = 0; i < 5005; ++i)
        parts +=
            "--top\r\nContent-Type: application/octet-stream\r\n"
            "Content-Disposition: attachment; filename=f" +
            QByteArray::number(i) + ".bin\r\n\r\nx\r\n";
    const MessageContent m = read_message(with_text_first(parts), "many.eml");
    EXPECT_EQ(m.body.trimmed(), "first text");
    // ASSERT, because back() below needs a list that is not empty.
    ASSERT_EQ(m.attachments.size(), 4999u);  // the text part is the first of the 5,000
    EXPECT_EQ(m.attachments.back().filename, "f4998.bin");
    EXPECT_EQ(m.unread_parts, 6);
}

TEST(ReadingLimits, FieldsPastTheThousandthKeepOnlyTheFirstOfThoseRead) {
    QByteArray fields;
    for (int i = 0; i < 3000; ++i) fields += "X-F" + QByteArray::number(i) + ": v\r\n";
    // These come after 3,001 other fields. Subject, Cc and Content-Type still take effect when
    // first met this late, while the second Subject must not replace the first.
    const QByteArray late =
        "Subject: late\r\nCc: c@d.example\r\nSubject: later still\r\n"
        "Content-Type: text/html\r\n";
    const MessageContent m = read_message("From: a@b.example\r\n" + fields + late + "\r\n<p>body</p>\r\n",
                                          "fields.eml");
    EXPECT_EQ(m.fields.subject, "late");
    EXPECT_EQ(m.fields.cc, "c@d.example");
    EXPECT_TRUE(m.body_is_html);
    EXPECT_EQ(m.unread_parts, 0);
}

TEST(ReadingLimits, DelimitersOfClosedMultipartsAreScaffoldingNotText) {
    QByteArray inner, strays;
    for (int i = 0; i < 300; ++i) {
        const QByteArray b = "in" + QByteArray::number(i);
        inner += "--top\r\nContent-Type: multipart/alternative; boundary=" + b + "\r\n\r\n--" + b +
                 "\r\nContent-Type: text/plain\r\n\r\nx\r\n--" + b + "--\r\n";
        // Both delimiters of each inner multipart come again after all 300 have closed, 600 stray
        // lines ahead of "--top--". None may surface as body text or be counted as an unread part.
        strays += "--" + b + "\r\n--" + b + "--\r\n";
    }
    const MessageContent m = read_message(with_text_first(inner + strays), "strays.eml");
    EXPECT_EQ(m.body.trimmed(), "first text");
    EXPECT_EQ(m.unread_parts, 0);
}

TEST(ReadingLimits, OpenersThatNeverCloseLeaveTheWordsAroundThemDecoded) {
    // 12,000 bytes of openers with no end between them. A decoder that searched to the end of the
    // text from each one would do quadratic work.
    const QByteArray openers = QByteArray("=??Q?x").repeated(2000);
    struct Case {
        QByteArray raw;
        QString shown;
        QString word;  // a decoded word the address form holds too
    };
    const QString cafe = QString::fromUtf8("caf\xC3\xA9");
    // In the last row "a" and "b" join to "ab", since white space between two adjacent encoded
    // words is not shown; the blanks next to the unclosed openers are ordinary text and stay.
    const Case cases[] = {
        {openers + "?=", QString::fromLatin1(openers + "?="), QString()},
        {openers + "=?utf-8?Q?caf=C3=A9?=", QString::fromLatin1(openers) + cafe, cafe},
        {"=?utf-8?Q?a?= " + openers + " =?utf-8?B?Y2Fmw6k=?=",
         "a " + QString::fromLatin1(openers) + " " + cafe, cafe},
        {"=?x =?utf-8?Q?a?= =?utf-8?Q?b?= =?", "=?x ab =?", "ab"},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(decode_unstructured(c.raw), c.shown) << c.raw.left(60).constData();
        // The address form may lay out the name differently, so the checks ask just for the
        // address at the end and the decoded word somewhere before it.
        const QString address = decode_addresses(c.raw + " <a@b.example>", nullptr);
        EXPECT_TRUE(address.endsWith("<a@b.example>")) << address.right(60).toStdString();
        EXPECT_TRUE(address.contains(c.word)) << address.right(60).toStdString();
    }
}
