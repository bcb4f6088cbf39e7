#include "mime/enclosures.h"

#include <gtest/gtest.h>

using namespace papyra;

TEST(EnclosureFileName, SubjectMadeSafeToSave) {
    struct Case {
        QString subject;
        QString name;
    };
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
        ASSERT_EQ(got.size(), c.want.size()) << c.name;
        for (size_t i = 0; i < got.size(); ++i) {
            EXPECT_EQ(got[i].recipient, c.want[i].recipient) << c.name;
            EXPECT_EQ(got[i].action, c.want[i].action) << c.name;
            EXPECT_EQ(got[i].status, c.want[i].status) << c.name;
            EXPECT_EQ(got[i].diagnostic, c.want[i].diagnostic) << c.name;
        }
    }
}
