/*
 * Feeds tables of raw messages to mend_raw_message and compares the returned bytes with the bytes
 * expected. One group holds input that has to come back unchanged; the others cover repairs to
 * header blocks, repairs to multipart structure, and messages written with CR LF. The comparison
 * is byte for byte, so a mend that touches a neighbouring line, a blank or a line break fails a
 * row just as a missing mend does. Several repairs stand beside a near twin that must be left
 * alone, which pins a rule from both sides. The tables share a two-field header that rows extend.
 */
#include "mime/raw_mend.h"

#include <gtest/gtest.h>

using namespace papyra;

namespace {

// Ends with a field's line break and no empty line, so the header is still open: a row appends
// more fields, or a "\n" that ends the header. For example, kTop + "\nb\n" is a complete message
// whose body is "b". As it already holds From and Subject, a row about a header of trace fields
// alone cannot start with it.
const QByteArray kTop = "From: a@b.example\nSubject: s\n";

// Both arrays hold whole messages. A QByteArray made from a plain literal ends at the first NUL,
// so a row with a NUL in its input has to pass the length itself, as the 16 bytes of the "NUL in a
// header" row do.
struct Case {
    // Printed when the row fails; it plays no part in the comparison.
    const char* name;
    QByteArray in;
    QByteArray out;
};

}  // namespace

// Guards against mends that fire too readily. "--b " with a trailing blank is a delimiter and
// keeps its blank, while "--not a delimiter" is text of a part. "--outer-1" starts with the
// enclosing boundary "outer" but belongs to the nested multipart, so it must not be cut down to
// "--outer" as a delimiter with extra text would be. The raw byte \xe9 stays because it sits
// inside an encoded word; outside one it would be replaced.
TEST(RawMend, WellFormedMessagesPassUnchanged) {
    const QByteArray messages[] = {
        kTop + "\nbody\n",
        kTop +
            "Content-Type: multipart/alternative; boundary=\"b\"\n\npreamble\n--b\nContent-Type: text/plain\n\n"
            "--not a delimiter\n--b \nContent-Type: text/html\n\n<p>x</p>\n--b--\nepilogue\n",
        // NOLINTNEXTLINE(bugprone-suspicious-missing-comma): one message written over two lines
        "From: a@b.example\r\nContent-Type: multipart/mixed; boundary=x\r\n\r\n--x\r\n"
        "Content-Type: application/octet-stream\r\nContent-Transfer-Encoding: base64\r\n\r\nAAEC\r\n--x--\r\n",
        kTop +
            "Content-Type: multipart/mixed; boundary=outer\n\n--outer\n"
            "Content-Type: multipart/alternative; boundary=outer-1\n\n--outer-1\n\ninner\n--outer-1--\n--outer--\n",
        kTop + "Subject: =?iso-8859-1?Q?caf\xe9?=\n\nraw 8-bit inside an encoded word stays\n",
    };
    // The input is its own expected value. These rows have no name, so a failure prints the
    // message itself.
    for (const QByteArray& m : messages) EXPECT_EQ(mend_raw_message(m), m) << m.constData();
}

// The same line can need opposite treatment, depending on what comes next. A line of one blank
// followed by "The body." ends the header and loses its blank; followed by "X-A: 1" it counts as
// folding of the field above and stays. Likewise "In article: <x@y> John" gets an empty line put
// before it, because no field follows the run, whereas "quite X-A: 1" stays in the header because
// "X-B: 2" comes after it.
TEST(RawMend, HeaderBlocks) {
    const Case cases[] = {
        {"blank-only line ends the header", kTop + " \nThe body.\n", kTop + "\nThe body.\n"},
        {"blank-only line before a field folds", kTop + " \nX-A: 1\n\nb\n", kTop + " \nX-A: 1\n\nb\n"},
        {"leading white space on the first line", " From: a@b.example\nTo: c@d.example\n\nb\n",
         "From: a@b.example\nTo: c@d.example\n\nb\n"},
        {"first Content-Type wins", kTop + "Content-Type: text/plain\nContent-Type: text/html\n\nb\n",
         kTop + "Content-Type: text/plain\n\nb\n"},
        {"a run of non-fields is body", kTop + "In article: <x@y> John\n<j@z> writes\n\nquoted\n",
         kTop + "\nIn article: <x@y> John\n<j@z> writes\n\nquoted\n"},
        {"a stray line that fields follow stays", kTop + "quite X-A: 1\nX-B: 2\n\nb\n",
         kTop + "quite X-A: 1\nX-B: 2\n\nb\n"},
        // Folding lost in transit: lines without indentation that a field
        // leaves open, and an empty line inside a header of trace fields.
        {"continuations without indentation join their field",
         kTop +
             "To: a@x.example,\nb@y.example,\nc@z.example\nContent-Type: text/plain;\ncharset=utf-8\n\nb\n",
         kTop +
             "To: a@x.example,\n b@y.example,\n c@z.example\nContent-Type: text/plain;\n charset=utf-8\n\nb\n"},
        {"an encoded word continues one", kTop + "X-S: =?utf-8?Q?a?=\n=?utf-8?Q?b?=\n\nb\n",
         kTop + "X-S: =?utf-8?Q?a?=\n =?utf-8?Q?b?=\n\nb\n"},
        {"trace fields, an empty line, the message's fields",
         "Received: from x\nby y;\nThu, 12 Feb 2026\n\nFrom: a@b.example\nSubject: s\n\nbody\n",
         "Received: from x\nby y;\nThu, 12 Feb 2026\nFrom: a@b.example\nSubject: s\n\nbody\n"},
        {"fields in the body of a message with its own stay body", kTop + "\nFrom: quoted\nSubject: q\n\nt\n",
         kTop + "\nFrom: quoted\nSubject: q\n\nt\n"},
        {"fields in the body of a part stay body",
         kTop + "Content-Type: multipart/mixed; boundary=b\n\n--b\nX-A: 1\n\nFrom: q\nSubject: q\n--b--\n",
         kTop + "Content-Type: multipart/mixed; boundary=b\n\n--b\nX-A: 1\n\nFrom: q\nSubject: q\n--b--\n"},
        {"an enclosed message's header gets the mends",
         kTop + "Content-Type: multipart/mixed; boundary=b\n\n--b\nContent-Type: message/rfc822\n\n"
                "Received: x\n\nFrom: q\nTo: a@x.example,\nb@y.example\n\nt\n--b--\n",
         kTop + "Content-Type: multipart/mixed; boundary=b\n\n--b\nContent-Type: message/rfc822\n\n"
                "Received: x\nFrom: q\nTo: a@x.example,\n b@y.example\n\nt\n--b--\n"},
        {"mbox envelope dropped", "From someone Tue Mar  5 09:03:00 2024\n" + kTop + "\nb\n", kTop + "\nb\n"},
        {"From with blanks before its colon is a field", "From  : J <j@m.example>\n\nb\n",
         "From  : J <j@m.example>\n\nb\n"},
        {"raw bytes outside encoded words read as UTF-8", "Subject: caf\xe9 =?x?Q?\xe9?=\n\nb\n",
         "Subject: caf\xef\xbf\xbd =?x?Q?\xe9?=\n\nb\n"},
        {"NUL in a header", QByteArray("Subject: a\0b\n\nb\n", 16),
         "Subject: a\xef\xbf\xbd"
         "b\n\nb\n"},
    };
    // EXPECT rather than ASSERT, so one failing row does not hide the rows after it.
    for (const Case& c : cases) EXPECT_EQ(mend_raw_message(c.in), c.out) << c.name;
}

// Delimiters are cleaned, renamed, added or dropped so that they agree with the declared boundary.
// "--b junk" becomes "--b" and "--b-" becomes "--b--", but "--bar" stays text, since "a" could
// continue a boundary. With "Q" declared and "--R" leading a field, the delimiters are renamed to
// "--Q" and "--Q--". Where no delimiter opens the body, "--b" is put in front of it; a missing
// close delimiter is not added, as the "just text" row shows.
TEST(RawMend, MultipartStructure) {
    // Already includes the empty line that ends the header, so what a row appends starts in the
    // multipart's body, with boundary "b".
    const QByteArray mixed = kTop + "Content-Type: multipart/mixed; boundary=\"b\"\n\n";
    // Far beyond the 70 characters MIME allows for a boundary. The mend puts a short generated
    // name in the parameter and in both delimiters, so the three must change together or the part
    // would be lost.
    const QByteArray long_boundary(5000, 'x');
    // Nesting decides what a delimiter means. Once "--b" has ended the inner multipart "i", a bare
    // "--i" is dropped, but an "--i" with fields after it becomes "--b" and opens a part of the
    // outer multipart. An inner multipart that meets the outer "--b" before any delimiter of its
    // own gets an empty part, "--zz", and leaves "--b" to its owner. In a digest the default part
    // type is a message, so a part of plain text needs "Content-Type: text/plain" written in.
    const Case cases[] = {
        {"delimiter with text after it",
         mixed + "--b junk\nContent-Type: text/plain\n\nfirst\n--b-- junk\nepilogue\n",
         mixed + "--b\nContent-Type: text/plain\n\nfirst\n--b--\nepilogue\n"},
        {"a boundary character continues the boundary", mixed + "--b\n\nx\n--bar\n--b--\n",
         mixed + "--b\n\nx\n--bar\n--b--\n"},
        {"a close delimiter with a dash lost or gained", mixed + "--b\n\nx\n--b-\n\n--b---\nepilogue\n",
         mixed + "--b\n\nx\n--b--\n\n--b---\nepilogue\n"},
        {"a boundary that starts with dashes",
         kTop + "Content-Type: multipart/mixed; boundary=\"--P\"\n\n"
                "----P\nContent-Type: text/plain\n\nReal\n----P--\n",
         kTop + "Content-Type: multipart/mixed; boundary=\"--P\"\n\n"
                "----P\nContent-Type: text/plain\n\nReal\n----P--\n"},
        {"field-led line stands in for it",
         kTop + "Content-Type: multipart/mixed; boundary=\"Q\"\n\n"
                "--R\nContent-Type: text/plain\n\nReal\n--R--\n",
         kTop + "Content-Type: multipart/mixed; boundary=\"Q\"\n\n"
                "--Q\nContent-Type: text/plain\n\nReal\n--Q--\n"},
        {"no opening delimiter: one part", mixed + "Content-Type: text/html\n\n<p>Hi</p>\n--b--\n",
         mixed + "--b\nContent-Type: text/html\n\n<p>Hi</p>\n--b--\n"},
        {"no delimiter at all: one text part", mixed + "just text\n", mixed + "--b\n\njust text\n"},
        // Without a type, a digest's part is a message when a header block
        // starts it, and text when text does.
        {"digest part without type is a message",
         kTop + "Content-Type: multipart/digest; boundary=d\n\n--d\n\nFrom: x\n\nt\n--d--\n",
         kTop + "Content-Type: multipart/digest; boundary=d\n\n--d\n\nFrom: x\n\nt\n--d--\n"},
        {"digest part without type is text",
         kTop + "Content-Type: multipart/digest; boundary=d\n\n--d\n\nToday's topics\n--d--\n",
         kTop +
             "Content-Type: multipart/digest; boundary=d\n\n--d\nContent-Type: text/plain\n\nToday's topics\n--d--\n"},
        {"base64 right after part fields",
         mixed + "--b\nContent-Type: application/zip\nContent-Transfer-Encoding: base64\nAAEC\n--b--\n",
         mixed + "--b\nContent-Type: application/zip\nContent-Transfer-Encoding: base64\n\nAAEC\n--b--\n"},
        {"boundary parameter without its semicolon",
         kTop + "Content-Type: multipart/mixed\n\tboundary=\"k\"\n\n--k\n\nx\n--k--\n",
         kTop + "Content-Type: multipart/mixed;\n\tboundary=\"k\"\n\n--k\n\nx\n--k--\n"},
        {"closed multipart's delimiter dropped",
         mixed + "--b\nContent-Type: multipart/mixed; boundary=i\n\n--b\n"
                 "Content-Type: text/plain\n\n--i\n--b--\n",
         mixed +
             "--b\nContent-Type: multipart/mixed; boundary=i\n\n--b\nContent-Type: text/plain\n\n--b--\n"},
        {"closed multipart's delimiter that fields follow opens a part",
         mixed +
             "--b\nContent-Type: multipart/mixed; boundary=i\n\n--i\n\n1\n--b\nContent-Type: text/plain\n\n2\n"
             "--i\nContent-Type: text/plain\n\n3\n--b--\n",
         mixed +
             "--b\nContent-Type: multipart/mixed; boundary=i\n\n--i\n\n1\n--b\nContent-Type: text/plain\n\n2\n"
             "--b\nContent-Type: text/plain\n\n3\n--b--\n"},
        {"a nested multipart never takes the delimiters around it",
         mixed +
             "--b\nContent-Type: message/rfc822\n\nFrom: q\nContent-Type: multipart/alternative; boundary=zz\n"
             "--b\nContent-Type: text/plain\n\nnext\n--b--\n",
         mixed +
             "--b\nContent-Type: message/rfc822\n\nFrom: q\nContent-Type: multipart/alternative; boundary=zz\n\n"
             "--zz\n\n--b\nContent-Type: text/plain\n\nnext\n--b--\n"},
        {"an enclosed message's envelope line, and an enclosed message of nothing, stay",
         mixed + "--b\nContent-Type: message/rfc822\n\nFrom someone Tue Mar  5 09:03:00 2024\nFrom: q\n\nt\n"
                 "--b\nContent-Type: message/rfc822\n\n--b--\n",
         mixed + "--b\nContent-Type: message/rfc822\n\nFrom someone Tue Mar  5 09:03:00 2024\nFrom: q\n\nt\n"
                 "--b\nContent-Type: message/rfc822\n\n--b--\n"},
        {"later multipart type with its delimiters",
         kTop + "Content-Type: text/plain\nContent-Type: multipart/mixed; boundary=m\n\n"
                "Hello\n--m\nContent-Type: text/plain; name=a.txt\n\nA\n--m--\n",
         kTop + "Content-Type: multipart/mixed; boundary=m\n\n--m\nContent-Type: text/plain\n\n"
                "Hello\n--m\nContent-Type: text/plain; name=a.txt\n\nA\n--m--\n"},
        {"delimiters without a boundary parameter",
         kTop + "Content-Type: multipart/mixed\n\nHello\n--f\nContent-Type: text/plain\n\nx\n--f--\n",
         kTop + "Content-Type: multipart/mixed; boundary=\"f\"\n\n--f\nContent-Type: text/plain\n\n"
                "Hello\n--f\nContent-Type: text/plain\n\nx\n--f--\n"},
        {"a header block that runs into the preamble",
         kTop +
             "Content-Type: multipart/alternative; boundary=a\nPreamble\n--a\nContent-Type: text/plain\n\nP\n--a--\n",
         kTop +
             "Content-Type: multipart/alternative; boundary=a\n\nPreamble\n--a\nContent-Type: text/plain\n\nP\n"
             "--a--\n"},
        // A boundary folded in its field, with delimiters split the same way.
        {"folded boundary, continuation without indentation",
         kTop + "Content-Type: multipart/mixed; boundary=\"x-1\n 2\"\n\n--x-1\n2\n\nT\n--x-1\n2--\n",
         kTop +
             "Content-Type: multipart/mixed; boundary=\"papyra-folded-boundary-0\"\n\n--papyra-folded-boundary-0\n\nT\n"
             "--papyra-folded-boundary-0--\n"},
        {"folded unquoted boundary",
         kTop + "Content-Type: multipart/mixed; boundary=x-1\n 2\n\n--x-1\n 2\n\nT\n--x-1\n 2--\n",
         kTop +
             "Content-Type: multipart/mixed; boundary=papyra-folded-boundary-0\n\n--papyra-folded-boundary-0\n\nT\n"
             "--papyra-folded-boundary-0--\n"},
        {"an unquoted boundary and a stray word stay as they are",
         kTop + "Content-Type: multipart/mixed; boundary=x-1 2\n\n--x-1\n\nT\n--x-1--\n",
         kTop + "Content-Type: multipart/mixed; boundary=x-1 2\n\n--x-1\n\nT\n--x-1--\n"},
        {"a boundary of any length",
         kTop + "Content-Type: multipart/mixed; boundary=\"" + long_boundary + "\"\n\n--" + long_boundary +
             "\n\nText\n--" + long_boundary + "--\n",
         kTop +
             "Content-Type: multipart/mixed; boundary=\"papyra-long-boundary-0\"\n\n--papyra-long-boundary-0\n\n"
             "Text\n--papyra-long-boundary-0--\n"},
    };
    // A later multipart type replaces an earlier text/plain when its delimiters occur in the body,
    // unlike the header table's row where the first type wins. Text before the first delimiter
    // then becomes a part of its own.
    for (const Case& c : cases) EXPECT_EQ(mend_raw_message(c.in), c.out) << c.name;
}

// Line breaks are kept as the message writes them, CR LF included.
TEST(RawMend, KeepsCrLf) {
    // The blank goes and the CR LF after it stays, which leaves a proper empty line: " \r\n"
    // becomes "\r\n".
    EXPECT_EQ(mend_raw_message("From: a@b.example\r\n \r\nbody\r\n"), "From: a@b.example\r\n\r\nbody\r\n");
    // Of "--b x\r\n" just " x" is removed. A mend that rebuilt the delimiter line with a bare line
    // feed would fail here.
    EXPECT_EQ(
        mend_raw_message(
            "From: a@b.example\r\nContent-Type: multipart/mixed; boundary=b\r\n\r\n--b x\r\n\r\nt\r\n--b--\r\n"),
        "From: a@b.example\r\nContent-Type: multipart/mixed; boundary=b\r\n\r\n--b\r\n\r\nt\r\n--b--\r\n");
}
