/*
 * Feeds raw message bytes to the parser and checks the three things it returns: the subject, the
 * Markdown document and the attachments. The helpers cut the document at its first separator, so a
 * test can look at the header lines or at the body alone. Many messages start with kHead, which
 * ends after a field and not after the blank line; a test may therefore add fields of its own and
 * must then supply the blank line itself. One test goes through parse_eml instead, because it is
 * about paths that cannot be read as a message.
 */
#include "convert/message.h"
#include "convert/inert.h"
#include "base/error.h"
#include "support/layout.h"

#include <gtest/gtest.h>

using namespace papyra;

namespace {

// The second argument is only a name to go with the bytes; no file called test.eml is written
// here.
ParsedMessage parse(const QByteArray& eml) { return parse_eml_bytes(eml, "test.eml"); }

// The document's lines before "---".
QStringList header_block(const ParsedMessage& m) {
    // Everything before the first separator, by line. Several tests use fixed positions: 0 is the
    // title, 1 is empty, 2 is From, and 3 is To unless a Reply-To line comes between. With kHead,
    // 4 is the date.
    return m.markdown.section("\n\n---\n\n", 0, 0).split('\n');
}

// Everything after the first separator up to the end. Later separators stay in, so a rule inside
// the body does not shorten it.
QString body(const ParsedMessage& m) { return m.markdown.section("\n\n---\n\n", 1); }

// Ends with the line break of the Subject field. A test that adds nothing else has to put "\r\n"
// before its body, or the body would be read as one more field.
const QByteArray kHead =
    "From: Ann <ann@example.com>\r\nTo: bob@example.com\r\n"
    "Date: Tue, 5 Mar 2024 9:03:00 +0100\r\nSubject: Plans\r\n";

}  // namespace

// The order of the lines belongs to the document and not to the message: Cc is sent last here and
// still stands between To and Date. The date is written anew, so "5 Mar 2024 9:03:00" gets its
// leading zeros.
TEST(Message, DocumentLayout) {
    const ParsedMessage m = parse(kHead + "Cc: Carl <carl@example.com>\r\n\r\nHello\r\n");
    EXPECT_EQ(m.markdown,
              "# Plans\n\n**From:** Ann <ann@example.com>\n**To:** bob@example.com\n"
              "**CC:** Carl <carl@example.com>\n**Date:** Tue, 05 Mar 2024 09:03:00 +0100\n\n---\n\nHello");
    EXPECT_EQ(m.subject, "Plans");
    EXPECT_TRUE(m.attachments.empty());
}

// An absent Subject and an empty one differ: the first gives the placeholder, the second an empty
// title.
TEST(Message, MissingAndEmptyHeaders) {
    const ParsedMessage none = parse("X-Other: 1\r\n\r\n");
    EXPECT_EQ(none.subject, "(no subject)");
    // From, To and Date have their lines even without a value, each with the blank after the
    // label, so their positions do not shift. With no body the document ends with the separator.
    EXPECT_EQ(none.markdown, "# (no subject)\n\n**From:** \n**To:** \n**Date:** \n\n---\n\n");
    const ParsedMessage empty = parse("Subject:\r\nFrom: a@b.c\r\n\r\nx");
    EXPECT_EQ(empty.subject, "");
    EXPECT_TRUE(empty.markdown.startsWith("# \n\n"));
}

// The CC line appears only for a real value. An absent field, an empty one and the word "none" in
// any case all leave it out, unlike From and To, which are always written.
TEST(Message, CcLineRule) {
    struct Case {
        const char* header;
        bool shown;
    };
    const Case cases[] = {{"", false},
                          {"Cc:\r\n", false},
                          {"Cc: none\r\n", false},
                          {"Cc: NoNe\r\n", false},
                          {"Cc: x@y.z\r\n", true}};
    for (const Case& c : cases) {
        // The header of the row ends with its own line break or is empty, so the "\r\n" after it
        // is the blank line in both cases.
        const ParsedMessage m = parse(kHead + c.header + "\r\nb");
        EXPECT_EQ(m.markdown.contains("**CC:**"), c.shown) << c.header;
    }
}

// Each row sends one field by itself and names the line that must come of it.
TEST(Message, HeaderValues) {
    struct Case {
        const char* header;
        const char* line;
    };
    // Bytes of neighbouring encoded words are joined before they are decoded: "=D0" and "=9F" are
    // each half a character and together give "П". A date without a zone is written with -0000,
    // the form for an unknown zone, and one that cannot be read stays as sent. Line breaks that
    // come out of an encoded word turn into blanks, which keeps "**From:**" inside the title line
    // instead of starting a line of its own.
    const Case cases[] = {
        // Encoded words, one character split across two of them, trailing blanks kept.
        {"Subject: =?UTF-8?B?Q2Fmw6k=?= =?UTF-8?Q?_plans?=", "# Café plans"},
        {"Subject: =?utf-8?B?0J/RgNC4?= =?utf-8?B?0LLQtdGC?=", "# Привет"},
        {"Subject: =?utf-8?Q?=D0?= =?utf-8?Q?=9F?= x", "# П x"},
        {"Subject: Trailing  ", "# Trailing  "},
        {"Subject: folded\r\n line", "# folded line"},
        {"Subject: =?iso-8859-1?q?caf=E9?=", "# café"},
        {"Subject: raw \xe9t\xc3\xa9", "# raw \xef\xbf\xbdt\xc3\xa9"},
        // A line break decoded from an encoded word cannot forge a document line.
        {"Subject: =?utf-8?Q?a=0D=0A**From:**_evil?=", "# a **From:** evil"},
        {"From: =?utf-8?Q?Eve=0A=2A=2ATo=3A=2A=2A?= <eve@x.y>", "**From:** \"Eve **To:**\" <eve@x.y>"},
        {"From: a@b.c,d@e.f", "**From:** a@b.c, d@e.f"},
        {"From: \"Doe, Jane\" <jane@x.y>", "**From:** \"Doe, Jane\" <jane@x.y>"},
        {"From: Team: a@b.c, d@e.f;", "**From:** Team: a@b.c, d@e.f;"},
        {"From: =?utf-8?B?Wm/Dqw==?= <zoe@x.y>", "**From:** Zoë <zoe@x.y>"},
        {"From: J\xc3\xb6rg <j@x.y>", "**From:** Jörg <j@x.y>"},
        {"Date: Tue, 5 Mar 2024 9:03:00 +0100", "**Date:** Tue, 05 Mar 2024 09:03:00 +0100"},
        {"Date: 5 Mar 2024 09:03:00 -0000", "**Date:** Tue, 05 Mar 2024 09:03:00 -0000"},
        {"Date: Tue, 5 Mar 2024 09:03:00", "**Date:** Tue, 05 Mar 2024 09:03:00 -0000"},
        {"Date: someday soon", "**Date:** someday soon"},
        // The message's own identifier, on one line, whatever folding or comments it came with.
        {"Message-ID: <a.b@x.y>", "**Message-ID:** <a.b@x.y>"},
        {"Message-ID:\r\n <a.b@x.y> (sent by Tom)", "**Message-ID:** <a.b@x.y>"},
        {"Message-ID: <a.\r\n b@x.y>", "**Message-ID:** <a.b@x.y>"},
        {"Message-Id: bare@x.y", "**Message-ID:** <bare@x.y>"},
    };
    for (const Case& c : cases) {
        const ParsedMessage m = parse(QByteArray(c.header) + "\r\n\r\nbody");
        // contains on a list compares whole lines, so trailing blanks and anything added after the
        // value count as well.
        EXPECT_TRUE(header_block(m).contains(QString::fromUtf8(c.line))) << c.header << "\n"
                                                                         << m.markdown.toStdString();
    }
}

// The body is the first choice among the text parts, not simply the first part. Each row is a
// message structure with the text that must win.
TEST(Message, BodyChoice) {
    struct Case {
        const char* name;
        QByteArray eml;
        const char* body;
    };
    // The plain version wins over the HTML one, and its asterisks stay as typed.
    const QByteArray alt =
        "Content-Type: multipart/alternative; boundary=b\r\n\r\n--b\r\n"
        "Content-Type: text/plain\r\n\r\nplain *text*\r\n--b\r\n"
        "Content-Type: text/html\r\n\r\n<p><b>html</b></p>\r\n--b--\r\n";
    // Plain text is preferred in a mixed message too, even when an HTML part comes before it.
    const QByteArray html_first =
        "Content-Type: multipart/mixed; boundary=b\r\n\r\n--b\r\n"
        "Content-Type: text/html\r\n\r\n<p>html</p>\r\n--b\r\n"
        "Content-Type: text/plain\r\n\r\nlater plain\r\n--b--\r\n";
    // The start parameter names the root by its Content-ID, here the second part. The plain part
    // before it would win in a mixed message but is not looked at.
    const QByteArray related =
        "Content-Type: multipart/related; boundary=r; start=\"<root@x>\"\r\n\r\n--r\r\n"
        "Content-Type: text/plain\r\n\r\nnot the root\r\n--r\r\n"
        "Content-Type: text/html\r\nContent-ID: <root@x>\r\n\r\n<p>root</p>\r\n--r--\r\n";
    // Both parts contain text, yet neither may become the body, so the text before the first
    // section is empty. The size in the expected section is that of the word "attached", 8 bytes.
    const QByteArray attached_only =
        "Content-Type: multipart/mixed; boundary=b\r\n\r\n--b\r\n"
        "Content-Type: text/plain\r\nContent-Disposition: attachment; filename=a.txt\r\n\r\nattached\r\n"
        "--b\r\nContent-Type: message/rfc822\r\n\r\nSubject: inner\r\n\r\ninner body\r\n--b--\r\n";
    const QByteArray headerless_part =
        "Content-Type: multipart/mixed; boundary=b\r\n\r\n--b\r\n\r\nno headers here\r\n--b--\r\n";
    const QByteArray pdf_only =
        "Content-Type: application/pdf\r\nContent-Transfer-Encoding: base64\r\n\r\nJVBERg==\r\n";
    // Two broken types with opposite risks: an unreadable type and a multipart that cannot be
    // split. In both the content is kept as plain text and not dropped.
    const QByteArray bad_type = "Content-Type: <html>\r\n\r\nstill text\r\n";
    const QByteArray no_boundary = "Content-Type: multipart/mixed\r\n\r\nunsplit text\r\n";
    const Case cases[] = {
        {"alternative takes plain", alt, "plain *text*"},
        {"plain later in mixed wins", html_first, "later plain"},
        {"related searched at its root", related, "root"},
        // Neither is the body; each follows it as a section of its own.
        {"attachments and messages skipped", attached_only,
         "## Attachment: `a.txt`\n\n*text/plain, 8 bytes*\n\n```\nattached\n```\n\n## Message: inner\n\n- **From:** \n- **To:** \n- **Date:** \n\ninner body"},
        {"part without headers is plain", headerless_part, "no headers here"},
        {"no text part", pdf_only, ""},
        {"invalid content type is plain", bad_type, "still text"},
        {"multipart without boundary keeps its text", no_boundary, "unsplit text"},
    };
    for (const Case& c : cases) EXPECT_EQ(body(parse(kHead + c.eml)), c.body) << c.name;
    // With no text part nothing stands in for the body; the document ends right after the
    // separator.
    EXPECT_TRUE(parse(kHead + pdf_only).markdown.endsWith("---\n\n"));
}

// The bytes are sent raw, with no transfer encoding, and the expected text is in UTF-8. A declared
// charset is only the first candidate: when it is unknown or does not fit, the bytes decide.
TEST(Message, Charsets) {
    struct Case {
        const char* type;
        QByteArray bytes;
        QByteArray text;
    };
    // How the evidence is weighed: "caf\xe9" is not valid UTF-8 and reads as "café" in
    // Windows-1252, while one stray \xff among valid UTF-8 characters does not overturn the label
    // and becomes a single U+FFFD. In the German row the literal is split after \xfc, because the
    // letters "be" that follow are hexadecimal digits and would be taken into the escape.
    const Case cases[] = {
        {"text/plain; charset=iso-8859-1", "caf\xe9", "café"},
        {"text/plain; charset=koi8-r", "\xf0\xd2\xc9\xd7\xc5\xd4", "Привет"},
        {"text/plain", "caf\xc3\xa9", "café"},  // unlabelled but valid UTF-8
        {"text/plain", "caf\xe9", "café"},      // unlabelled, not UTF-8: the detector, Windows-1252 last
        {"text/plain; charset=us-ascii", "f\xfcr Sie", "für Sie"},
        {"text/plain; charset=x-unknown-thing", "caf\xc3\xa9", "café"},
        {"text/plain; charset=x-unknown-thing", "caf\xe9\x80", "café€"},  // Windows-1252
        // A declared charset that does not decode gives way to a reading
        // that explains the bytes; a stray byte stays one U+FFFD.
        {"text/plain; charset=utf-8", "bad \xff", "bad \xef\xbf\xbd"},
        {"text/plain; charset=euc-kr", "A \xff B", "A \xef\xbf\xbd B"},
        {"text/plain; charset=utf-8",
         "Die Fr\xf6sche klagten \xfc"
         "ber",
         "Die Frösche klagten über"},
        {"text/plain; charset=utf-8", "caf\xc3\xa9 \xff na\xc3\xafve", "café \xef\xbf\xbd naïve"},
        {"text/plain; charset=iso-2022-jp",
         "\xa4\xb3\xa4\xce\xc1\xb0\xa4\xce\xcc\xe4\xc2\xea\xa4\xc7\xa4\xb9",
         "この前の問題です"},  // EUC-JP under a label it does not fit
        {"text/plain; charset=us-ascii", "\xc3\x43\xac\x4f\xae\x61\xb0\x56 \xa5\x5f\xbb\xf4",
         "顏是家訓 北齊"},  // Big5
        {"text/plain", "\x82\xb1\x82\xf1\x82\xc9\x82\xbf\x82\xcd\x81\x41\x90\xa2\x8a\x45",
         "こんにちは、世界"},                                                      // Shift_JIS
        {"text/plain", "\xc4\xfa\xba\xc3\xa3\xac\xca\xc0\xbd\xe7", "您好，世界"},  // GBK
        {"text/plain", "\xbe\xc8\xb3\xe7\xc7\xcf\xbc\xbc\xbf\xe4 \xbc\xbc\xb0\xe8",
         "안녕하세요 세계"},  // EUC-KR
        // A rule of a few 8-bit characters repeated is no East Asian text.
        {"text/plain", QByteArray("\xb7\xb8\xb8\xb7\xb4\xaf`").repeated(6),
         QString::fromUtf8("·¸¸·´¯`").repeated(6).toUtf8()},
    };
    for (const Case& c : cases) {
        const ParsedMessage m = parse(kHead + "Content-Type: " + c.type + "\r\n\r\n" + c.bytes);
        EXPECT_EQ(body(m), QString::fromUtf8(c.text)) << c.type;
    }
}

// Plain words under a base64 label are the text they are; real base64 is
// decoded, even when it decodes to a short 8-bit word.
TEST(Message, WordsUnderABase64Label) {
    // The label says base64 in each row; whether it is believed depends on the content. "Hello"
    // has 5 = 4 + 1 characters and "Confirmed" 9 = 8 + 1, lengths that no base64 text has.
    // "Thanks" could be decoded, but gives the bytes 4E 16 A7 92, and 16 is a control character.
    // "Y2Fm6Q==" gives 63 61 66 E9, which is "café" in the charset of its row, so an 8-bit byte
    // alone is no reason to reject a decoding.
    const struct {
        const char* charset;
        const char* content;
        const char* text;
    } cases[] = {
        {"utf-8", "Hello", "Hello"},          // five letters: no base64 has 4n + 1 characters
        {"utf-8", "Confirmed", "Confirmed"},  // nine
        {"utf-8", "Thanks", "Thanks"},        // a decoding of control characters
        {"utf-8", "ploozdect nispplul", "ploozdect nispplul"},
        {"utf-8", "SGVsbG8gd29ybGQ=", "Hello world"},
        {"iso-8859-1", "Y2Fm6Q==", "café"},
    };
    for (const auto& c : cases) {
        const ParsedMessage m = parse(kHead + "Content-Type: text/plain; charset=" + c.charset +
                                      "\r\nContent-Transfer-Encoding: base64\r\n\r\n" + c.content + "\r\n");
        EXPECT_EQ(body(m), QString::fromUtf8(c.text)) << c.content;
    }
}

// Inline text parts after the body are shown after it; what a mail program
// shows in their place is what stands there, and nothing is shown twice.
TEST(Message, InlineTextPartsFollowTheBody) {
    // The parts of a row follow directly, each with its own boundary line, and the row closes the
    // multipart itself. A part that starts with a blank line has no fields and counts as plain
    // text.
    const QByteArray mixed = kHead + "Content-Type: multipart/mixed; boundary=b\r\n\r\n";
    // The pairs to watch are the two alternatives: one after the body adds its plain version,
    // while the HTML twin of the body adds nothing, or "One" would appear twice. Parts are joined
    // by one blank line. A part is left out if it is an attachment, has a file name or is a
    // calendar.
    const struct {
        const char* name;
        QByteArray parts;
        const char* body;
    } cases[] = {
        {"plain parts in order",
         "--b\r\n\r\nOne\r\n--b\r\nContent-Type: text/x-c\r\n\r\nint x;\r\n--b\r\n\r\nThree\r\n--b--\r\n",
         "One\n\nint x;\n\nThree"},
        {"an alternative after the body by its plain part",
         "--b\r\n\r\nOne\r\n--b\r\nContent-Type: multipart/alternative; boundary=a\r\n\r\n--a\r\n\r\nTwo\r\n"
         "--a\r\nContent-Type: text/html\r\n\r\n<p>Two</p>\r\n--a--\r\n--b--\r\n",
         "One\n\nTwo"},
        {"the body's own alternative adds nothing",
         "--b\r\nContent-Type: multipart/alternative; boundary=a\r\n\r\n--a\r\n\r\nOne\r\n"
         "--a\r\nContent-Type: text/html\r\n\r\n<p>One</p>\r\n--a--\r\n--b\r\n\r\nTwo\r\n--b--\r\n",
         "One\n\nTwo"},
        {"HTML after the body converted",
         "--b\r\n\r\nOne\r\n--b\r\nContent-Type: text/html\r\n\r\n<p>Two <b>bold</b></p>\r\n--b--\r\n",
         "One\n\nTwo **bold**"},
        {"attachments, named parts and invitations are no body text",
         "--b\r\n\r\nOne\r\n--b\r\nContent-Disposition: attachment\r\n\r\nfile\r\n"
         "--b\r\nContent-Disposition: inline; filename=n.txt\r\n\r\nnamed\r\n"
         "--b\r\nContent-Type: text/calendar\r\n\r\nBEGIN:VCALENDAR\r\nEND:VCALENDAR\r\n--b--\r\n",
         "One"},
    };
    for (const auto& c : cases) {
        const ParsedMessage m = parse(mixed + c.parts);
        // Cuts off the sections for attachments and enclosed messages, which begin with "## ", so
        // that only the running text is compared.
        EXPECT_EQ(body(m).section(QStringLiteral("\n\n## "), 0, 0), QString::fromUtf8(c.body)) << c.name;
    }
}

TEST(Message, Attachments) {
    // Seven parts that differ in how they are named. Only a file name in Content-Disposition makes
    // an attachment here: the image with just a name in its type, the inline image and the PDF
    // without a name are not listed. The blanks around notes.txt are trimmed.
    const QByteArray eml =
        kHead +
        "Content-Type: multipart/mixed; boundary=b\r\n\r\n--b\r\n"
        "Content-Type: text/plain\r\nContent-Disposition: inline; filename=\"  notes.txt \"\r\n\r\nbody text\r\n--b\r\n"
        "Content-Type: image/png; name=only-type-name.png\r\n\r\nPNG\r\n--b\r\n"
        "Content-Type: image/png\r\nContent-Disposition: inline\r\nContent-ID: <i>\r\n\r\nPNG\r\n--b\r\n"
        "Content-Type: application/pdf\r\nContent-Disposition: attachment\r\n\r\nnameless\r\n--b\r\n"
        "Content-Type: text/plain; charset=iso-8859-1\r\n"
        "Content-Disposition: attachment; filename*=utf-8''r%C3%A9sum%C3%A9.txt\r\n\r\ncaf\xe9\r\n--b\r\n"
        "Content-Type: message/rfc822\r\nContent-Disposition: attachment; filename=fwd.eml\r\n\r\n"
        "Subject: inner\r\nContent-Type: multipart/mixed; boundary=i\r\n\r\n--i\r\n"
        "Content-Type: application/octet-stream\r\nContent-Disposition: attachment; filename=deep.bin\r\n"
        "Content-Transfer-Encoding: base64\r\n\r\nAAEC\r\n--i--\r\n--b--\r\n";
    const ParsedMessage m = parse(eml);
    QStringList names;
    for (const Attachment& a : m.attachments) names << a.filename;
    // The file inside the enclosed message is listed too, directly after the message that contains
    // it, so the list is flat and in the order of the parts.
    EXPECT_EQ(names, QStringList({"notes.txt", QString::fromUtf8("résumé.txt"), "fwd.eml", "deep.bin"}));
    // An inline text part can be body and attachment; the enclosure follows the
    // body, with the attachments of its own.
    EXPECT_EQ(
        body(m),
        "body text\n\n## Attachment: `r\u00e9sum\u00e9.txt`\n\n*text/plain, 4 bytes*\n\n```\ncaf\u00e9\n```"
        "\n\n## Message: inner\n\n- **From:** \n- **To:** \n- **Date:** \n"
        "- **Attachments:** `deep.bin`");
    // One byte longer than sent, since é takes two bytes in UTF-8. The section in the body still
    // gives the 4 bytes of the original.
    EXPECT_EQ(m.attachments[1].data, QByteArray("caf\xc3\xa9"));  // text saved as UTF-8
    // The enclosed message is kept as a file of its own with its header fields, even though its
    // attachment is saved separately as well.
    EXPECT_TRUE(m.attachments[2].data.contains("Subject: inner"));
    // The length is given because the data starts with a zero byte, at which a plain literal would
    // end.
    EXPECT_EQ(m.attachments[3].data, QByteArray("\x00\x01\x02", 3));
    EXPECT_TRUE(header_block(m).contains(
        QString::fromUtf8("**Attachments:** `notes.txt`, `résumé.txt`, `fwd.eml`, `deep.bin`")));
}

TEST(Message, HtmlBodyKeepsMailAddressesThroughNoiseStripping) {
    const ParsedMessage m = parse(
        kHead +
        "Content-Type: text/html; charset=utf-8\r\n\r\n"
        "<p>Write to <a href=\"mailto:bob@example.com\">Bob</a> or see "
        "<a href=\"https://example.com/a\">the page</a><img src=x.png alt=pic></p>");
    // A mailto link keeps its target, a web link gets its target in angle brackets, and the image
    // disappears together with its alternative text.
    EXPECT_EQ(body(m), "Write to [Bob](mailto:bob@example.com) or see [the page](<https://example.com/a>)");
}

// Cleaning has to see where one message of the chain ends and the next begins: the phone signature
// stands in the middle of the whole text, but at the end of the first message, and is removed
// there.
TEST(Message, OutlookHtmlReplyChainIsCleanedPerMessage) {
    const ParsedMessage m = parse(
        kHead +
        "Content-Type: text/html; charset=utf-8\r\n\r\n"
        "<p>Sure, done.</p><p>Sent from my iPhone</p>"
        "<div><b>From:</b> Bob Jones &lt;<a href=\"mailto:bob@example.com\">bob@example.com</a>&gt;"
        "<br><b>Sent:</b> Monday</div><p>Can you send the numbers?</p>");
    // The quoted sender becomes a plain line with a bare address, with neither the bold label nor
    // the mailto link, while "Sent:" keeps its bold type.
    EXPECT_EQ(body(m),
              "Sure, done.\n\nFrom: Bob Jones <bob@example.com>\n"
              "**Sent:** Monday\nCan you send the numbers?");
}

TEST(Message, WhatPrecedesTheHeaderBlock) {
    struct Case {
        const char* name;
        QByteArray prefix;
    };
    // Each prefix comes before the first field and must be skipped. The envelope line begins with
    // "From " and no colon, and must not be taken for the sender; the blank lines, one of them
    // with spaces, must not end the header block before it has begun.
    const Case cases[] = {{"byte-order mark", "\xef\xbb\xbf"},
                          {"mbox envelope", "From someone@example.com Tue Mar  5 09:03:00 2024\n"},
                          {"blank lines", "\r\n  \r\n"}};
    for (const Case& c : cases) {
        const ParsedMessage m = parse(c.prefix + kHead + "\r\nHello");
        // The subject shows that the fields were found after the prefix, and the body that nothing
        // of the prefix slipped into it.
        EXPECT_EQ(m.subject, "Plans") << c.name;
        EXPECT_EQ(body(m), "Hello") << c.name;
    }
}

// The first line is no field, so there is no header block to separate, and the first line belongs
// to the body like the second. Only the final line break is dropped.
TEST(Message, TextWithoutHeaderBlockIsAllBody) {
    const ParsedMessage m = parse("This is a simple message not having headers.\nSecond line.\n");
    EXPECT_EQ(m.subject, "(no subject)");
    EXPECT_EQ(body(m), "This is a simple message not having headers.\nSecond line.");
}

TEST(Message, FailuresNameTheFile) {
    papyra::testing::TempLayout t;
    struct Case {
        QString path;
        const char* says;
    };
    QDir().mkpath(t.path("dir.eml"));
    t.write("empty.eml", "");
    // The length is given because the first byte is zero; without it the file would be empty and
    // repeat the row before.
    t.write("binary.eml", QByteArray("\x00\x01\x02\x03", 4));
    // For the path that does not exist only the name is looked for, since the rest of the message
    // comes from elsewhere. A folder gets wording of its own, while empty and binary files share
    // one.
    const Case cases[] = {{t.path("missing.eml"), "missing.eml"},
                          {t.path("dir.eml"), "is a folder"},
                          {t.path("empty.eml"), "not an e-mail message"},
                          {t.path("binary.eml"), "not an e-mail message"}};
    for (const Case& c : cases) {
        try {
            parse_eml(c.path);
            // Reached only if nothing was thrown. Without it a file that is wrongly accepted would
            // pass in silence.
            ADD_FAILURE() << "accepted " << c.path.toStdString();
        } catch (const Error& e) {
            EXPECT_NE(std::string(e.what()).find(c.says), std::string::npos) << e.what();
        }
    }
}

// Base64 that follows a part's fields with no empty line between is the
// part's content, whatever the length of its line.
TEST(Message, AttachmentContentRightAfterItsFields) {
    // As base64 these become a single line of 4, 2000 and 5000 characters. The long lines exceed
    // the 998 characters that a mail line may have, and the short one could be mistaken for a
    // stray word.
    for (const int size : {3, 1500, 3750}) {
        QByteArray data(size, '\0');
        // Since 7 is odd, i * 7 + 3 runs through all 256 byte values before it repeats, so zero
        // bytes, line breaks and 8-bit values are all in the longer samples.
        for (int i = 0; i < size; ++i) data[i] = char(i * 7 + 3);
        const ParsedMessage m = parse(
            kHead +
            "Content-Type: multipart/mixed; boundary=XX\r\n\r\n--XX\r\nContent-Type: text/plain\r\n\r\nHi\r\n"
            "--XX\r\nContent-Type: application/zip; name=\"a.zip\"\r\nContent-Transfer-Encoding: base64\r\n"
            "Content-Disposition: attachment; filename=\"a.zip\"\r\n" +
            data.toBase64() + "\r\n--XX--\r\n");
        // Stops the test if the count is wrong, because the lines below index the first
        // attachment.
        ASSERT_EQ(m.attachments.size(), 1u) << size;
        EXPECT_EQ(m.attachments[0].filename, "a.zip");
        EXPECT_EQ(m.attachments[0].data, data) << size;
        // The content must not leak into the text when the blank line before it is absent.
        EXPECT_EQ(body(m), "Hi");
    }
}

// The displayed name is one clean line; the name itself stays as decoded,
// for the file layer to make safe on disk.
TEST(Message, LongHeaderValuesAreCutOnTheHeaderBlock) {
    QByteArray to;
    for (int i = 1; i <= 300; ++i)
        to += (i > 1 ? ", " : "") + QByteArray("\"Doe, J") + QByteArray::number(i) + "\" <j" +
              QByteArray::number(i) + "@x.org>";
    const QByteArray subject = QByteArray("\xc3\xa9").repeated(1200);
    const ParsedMessage m = parse("From: a@b.c\r\nTo: " + to + "\r\nSubject: " + subject + "\r\n\r\nx");
    const QStringList head = header_block(m);
    // The cap is 1000 characters and the cut falls between addresses. The first 42 take 9 * 20 +
    // 33 * 22 characters and 41 separators of two, 988 in all; the next would bring it to 1012.
    // That leaves 300 - 42 = 258.
    EXPECT_TRUE(head[3].endsWith(QStringLiteral("<j42@x.org> \u2026 (258 more addresses)")))
        << head[3].right(60).toStdString();
    // left(2000) counts bytes: é has two, so these are the 1000 characters that are shown, and 200
    // of the 1200 are left.
    EXPECT_EQ(head[0],
              "# " + QString::fromUtf8(subject.left(2000)) + QStringLiteral(" \u2026 (200 more characters)"));
    EXPECT_EQ(m.subject, QString::fromUtf8(subject));  // the file name still takes the whole subject
    // A cut at the cap that would part a character outside the BMP falls before it.
    const ParsedMessage faces = parse("From: a@b.c\r\nSubject: " + QByteArray(999, 'x') +
                                      "\xf0\x9f\x98\x80\xf0\x9f\x98\x80\r\n\r\nx");
    // The first face takes the UTF-16 units 999 and 1000, counted from zero, so a cut at 1000
    // would split it and is moved to 999. The rest is counted in characters: two faces, not four
    // units.
    EXPECT_EQ(header_block(faces)[0].toStdString(),
              ("# " + QString(999, u'x') + QStringLiteral(" \u2026 (2 more characters)")).toStdString());
    // A value within the cap is left alone, and one address longer than the cap stays whole.
    const QByteArray long_name = QByteArray(1100, 'n') + " <n@x.org>";
    // The name and the address have 1100 + 10 characters together. A cut here would fall inside
    // the only address, so the value is shown in full although it exceeds the cap.
    const ParsedMessage one = parse("From: " + long_name + "\r\nTo: a@b.c\r\n\r\nx");
    EXPECT_EQ(header_block(one)[2], "**From:** " + QString::fromLatin1(long_name));
    EXPECT_EQ(header_block(one)[3], "**To:** a@b.c");
}

// The encoded name contains two line breaks and a text that looks like a sender line and a
// heading. The document must show it as one line of the list.
TEST(Message, AttachmentNameShownOnOneLine) {
    const ParsedMessage m = parse(
        kHead +
        "Content-Type: multipart/mixed; boundary=b\r\n\r\n--b\r\nContent-Type: text/plain\r\n\r\nHi\r\n--b\r\n"
        "Content-Disposition: attachment; filename=\"=?utf-8?q?x=2Etxt=0A=2A=2AFrom=3A=2A=2A_boss=40bank=2Eexample=0A=23_Forged?=\"\r\n"
        "\r\nx\r\n--b--\r\n");
    ASSERT_EQ(m.attachments.size(), 1u);
    // Attachment::filename is not cleaned here and still has the line breaks. Code that uses it as
    // a path must clean it first.
    EXPECT_EQ(m.attachments[0].filename, "x.txt\n**From:** boss@bank.example\n# Forged");
    EXPECT_TRUE(header_block(m).contains("**Attachments:** `x.txt **From:** boss@bank.example # Forged`"))
        << m.markdown.toStdString();
    // Looks for the text at the start of a line, the only place where it would read as a header of
    // the document.
    EXPECT_FALSE(m.markdown.contains("\n**From:** boss"));
}

TEST(Message, MessageIdLine) {
    const ParsedMessage m = parse(kHead + "Message-ID: <plans@example.com>\r\n\r\nHello\r\n");
    const QStringList lines = header_block(m);
    // Guards the fixed positions used below. The identifier comes last in the block, after the
    // date.
    ASSERT_GE(lines.size(), 6);
    EXPECT_EQ(lines[4], "**Date:** Tue, 05 Mar 2024 09:03:00 +0100");
    EXPECT_EQ(lines[5], "**Message-ID:** <plans@example.com>");
    // None without the field, and none for an enclosed message: its identifier
    // would read as the document's own.
    EXPECT_FALSE(parse(kHead + "\r\nHello\r\n").markdown.contains("Message-ID"));
    const ParsedMessage enclosing = parse(
        kHead +
        "Content-Type: multipart/mixed; boundary=b\r\n\r\n--b\r\nContent-Type: text/plain\r\n\r\nSee it.\r\n"
        "--b\r\nContent-Type: message/rfc822\r\n\r\nSubject: inner\r\nMessage-ID: <inner@x.y>\r\n\r\n"
        "inner body\r\n--b--\r\n");
    EXPECT_FALSE(enclosing.markdown.contains("inner@x.y")) << enclosing.markdown.toStdString();
    // Markup a stranger put into the identifier stays text, and reads back whole.
    const QString id = QStringLiteral("<![x](https://tracker.example/p.png)@x.y>");
    const ParsedMessage hostile = parse(kHead + "Message-ID: " + id.toUtf8() + "\r\n\r\nHello\r\n");
    QString line;
    // 16 is the length of the label with its asterisks, colon and blank, so line holds only the
    // value.
    for (const QString& l : header_block(hostile))
        if (l.startsWith("**Message-ID:** ")) line = l.mid(16);
    EXPECT_FALSE(line.contains("![")) << line.toStdString();
    // header_value_text takes the added backslash out again, so a program that reads the document
    // gets the identifier as it was sent.
    EXPECT_EQ(header_value_text(line), id);
}

// A list that sends in its own name keeps the writer in Reply-To: the header
// block names the writer then, and only then.
TEST(Message, ReplyToOfAListRewrite) {
    // An empty reply_to stands for a message without the field, not for a field without a value.
    struct Case {
        const char* from;
        const char* reply_to;
        bool shown;
    };
    // Three conditions must hold together: the sender's name has the "via" form of a list,
    // Reply-To holds a single address, and that address is not the list's own. The third row
    // differs from the list only in upper case and counts as the same; the fifth has a different
    // address but an ordinary sender. In the second row the bare address is enough, without a
    // name.
    const Case cases[] = {
        {"Tom Lee via Users <users@lists.example.org>", "Tom Lee <tom@example.org>", true},
        {"\"'Tom Lee' via Planning\" <planning@groups.example.com>", "tom@example.org", true},
        {"Tom Lee via Users <users@lists.example.org>", "Users <USERS@lists.example.org>", false},
        {"Tom Lee via Users <users@lists.example.org>", "Tom <tom@example.org>, Ann <ann@example.org>",
         false},
        {"Tom Lee <tom@example.org>", "Ann Lee <ann@example.org>", false},
        {"Tom Lee via Users <users@lists.example.org>", "", false},
    };
    for (const Case& c : cases) {
        QByteArray eml = QByteArray("From: ") + c.from + "\r\nTo: users@lists.example.org\r\nSubject: x\r\n";
        if (*c.reply_to) eml += QByteArray("Reply-To: ") + c.reply_to + "\r\n";
        const QStringList lines = header_block(parse(eml + "\r\nHello\r\n"));
        ASSERT_GE(lines.size(), 4);
        // Position 3 is right after From, where To stands otherwise. The check therefore fixes the
        // place of the line as well as its presence.
        EXPECT_EQ(lines[3].startsWith("**Reply-To:** "), c.shown) << c.from << " / " << c.reply_to;
    }
    const QStringList lines = header_block(parse(
        "From: Tom Lee via Users <users@lists.example.org>\r\nReply-To: Tom Lee <tom@example.org>\r\n\r\nHi\r\n"));
    // The full value is checked here, name and address. To is absent from this message, which does
    // not move the line, since Reply-To comes before it.
    EXPECT_EQ(lines[3], "**Reply-To:** Tom Lee <tom@example.org>");
}
