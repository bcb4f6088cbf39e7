/*
 * Checks the functions that turn raw header values and text bytes into what a reader sees: dates,
 * single-line text, encoded words, address lists and charset decoding. Every test is a table of
 * inputs with the exact text expected, and the tests share no state. The loops use EXPECT, so one
 * failing row does not hide the others, and each failure prints its input or charset label.
 */
#include "mime/charset.h"
#include "mime/header_text.h"

#include <gtest/gtest.h>

using namespace papyra;

TEST(HeaderText, DatesAreReadLenientlyAndNeverInvented) {
    struct Case {
        const char* raw;
        const char* shown;
    };
    // Known zone names become offsets, "est" giving -0500, while a missing or unknown zone keeps
    // the clock time and gets -0000, which in mail means that the local zone is not known. Missing
    // seconds become 00, fractions are dropped and year 99 is read as 1999. The weekday is worked
    // out from the date: 5 March 2024 was a Tuesday, so "Wed" is replaced.
    const Case cases[] = {
        {"Tue, 5 Mar 2024 9:03:00 +0100", "Tue, 05 Mar 2024 09:03:00 +0100"},
        {"Tue, 25 Apr 1995 15:09:57 est", "Tue, 25 Apr 1995 15:09:57 -0500"},
        {"Tue, 25 Apr 1995 15:09:57 CST", "Tue, 25 Apr 1995 15:09:57 -0600"},
        {"Tue, 25 Apr 1995 15:09:57 gmt", "Tue, 25 Apr 1995 15:09:57 +0000"},
        {"Tue, 25 Apr 1995 15:09:57 -600", "Tue, 25 Apr 1995 15:09:57 -0600"},
        {"Tue, 25 Apr 1995 15:09:57 JST", "Tue, 25 Apr 1995 15:09:57 -0000"},
        {"Tue, 25 Apr 1995 15:09:57 H0500", "Tue, 25 Apr 1995 15:09:57 -0000"},
        {"Tue, 25 Apr 1995 15:09:57 (Thursday)", "Tue, 25 Apr 1995 15:09:57 -0000"},
        {"Tue, 25 Apr 1995 15:09:57", "Tue, 25 Apr 1995 15:09:57 -0000"},
        {"Tue, 17 Jul 2012 22:23:35.882 0000", "Tue, 17 Jul 2012 22:23:35 +0000"},
        {"Fri, 21 Nov 1997 09(comment):   55  :  06 -0600", "Fri, 21 Nov 1997 09:55:06 -0600"},
        {"Tue Mar  5 09:03:00 2024", "Tue, 05 Mar 2024 09:03:00 -0000"},
        {"5 Mar 99 09:03 +0100", "Fri, 05 Mar 1999 09:03:00 +0100"},
        {"2012-12-08 00:48", "Sat, 08 Dec 2012 00:48:00 -0000"},
        {"Wed, 5 Mar 2024 09:03:00 +0100",
         "Tue, 05 Mar 2024 09:03:00 +0100"},  // the weekday follows the date
        // No time, or a time that does not read: the value as written.
        {"Tue, 7 Apr 2026 10:00:t <x@y>", "Tue, 7 Apr 2026 10:00:t <x@y>"},
        {"Tue, 7 Apr 2026", "Tue, 7 Apr 2026"},
        {"31 Feb 2024 10:00:00 +0000", "31 Feb 2024 10:00:00 +0000"},
        {"Tue, 5 Mar 2024 25:03:00 +0100", "Tue, 5 Mar 2024 25:03:00 +0100"},
        {"someday soon", "someday soon"},
    };
    for (const Case& c : cases) EXPECT_EQ(normalise_date(c.raw), QString::fromUtf8(c.shown)) << c.raw;
}

TEST(HeaderText, OneLineBlanksControlsAndDropsDirectionMarks) {
    struct Case {
        QString in;
        QString out;
    };
    // CR LF counts as one break and gives one space. Other controls give a space each, and spaces
    // at the ends are kept. NUL becomes U+FFFD; its row is built by concatenation because a C
    // string would stop there. Direction marks vanish without a space: with U+202E left in, "cod"
    // and "fdp.exe" would display as "codexe.pdf", hiding the real extension.
    const Case cases[] = {
        {"a\r\nb\rc\nd", "a b c d"},
        {QString::fromUtf8("x\x1b[31m\x07y\x7f"), "x [31m y "},
        {QString("a") + QChar(0) + "b", QString("a") + QChar(0xFFFD) + "b"},
        {QString::fromUtf8("cod\u202efdp.exe"), "codfdp.exe"},
        {QString::fromUtf8("\u200e\u200f\u202a\u202b\u202c\u202d\u2066\u2067\u2068\u2069ok"), "ok"},
        {QString::fromUtf8("caf\u00e9 \u65e5\u672c"), QString::fromUtf8("caf\u00e9 \u65e5\u672c")},
        {QString(QChar(0x85)) + "c1", " c1"},
    };
    for (const Case& c : cases) EXPECT_EQ(one_line(c.in), c.out) << c.in.toStdString();
}

TEST(HeaderText, EncodedWordsInUnstructuredText) {
    struct Case {
        QByteArray raw;
        const char* text;
    };
    // White space between two adjacent encoded words is not part of the text, so "MySurvey" and
    // ".com & C" join directly. The bytes A8 43 lie outside strict GB2312, whose second bytes
    // start at A1, yet still decode. In the last row the expected literal is split before "b",
    // since a hex escape would otherwise take that letter as another digit.
    const Case cases[] = {
        {"=?iso-8859-1?Q?Fr\xf6sche?=", "Frösche"},  // raw 8-bit inside the word: its charset
        {"=?eucgb2312_cn?q?=B4=F0=B8=B4?=", "答复"},
        {"=?gb2312?Q?=A8=43?=", "–"},
        {"=?ISO-2022-JP?B?GyRCJUYlOSVIGyhC?= =?ISO-2022-JP?B?GyRCJUYlOSVIGyhC?=", "テストテスト"},
        {"=?UTF-8?B?TXlTdXJ2ZXk=?= =?UTF-8?B?LmNvbSAmIEM=?=", "MySurvey.com & C"},
        {"=?utf-8?q?a=00b?=",
         "a\xef\xbf\xbd"
         "b"},
    };
    for (const Case& c : cases)
        EXPECT_EQ(decode_unstructured(c.raw), QString::fromUtf8(c.text)) << c.raw.constData();
}

TEST(HeaderText, AddressesKeepDecodedWordsAsText) {
    struct Case {
        QByteArray raw;
        const char* shown;
    };
    // Characters that come out of an encoded word are never address syntax: "Doe=2C_J" stays one
    // person, and the name is quoted when shown so that its comma does not look like a separator.
    // A decoded line feed becomes a space. A comment after a bare address serves as its name, an
    // empty group shows just its name, and the address with two at signs stays as written.
    const Case cases[] = {
        {"=?utf-8?Q?Hello_:)?= <c@d.example>", "\"Hello :)\" <c@d.example>"},
        {"=?UTF-8?B?TXlTdXJ2ZXk=?= =?UTF-8?B?LmNvbSAmIEM=?= <c@d.example>", "MySurvey.com & C <c@d.example>"},
        {"=?iso-8859-1?Q?J\xfcrgen?= <j@e.example>", "Jürgen <j@e.example>"},
        {"=?iso-8859-1?Q? \"=F6tzi\" ?= <o@w.example>", "ötzi <o@w.example>"},
        {"\"=?utf-8?Q?Doe=2C_J?=\" <j@x.example>", "\"Doe, J\" <j@x.example>"},
        {"a@b.example (=?utf-8?Q?x=29y?=)", "\"x)y\" <a@b.example>"},
        {"develop!nextmime@ebony@sblab.att.com", "develop!nextmime@ebony@sblab.att.com"},
        {"a@b.example, c@d.example", "a@b.example, c@d.example"},
        {"=?utf-8?Q?Eve=0A=2A=2ATo=3A=2A=2A?= <eve@x.y>", "\"Eve **To:**\" <eve@x.y>"},
        {"undisclosed-recipients:;", "undisclosed-recipients"},
        {"Team: a@b.example;, Exchange Only:;", "Team: a@b.example;, Exchange Only"},
    };
    for (const Case& c : cases)
        EXPECT_EQ(decode_addresses(c.raw, nullptr), QString::fromUtf8(c.shown)) << c.raw.constData();
}

TEST(Charset, UnreadableBytesAreMarkedNeverDropped) {
    struct Case {
        QByteArray bytes;
        const char* label;
        QByteArray text;
    };
    // A byte that does not decode becomes one U+FFFD and the text around it survives; the lone
    // \xd0 at the end of the utf-8 row is a lead byte without its second byte. Text with no label
    // or labelled us-ascii is still read as UTF-8 here. The rows with a NUL pass explicit lengths,
    // 12 and 3 bytes, because the constructor would otherwise stop at the NUL.
    const Case cases[] = {
        {"A \xff B", "euc-kr", "A \xef\xbf\xbd B"},
        {"packet \xa8\x43 Assert", "gb2312", "packet – Assert"},
        {"\xb4\xf0\xb8\xb4", "GB_2312-80", "答复"},
        {"caf\xe9", "iso-8859-1", "café"},
        {"keep \x1a as is", "euc-kr", "keep \x1a as is"},
        {"\xd1\x87\xd1\x82\xd0", "utf-8", "чт\xef\xbf\xbd"},
        // One NUL leaves the rest of an unlabelled text readable.
        {QByteArray("caf\xc3\xa9\0na\xc3\xafve", 12), "", QByteArray("café\0naïve", 12)},
        {QByteArray("\xc3\xa9\0", 3), "us-ascii", QByteArray("é\0", 3)},
    };
    for (const Case& c : cases)
        EXPECT_EQ(decode_charset(c.bytes, c.label), QString::fromUtf8(c.text)) << c.label;
}
