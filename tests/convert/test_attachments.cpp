// Attachment sections in whole documents: their place among the other
// sections, their heading levels, the caps and the setting that turns reading
// off; and the shared sample files as mail carries them, when present.
#include "convert/message.h"
#include "base/files.h"
#include "settings/settings.h"

#include <QDir>
#include <QFileInfo>
#include <QRegularExpression>

#include <gtest/gtest.h>

using namespace papyra;

namespace {

struct Part {
    QByteArray type;  // the whole Content-Type value
    QByteArray name;  // empty: inline, no file name
    QByteArray body;  // sent as base64
};

// A message whose only part is `p`, without text of its own.
QByteArray only_part(const Part& p) {
    return "From: ann@example.com\nTo: bob@example.com\nSubject: Files\nContent-Type: " + p.type +
           "; name=\"" + p.name + "\"\nContent-Transfer-Encoding: base64\n\n" + p.body.toBase64() + "\n";
}

QByteArray message(const std::vector<Part>& parts, const QByteArray& body = "Hello.") {
    QByteArray m =
        "From: ann@example.com\nTo: bob@example.com\nSubject: Files\n"
        "Content-Type: multipart/mixed; boundary=XX\n\n--XX\nContent-Type: text/plain\n\n" +
        body + "\n";
    for (const Part& p : parts) {
        m += "--XX\nContent-Type: " + p.type + "\nContent-Transfer-Encoding: base64\n";
        if (!p.name.isEmpty()) m += "Content-Disposition: attachment; filename=\"" + p.name + "\"\n";
        m += "\n" + p.body.toBase64() + "\n";
    }
    return m + "--XX--\n";
}

QString convert(const QByteArray& eml) { return parse_eml_bytes(eml, "t.eml").markdown; }

// Runs with [attachments] set as given, and the defaults again afterwards.
class WithSettings {
public:
    WithSettings(bool read, std::int64_t max_chars) {
        Config c = CFG;
        c.read_attachments = read;
        c.attachment_max_chars = max_chars;
        apply_config(c, QDir::tempPath());
    }
    ~WithSettings() { apply_config(Config(), QDir::tempPath()); }
};

const QByteArray kIcs =
    "BEGIN:VCALENDAR\r\nMETHOD:REQUEST\r\nBEGIN:VEVENT\r\nUID:u-1\r\nSUMMARY:Sync\r\n"
    "DTSTART:20240105T100000Z\r\nEND:VEVENT\r\nEND:VCALENDAR\r\n";

}  // namespace

TEST(AttachmentSections, InMessageOrderAmongEnclosuresAndBelowTheirParent) {
    const QByteArray inner =
        "From: c@example.com\nSubject: Inner\nContent-Type: multipart/mixed; boundary=YY\n\n"
        "--YY\nContent-Type: text/plain\n\nInner body\n--YY\nContent-Type: text/csv\n"
        "Content-Disposition: attachment; filename=in.csv\n\nx,y\n1,2\n--YY--\n";
    const QString doc = convert(message({{"text/plain", "first.txt", "# Heading in a file\nFirst"},
                                         {"message/rfc822", "", inner},
                                         {"image/png", "pic.png", "\x89PNG\r\n"},
                                         {"application/json", "last.json", "{\"a\": 1}"}}));
    const qsizetype first = doc.indexOf(
        QStringLiteral("\n## Attachment: `first.txt`\n\n*text/plain, 25 bytes*\n\n"
                       "```\n# Heading in a file\nFirst\n```\n"));
    const qsizetype enclosure = doc.indexOf(QStringLiteral("\n## Message: Inner\n"));
    const qsizetype inner_csv = doc.indexOf(
        QStringLiteral("\n### Attachment: `in.csv`\n\n*text/csv, 7 bytes, 1 row*\n\n"
                       "| x | y |\n|---|---|\n| 1 | 2 |"));
    const qsizetype last = doc.indexOf(
        QStringLiteral("\n## Attachment: `last.json`\n\n*application/json, 8 bytes*\n\n"
                       "```json\n{\"a\": 1}\n```"));
    ASSERT_GT(first, 0) << doc.toStdString();
    EXPECT_GT(enclosure, first) << doc.toStdString();
    EXPECT_GT(inner_csv, enclosure) << doc.toStdString();
    EXPECT_GT(last, inner_csv) << doc.toStdString();
    EXPECT_FALSE(doc.contains(QStringLiteral("pic.png\n"))) << "an image gets no section";
    EXPECT_TRUE(doc.contains(QStringLiteral("`pic.png`"))) << "but stays on the Attachments line";
    EXPECT_EQ(doc.count(QStringLiteral("Attachment: `in.csv`")), 1);
}

TEST(AttachmentSections, TextIsNeitherNoiseStrippedNorFreeOfInvisibleCharacters) {
    const QString doc = convert(message(
        {{"text/plain; charset=utf-8", "terms.txt",
          "Clause 1\n\nThis message is privileged and confidential.\n\nSent from my iPhone\nA\xE2\x80\x8B"
          "B\xE2\x80\xAE"
          "C\n"}}));
    EXPECT_TRUE(doc.contains(QStringLiteral("This message is privileged and confidential.")));
    EXPECT_TRUE(doc.contains(QStringLiteral("Sent from my iPhone\nABC"))) << doc.toStdString();
}

TEST(AttachmentSections, InlineInvitationAndItsIcsGiveOneSection) {
    const QString doc = convert(
        message({{"text/calendar; method=REQUEST", "", kIcs},
                 {"application/ics", "invite.ics", kIcs},
                 {"text/calendar", "other.ics", QByteArray(kIcs).replace("u-1", "u-2")}}));
    EXPECT_EQ(doc.count(QStringLiteral("# Sync")), 2) << doc.toStdString();
    EXPECT_EQ(doc.count(QStringLiteral("## Attachment: `invite.ics`")), 1) << doc.toStdString();
    EXPECT_TRUE(doc.contains(QStringLiteral("## Attachment: `other.ics`")));
    EXPECT_FALSE(doc.contains(QStringLiteral("BEGIN:VEVENT")));
}

TEST(AttachmentSections, CapsCutAtABoundaryAndSaySo) {
    QByteArray lines;
    for (int i = 0; i < 400; ++i) lines += "line " + QByteArray::number(i) + " of the log\n";
    {
        // Markdown, which is not fenced: what is kept and left out add up to the file.
        WithSettings s(true, 1000);
        const QString doc = convert(message({{"text/markdown", "big.md", lines}}));
        const QRegularExpression cut(
            QStringLiteral("line (\\d+) of the log\n\n\\*(\\d+) more characters of `big.md` left out.\\*$"));
        const QRegularExpressionMatch m = cut.match(doc);
        ASSERT_TRUE(m.hasMatch()) << doc.right(300).toStdString();
        const int last_line = m.captured(1).toInt();
        EXPECT_GT(last_line, 30);
        const qsizetype kept =
            doc.mid(doc.indexOf(QStringLiteral("line 0 "))).indexOf(QStringLiteral("\n\n*"));
        EXPECT_LE(kept, 1000);
        EXPECT_EQ(kept + 1 + m.captured(2).toLongLong(), lines.size()) << "kept and left out add up";
    }
    {
        // A cut inside a fenced block closes the fence.
        WithSettings s(true, 200);
        const QString doc = convert(
            message({{"application/json", "d.json", "[\n" + QByteArray("  1,\n").repeated(200) + "]"}}));
        EXPECT_TRUE(doc.contains(QRegularExpression(
            QStringLiteral("  1,\n```\n\n\\*\\d+ more characters of `d.json` left out.\\*$"))))
            << doc.right(200).toStdString();
    }
    // The message's budget: 150,000 characters in all, then every further
    // attachment is cut to nothing but says so.
    const QByteArray chunk = QByteArray("word ").repeated(9999) + "\n";  // 50,000 bytes
    const QString doc = convert(message({{"text/markdown", "1.md", chunk},
                                         {"text/markdown", "2.md", chunk},
                                         {"text/markdown", "3.md", chunk},
                                         {"text/markdown", "4.md", chunk}}));
    const qsizetype fourth = doc.indexOf(QStringLiteral("## Attachment: `4.md`"));
    ASSERT_GT(fourth, 0);
    EXPECT_TRUE(doc.mid(fourth).contains(
        QRegularExpression(QStringLiteral("\\n\\n\\*4998\\d more characters of `4.md` left out.\\*$"))))
        << doc.right(300).toStdString();
    EXPECT_LE(doc.size() - fourth, 200) << "the fourth file gets only what was left of the message's budget";
    EXPECT_FALSE(doc.contains(QStringLiteral("more characters of `3.md`")));
    // At most 50 attachments are read.
    std::vector<Part> many;
    many.reserve(55);
    for (int i = 0; i < 55; ++i) many.push_back({"text/plain", "n" + QByteArray::number(i) + ".txt", "text"});
    const QString fifty = convert(message(many));
    EXPECT_EQ(fifty.count(QStringLiteral("## Attachment: ")), 50);
    EXPECT_FALSE(fifty.contains(QStringLiteral("## Attachment: `n50.txt`")));
    // The header block names those left unread.
    EXPECT_TRUE(
        fifty.contains(QStringLiteral("\n**Not read:** the text of 5 attachments past the first 50 "
                                      "(`n50.txt`, `n51.txt`, `n52.txt`, `n53.txt`, `n54.txt`)\n")))
        << fifty.left(4000).toStdString();
}

TEST(AttachmentSections, ReadingOffGivesTodaysDocument) {
    const QByteArray eml = message({{"text/csv", "t.csv", "a,b\n"}, {"text/calendar", "", kIcs}});
    WithSettings s(false, 50000);
    const QString doc = convert(eml);
    EXPECT_FALSE(doc.contains(QStringLiteral("Attachment:"))) << doc.toStdString();
    EXPECT_TRUE(doc.contains(QStringLiteral("**Attachments:** `t.csv`")));
    EXPECT_TRUE(doc.endsWith(QStringLiteral("---\n\nHello.")));
}

namespace {

// A sample file attached under the name and type of its row, with the
// strings its document must and must not hold.
struct SampleRow {
    const char* file;
    const char* type;
    std::vector<const char*> must, must_not;
    const char* attached_as = nullptr;  // the file's own name when null
    bool alone = false;                 // the message's only part, no text of its own
};

void check_samples(const QString& dir, const std::vector<SampleRow>& rows) {
    for (const SampleRow& r : rows) {
        const QString path = dir + u'/' + QLatin1String(r.file);
        if (!QFileInfo::exists(path)) {
            ADD_FAILURE() << "missing sample " << r.file;
            continue;
        }
        const Part part{r.type, r.attached_as ? r.attached_as : r.file, read_bytes(path)};
        const QString doc = convert(r.alone ? only_part(part) : message({part}));
        for (const char* s : r.must)
            EXPECT_TRUE(doc.contains(QString::fromUtf8(s))) << r.file << " lacks " << s << "\n"
                                                            << doc.toStdString();
        for (const char* s : r.must_not)
            EXPECT_FALSE(doc.contains(QString::fromUtf8(s))) << r.file << " holds " << s;
    }
}

}  // namespace

// The project's own samples (tests/fixtures/samples, written by
// make_samples.py), one per reader, as mail carries them: every reader the
// shared samples exercise is tested where the shared folder is absent.
TEST(AttachmentSections, OwnSamplesGiveTheirText) {
    check_samples(
        QStringLiteral(PAPYRA_FIXTURES "/samples"),
        {
            {"data.json", "application/json", {"json-top-level-1630", "json-nested-value-4928"}, {}},
            {"post.html",
             "text/html; charset=utf-8",
             {"html-first-paragraph-7723 opens the post, with **bold** words.",
              "html-last-paragraph-3144 ends it."},
             {"<div", "<script", "html-script-text-0917", "color: #333"}},
            {"names_cp932.csv",
             "text/csv; charset=shift_jis",
             {"| 名前 | 年齢 | 住所 |", "| 佐藤花子 | 30 | 東京 |", "| 髙木一郎 | 41 | 大阪 |",
              "| 鈴木① | 25 | 名古屋 |"},
             {"\xEF\xBF\xBD"}},
            {"review.ics",
             "text/calendar; method=REQUEST; charset=utf-8",
             {"Sample Project Review", "Room 4350, second floor", "mara.big@example.com",
              "employee-a@example.com", "employee-b@example.com", "08:30"},
             {"BEGIN:VEVENT", "DTSTART", "mailto:"}},
            {"paper.pdf", "application/pdf", {"pdf-first-page-3817", "pdf-second-page-6245"}, {}},
            {"paper.docx",
             "application/vnd.openxmlformats-officedocument.wordprocessingml.document",
             {"Readers that Keep Every Word: a Sample Paper", "docx-first-paragraph-2208", "# Abstract",
              "# Introduction", "## Background", "docx-body-text-5512", "docx-table-cell-7141",
              "Figure one of the paper"},
             {"data:image/png;base64", "iVBOR"}},
            {"book.xlsx",
             "application/vnd.openxmlformats-officedocument.spreadsheetml.sheet",
             {"xlsx-sheet-name-8310", "xlsx-shared-string-2746", "xlsx-second-sheet-5067"},
             {}},
            {"deck.pptx",
             "application/vnd.openxmlformats-officedocument.presentationml.presentation",
             {"Readers that Keep Every Word", "pptx-subtitle-3390", "pptx-picture-caption-6604",
              "pptx-table-cell-1189", "pptx-chart-title-9023", "pptx-grouped-shape-4471",
              "This caption of the last picture was written by a person."},
             {"data:image/png;base64", "iVBOR"}},
            {"sample.msg",
             "application/vnd.ms-outlook",
             {"sam.sender@example.com", "rita.recipient@example.com", "Sample Outlook Message",
              "msg-body-text-5830: this is the body of the message."},
             {}},
            {"two-files.tnef",
             "application/ms-tnef",
             {"`AUTHORS`", "`README`"},
             {"winmail.dat"},
             "winmail.dat"},
            {"body.tnef",
             "application/ms-tnef",
             {"tnef-body-text-7356: the body is **all** there."},
             {"<html", "<body", "htmlrtf"},
             "winmail.dat",
             true},
        });
}

// The shared sample files beside the project, when present (a clone of the
// project alone skips this; OwnSamplesGiveTheirText tests the same readers).
TEST(AttachmentSections, SharedSamplesGiveTheirText) {
    const QString dir = QStringLiteral(PAPYRA_CORPUS "/../attachments");
    if (!QFileInfo::exists(dir + QStringLiteral("/README.md")))
        GTEST_SKIP() << "no shared attachments beside the project";
    check_samples(
        dir,
        {
            {"test.json",
             "application/json",
             {"5b64c88c-b3c3-4510-bcb8-da0b200602d8", "9700dc99-6685-40b4-9a3a-5e406dcb37f3"},
             {}},
            {"test_blog.html",
             "text/html; charset=utf-8",
             {"Large language models (LLMs) are powerful tools that can generate natural language texts for various "
              "applications",
              "an example where high cost can easily prevent a generic complex"},
             {"<div", "<script"}},
            {"test_mskanji.csv",
             "text/csv; charset=shift_jis",
             {"| 名前 | 年齢 | 住所 |", "| 佐藤太郎 | 30 | 東京 |", "| 三木英子 | 25 | 大阪 |",
              "| 髙橋淳 | 35 | 名古屋 |"},
             {}},
            {"groupscheduled.ics",
             "text/calendar; method=REQUEST; charset=utf-8",
             {"XYZ Project Review", "1CP Conference Room 4350", "mrbig@host.com", "employee-A@host.com",
              "08:30"},
             {"BEGIN:VEVENT", "DTSTART"}},
            {"test.pdf",
             "application/pdf",
             {"While there is contemporaneous exploration of multi-agent approaches"},
             {}},
            {"test.docx",
             "application/vnd.openxmlformats-officedocument.wordprocessingml.document",
             {"314b0a30-5b04-470b-b9f7-eed2c2bec74a", "49e168b7-d2ae-407f-a055-2167576f39a1",
              "# d666f1f7-46cb-42bd-9a39-9a39cf2a509f", "# Abstract", "# Introduction",
              "AutoGen: Enabling Next-Gen LLM Applications via Multi-Agent Conversation"},
             {"data:image/png;base64,iVBOR"}},
            {"test.xlsx",
             "application/vnd.openxmlformats-officedocument.spreadsheetml.sheet",
             {"09060124-b5e7-4717-9d07-3c046eb", "6ff4173b-42a5-4784-9b19-f49caff4d93d",
              "affc7dad-52dc-4b98-9b5d-51e65d8a8ad0"},
             {}},
            {"test.pptx",
             "application/vnd.openxmlformats-officedocument.presentationml.presentation",
             {"2cdda5c8-e50e-4db4-b5f0-9722a649f455", "04191ea8-5c73-4215-a1d3-1cfb43aaaf12",
              "44bf7d06-5e7a-4a40-a2e1-a2e42ef28c8a", "1b92870d-e3b5-4e65-8153-919f4ff45592",
              "AutoGen: Enabling Next-Gen LLM Applications via Multi-Agent Conversation",
              "a3f6004b-6f4f-4ea8-bee3-3741f4dc385f", "This phrase of the caption is Human-written."},
             {"data:image/jpeg;base64"}},
            {"test_outlook_msg.msg",
             "application/vnd.ms-outlook",
             {"test.sender@example.com", "test.recipient@example.com", "Test Email Message",
              "This is the body of the test email message"},
             {}},
            {"two-files.tnef", "application/ms-tnef", {"AUTHORS", "README"}, {"winmail.dat"}, "winmail.dat"},
            {"body.tnef",
             "application/ms-tnef",
             {"THE BILL OF RIGHTS", "Congress shall make no law respecting an establishment of religion"},
             {"<html", "<body"},
             "winmail.dat",
             true},
        });
}
