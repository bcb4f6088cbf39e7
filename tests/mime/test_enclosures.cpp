/*
 * Checks how messages and files carried inside a message are named, reported, saved and read. The
 * first two tests are plain tables run through one function each. The Winmail and OutlookAttached
 * tests build raw MIME with with_file, which the second wraps further with enclosed, and pass it
 * to read_message. They then compare two views of the result: attachments, the files offered for
 * saving, and sections, what is shown as read. A file can be in the first without having been
 * opened for the second.
 */
#include "mime/enclosures.h"
#include "mime/message.h"
#include "base/files.h"

#include <gtest/gtest.h>

#include <algorithm>

using namespace papyra;

TEST(EnclosureFileName, SubjectMadeSafeToSave) {
    struct Case {
        QString subject;
        QString name;
    };
    // Characters unfit for a file name become spaces, and a run of them with its neighbouring
    // blanks gives a single space, so ": " in the first row leaves one. Leading dots go, and a
    // subject with nothing left falls back to "message". The cap is 100 UTF-16 units before
    // ".eml": 99 letters and an emoji of two units make 101, so the cut would fall between its
    // surrogates.
    const Case cases[] = {
        {"Re: Q3/Q4 budget", "Re Q3 Q4 budget.eml"},
        {"a\\b*c?d\"e<f>g|h", "a b c d e f g h.eml"},
        {"..hidden", "hidden.eml"},
        {"line\r\nbreak\tand tab", "line break and tab.eml"},
        {"", "message.eml"},
        {" :/: ", "message.eml"},
        {"(no subject)", "(no subject).eml"},
        {QString::fromUtf8("Café ☕ plans"), QString::fromUtf8("Café ☕ plans.eml")},
        {QString(150, u'x'), QString(100, u'x') + ".eml"},
        // A character outside the BMP cut in half at the cap is dropped whole.
        {QString(99, u'x') + QString::fromUtf8("😀"), QString(99, u'x') + ".eml"},
    };
    for (const Case& c : cases) EXPECT_EQ(enclosure_file_name(c.subject), c.name) << c.subject.toStdString();
}

TEST(Report, RecipientsOfDeliveryAndDispositionReports) {
    struct Case {
        const char* name;
        QString text;
        std::vector<ReportRecipient> want;
    };
    // Expected values are in the order recipient, action, status, diagnostic; a field the report
    // lacks is an empty string. For a disposition notification the word after the semicolon serves
    // as the action and Error fills the diagnostic. In the encoded-word row the escape byte turns
    // into a space, which leaves "bad [31m".
    const Case cases[] = {
        {"per-message fields give no recipient; types are dropped; folded diagnostic joined",
         "Reporting-MTA: dns; mx.example\r\nArrival-Date: today\r\n\r\n"
         "Final-Recipient: rfc822; a@example.org\r\nAction: failed\r\nStatus: 5.1.1\r\n"
         "Diagnostic-Code: smtp; 550 no such\r\n   user here\r\n",
         {{"a@example.org", "failed", "5.1.1", "550 no such user here"}}},
        {"recipients with no empty line between them",
         "Final-Recipient: rfc822;a@x\nAction: failed\nFinal-Recipient: rfc822;b@x\nAction: delivered\n",
         {{"a@x", "failed", "", ""}, {"b@x", "delivered", "", ""}}},
        {"only an original recipient; field names in any case",
         "ORIGINAL-RECIPIENT: rfc822;Old@x\nstatus: 4.4.7\n\nFinal-Recipient: rfc822;c@x\n",
         {{"Old@x", "", "4.4.7", ""}, {"c@x", "", "", ""}}},
        {"disposition notification",
         "Reporting-UA: ua; Mail\nFinal-Recipient: rfc822;bob@x\n"
         "Disposition: manual-action/MDN-sent-manually; displayed\nError: mailbox full\n",
         {{"bob@x", "displayed", "", "mailbox full"}}},
        {"values are one clean line, encoded words decoded",
         "Final-Recipient: rfc822; =?utf-8?Q?J=C3=BCrgen?= <j@x>\nDiagnostic-Code: smtp; bad\x1b[31m\n",
         {{QString::fromUtf8("Jürgen <j@x>"), "", "", "bad [31m"}}},
        {"no fields at all", "just some words\n\n", {}},
    };
    for (const Case& c : cases) {
        const std::vector<ReportRecipient> got = read_report(c.text);
        // The sizes must agree before the loop indexes both lists by the same i. A mismatch ends
        // the whole test here, so later rows are not tried.
        ASSERT_EQ(got.size(), c.want.size()) << c.name;
        for (size_t i = 0; i < got.size(); ++i) {
            EXPECT_EQ(got[i].recipient, c.want[i].recipient) << c.name;
            EXPECT_EQ(got[i].action, c.want[i].action) << c.name;
            EXPECT_EQ(got[i].status, c.want[i].status) << c.name;
            EXPECT_EQ(got[i].diagnostic, c.want[i].diagnostic) << c.name;
        }
    }
}

namespace {

QByteArray outlook_fixture(const char* name) {
    // The path pieces are joined as adjacent literals at compile time, so PAPYRA_FIXTURES has to
    // be defined as a string literal.
    return read_bytes(QStringLiteral(PAPYRA_FIXTURES "/outlook/") + QLatin1String(name));
}

// A message with one attached file part of `type` and `name`.
QByteArray with_file(const QByteArray& type, const QByteArray& name, const QByteArray& data) {
    // The text part comes first and the file second. Base64 lets arbitrary bytes pass through the
    // MIME text, but `name` goes between the quotes unescaped, so it must hold no quote or
    // backslash.
    return "From: a@example.com\r\nSubject: Files\r\nContent-Type: multipart/mixed; boundary=b\r\n\r\n"
           "--b\r\nContent-Type: text/plain\r\n\r\nSee the file.\r\n--b\r\nContent-Type: " +
           type + "\r\nContent-Disposition: attachment; filename=\"" + name +
           "\"\r\nContent-Transfer-Encoding: base64\r\n\r\n" + data.toBase64() + "\r\n--b--\r\n";
}

// `inner` enclosed as message/rfc822 `levels` times over.
QByteArray enclosed(QByteArray inner, int levels) {
    // Wrapping goes from the inside out: with two levels, "level 0" directly holds the original
    // message and "level 1" is the outermost.
    for (int i = 0; i < levels; ++i) {
        // The boundary differs at each level. With a shared one, the closing line of an inner
        // multipart would also end the multipart around it.
        const QByteArray b = "b" + QByteArray::number(i);
        inner = "From: a@example.com\r\nSubject: level " + QByteArray::number(i) +
                "\r\nContent-Type: multipart/mixed; boundary=" + b + "\r\n\r\n--" + b +
                "\r\nContent-Type: text/plain\r\n\r\ntext\r\n--" + b +
                "\r\nContent-Type: message/rfc822\r\n\r\n" + inner + "\r\n--" + b + "--\r\n";
    }
    return inner;
}

bool has_file(const MessageContent& m, const QString& name) {
    // Looks only in the list of this one message, by exact name including case; sections are not
    // searched.
    return std::any_of(m.attachments.begin(), m.attachments.end(),
                       [&](const Attachment& a) { return a.filename == name; });
}

}  // namespace

// A winmail.dat is unpacked when its type or its name says it is one; the
// same bytes under another name and type are a file like any other, saved
// and read as such.
TEST(Winmail, UnpackedOnlyWhenNamedOrTypedSo) {
    const QByteArray tnef = outlook_fixture("two-files.tnef");
    // An empty fixture would leave nothing to unpack, so stop before the table blames the type or
    // name rules.
    ASSERT_FALSE(tnef.isEmpty());
    const struct {
        const char* type;
        const char* name;
        bool unpacked;
    } cases[] = {
        {"application/ms-tnef", "winmail.dat", true},
        {"application/vnd.ms-tnef", "attachment.dat", true},
        {"application/octet-stream", "WINMAIL.DAT", true},
        {"application/octet-stream", "data.bin", false},
    };
    for (const auto& c : cases) {
        const MessageContent m = read_message(with_file(c.type, c.name, tnef), QStringLiteral("m.eml"));
        // "meeting notes.txt" exists only inside the container, so finding it proves that the
        // container was opened.
        EXPECT_EQ(has_file(m, QStringLiteral("meeting notes.txt")), c.unpacked) << c.name;
        EXPECT_TRUE(has_file(m, QLatin1String(c.name))) << c.name << ": saved as it came";
        // An unpacked container gives one section for each of its two files and none for itself;
        // otherwise it is the single section. The assertion also guards the index below.
        ASSERT_EQ(m.sections.size(), c.unpacked ? 2u : 1u) << c.name;
        if (!c.unpacked) {
            EXPECT_EQ(m.sections[0].part.name, QLatin1String(c.name));
        }
    }
}

// An Outlook message attached at the enclosure limit is saved, not read: it
// would be one level deeper than any enclosed message is read. One level
// above the limit it is read like any other.
TEST(OutlookAttached, AtTheEnclosureLimitSavedNotRead) {
    const QByteArray innermost = with_file("application/vnd.ms-outlook", "kickoff.msg",
                                           outlook_fixture("kickoff.msg"));
    // The two values sit on either side of the boundary, so an off-by-one in the limit fails one
    // of the two rounds.
    for (const int levels : {kEnclosureLimit - 1, kEnclosureLimit}) {
        const MessageContent top = read_message(enclosed(innermost, levels), QStringLiteral("m.eml"));
        const MessageContent* m = &top;
        for (int i = 0; i < levels; ++i) {
            // Without this check, back() on an empty list would be undefined behaviour if reading
            // stopped too early.
            ASSERT_FALSE(m->sections.empty()) << "level " << i;
            // enclosed puts the inner message last in its multipart, so following the last section
            // once per level ends at the message that holds kickoff.msg.
            m = &m->sections.back().message;
        }
        EXPECT_TRUE(has_file(*m, QStringLiteral("kickoff.msg"))) << levels;
        // The subject comes from within the .msg file, so a section with it shows that the file
        // was converted and read, not merely listed.
        const bool read = std::any_of(m->sections.begin(), m->sections.end(), [](const Section& s) {
            return s.kind == Section::Kind::Message &&
                   s.message.fields.subject == QLatin1String("Project kickoff");
        });
        EXPECT_EQ(read, levels < kEnclosureLimit) << levels;
        EXPECT_TRUE(has_file(top, QStringLiteral("kickoff.msg")))
            << "every file is saved with the top message";
    }
}
