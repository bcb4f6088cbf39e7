// PDF attachments read by the helper program, in whole documents: each way a
// helper can fail (hang, crash, runaway memory, nonsense, too much, answering
// twice, leaving early, missing) costs that attachment one line, or the pages
// from the one it was reading on, and nothing more; one helper and one
// deadline serve a whole message, however many files come before its PDFs,
// and none is started for a message without a PDF; no child is left behind.
// The failures come from a stand-in helper that misbehaves by the
// attachment's name; the real one reads the fixtures.
#include "attach/protocol.h"
#include "attach/runner.h"
#include "attach/text_tools.h"
#include "base/files.h"
#include "convert/message.h"
#include "settings/settings.h"

#include <QDir>
#include <QRegularExpression>

#include <gtest/gtest.h>

#include <cerrno>
#include <set>

#include <fcntl.h>
#include <sys/wait.h>
#include <thread>
#include <unistd.h>

using namespace papyra;

namespace {

struct Part {
    QByteArray type, name, body;
};

QByteArray message(const std::vector<Part>& parts, const QByteArray& enclosed = {}) {
    QByteArray m =
        "From: ann@example.com\nTo: bob@example.com\nSubject: Files\n"
        "Content-Type: multipart/mixed; boundary=XX\n\n--XX\nContent-Type: text/plain\n\nHello.\n";
    for (const Part& p : parts)
        m += "--XX\nContent-Type: " + p.type + "\nContent-Transfer-Encoding: base64\n" +
             "Content-Disposition: attachment; filename=\"" + p.name + "\"\n\n" + p.body.toBase64() + "\n";
    if (!enclosed.isEmpty()) m += "--XX\nContent-Type: message/rfc822\n\n" + enclosed + "\n";
    return m + "--XX--\n";
}

Part pdf(const QByteArray& name, const QByteArray& extra = {}) {
    return {"application/pdf", name, "%PDF-1.4\n" + extra};
}

AttachedPart attached(const QByteArray& name) {
    return {QString::fromLatin1(name), QStringLiteral("application/pdf"), QByteArray(), "%PDF-1.4\n"};
}

// The section of attachment `name`: from its heading to the next heading of
// its level or the end.
QString section_of(const QString& doc, const QString& name) {
    const QString head = QStringLiteral("## Attachment: `") + name + QStringLiteral("`\n");
    const qsizetype at = doc.indexOf(head);
    if (at < 0) return {};
    const qsizetype next = doc.indexOf(QStringLiteral("\n## "), at + head.size());
    return doc.mid(at, next < 0 ? -1 : next - at);
}

// The stand-in helper and short limits while a test runs; the defaults after.
class FakeHelper {
public:
    explicit FakeHelper(const QString& program = QStringLiteral(PAPYRA_FAKE_READER)) {
        attach::ReaderLimits limits;
        limits.ms_per_file = 1000;
        limits.memory_mb = 512;
        attach::set_reader_limits(limits);
        attach::set_reader_program(program);
    }
    ~FakeHelper() {
        attach::set_reader_program(QString());
        attach::set_reader_limits(attach::ReaderLimits());
    }
};

bool no_child_left() {
    errno = 0;
    return ::waitpid(-1, nullptr, WNOHANG) == -1 && errno == ECHILD;
}

int open_fds() {
    return int(QDir(QStringLiteral("/proc/self/fd"))
                   .entryList(QDir::AllEntries | QDir::System | QDir::NoDotAndDotDot)
                   .size());
}

QString reader_of(const QString& doc, const char* name) {
    return QRegularExpression(
               QStringLiteral("%1 read by (\\d+)").arg(QRegularExpression::escape(QLatin1String(name))))
        .match(doc)
        .captured(1);
}

}  // namespace

// Two waits of the file's time (a hang, and a helper that hangs after its
// first page) make this test take two seconds.
TEST(ReaderHelper, EachFailureCostsItsAttachmentOneLineAndNothingMore) {
    FakeHelper fake;
    const int fds_before = open_fds();
    // A descriptor of ours without close-on-exec, as a library may leave one:
    // the helper must not get it.
    const int null = ::open("/dev/null", O_RDONLY);
    const int stray = ::fcntl(null, F_DUPFD, 10);
    ::close(null);
    ASSERT_GE(stray, 10);
    std::vector<Part> parts{pdf("ok-1.pdf"), pdf("hang.pdf"), pdf("crash.pdf"), pdf("ok-2.pdf"),
                            pdf("garbage.pdf"), pdf("flood.pdf"), pdf("big.pdf"), pdf("twice.pdf"),
                            pdf("stale.pdf"), pdf("after-stale.pdf"),
                            // More than a pipe holds, unread: writing it must not raise SIGPIPE here.
                            pdf("exit.pdf", QByteArray(1 << 20, 'x')), pdf("ok-3.pdf")};
    const QString cap = QRegularExpression::escape(attach::size_in_words(
        qsizetype(attach::reply_cap(CFG.attachment_max_chars, attach::ReaderLimits().max_pages))));
    struct Want {
        const char* name;
        QString line;  // a pattern for the one line after the description
    };
    std::vector<Want> want{
        {"hang.pdf", QStringLiteral("the reader took longer than 1 s")},
        {"crash.pdf", QStringLiteral("the reader crashed \\(signal 6, [^)]+\\)")},
        {"garbage.pdf", QStringLiteral("the reader's answer was malformed")},
        {"flood.pdf", QStringLiteral("the reader's answer was larger than ") + cap},
        // Under any fixed cap of old, but far more than the characters wanted.
        {"big.pdf", QStringLiteral("the reader's answer was larger than ") + cap},
        {"twice.pdf", QStringLiteral("the reader's answer was malformed")},
        // The answer to stale.pdf again, where after-stale.pdf's was awaited.
        {"after-stale.pdf", QStringLiteral("the reader's answer was malformed")},
        {"exit.pdf", QStringLiteral("the reader ended without an answer \\(exit status 3\\)")},
    };
    // Sanitizer builds run without a memory limit, so there is none to reach.
    if (!attach::wire::kSanitizerBuild) {
        parts.insert(parts.end() - 1, pdf("memory.pdf"));
        want.push_back({"memory.pdf", QStringLiteral("the reader needed more than its 512 MB of memory")});
    }
    const std::uint64_t started = attach::helpers_started();
    const ParsedMessage m = parse_eml_bytes(message(parts), "t.eml");
    ::close(stray);
    const QString& doc = m.markdown;
    EXPECT_TRUE(doc.contains(QStringLiteral("---\n\nHello.\n\n## Attachment: `ok-1.pdf`")))
        << doc.toStdString();
    for (const auto& w : want) {
        const QString section = section_of(doc, QLatin1String(w.name));
        const QRegularExpression line(
            QStringLiteral("^## Attachment: `%1`\n\n\\*application/pdf, [0-9.]+ (bytes|KB|MB)\\*\n\n"
                           "\\*This attachment could not be read: %2\\.\\*\n*$")
                .arg(QRegularExpression::escape(QLatin1String(w.name)), w.line));
        EXPECT_TRUE(line.match(section).hasMatch()) << w.name << ":\n" << section.toStdString();
    }
    EXPECT_FALSE(doc.contains(QStringLiteral("bbbbbbbb")));
    EXPECT_TRUE(section_of(doc, QStringLiteral("stale.pdf")).contains(QStringLiteral("stale.pdf read by")));
    // The rest are read, by a fresh helper after each one that failed.
    std::set<QString> readers;
    for (const char* ok : {"ok-1.pdf", "ok-2.pdf", "ok-3.pdf"}) {
        EXPECT_TRUE(doc.contains(QRegularExpression(QStringLiteral("%1 read by \\d+; open: 0 1 2 3$")
                                                        .arg(QRegularExpression::escape(QLatin1String(ok))),
                                                    QRegularExpression::MultilineOption)))
            << "a helper has its pipes, stderr and lifeline, nothing else of ours\n"
            << section_of(doc, QLatin1String(ok)).toStdString();
        const QString by = reader_of(doc, ok);
        ASSERT_FALSE(by.isEmpty()) << ok << "\n" << doc.toStdString();
        readers.insert(by);
    }
    EXPECT_EQ(readers.size(), 3u) << "each ok part came after a failure, so each had a helper of its own";
    // One helper to start with, and one after each failure but the last.
    EXPECT_EQ(attach::helpers_started() - started, want.size() + 1);
    // Every attachment is still saved, whole.
    ASSERT_EQ(m.attachments.size(), parts.size());
    EXPECT_EQ(m.attachments[10].filename, QStringLiteral("exit.pdf"));
    EXPECT_EQ(m.attachments[10].data.size(), (1 << 20) + 9);
    EXPECT_TRUE(no_child_left());
    EXPECT_EQ(open_fds(), fds_before) << "every pipe closed";
}

// A helper that stops in the middle of a file leaves the pages it sent; the
// page it was on is not shown, those after it are named.
TEST(ReaderHelper, PagesBeforeAHelperStoppedAreKept) {
    FakeHelper fake;
    const QString doc = parse_eml_bytes(message({pdf("partial.pdf")}), "t.eml").markdown;
    EXPECT_TRUE(doc.endsWith(QStringLiteral(
        "## Attachment: `partial.pdf`\n\n*application/pdf, 9 bytes, 3 pages*\n\n*Page 1*\n\npartial.pdf page one\n\n"
        "*Page 2 is not shown: its text could not be checked for hidden words.*\n\n"
        "*Pages 3 to 3 of `partial.pdf` not read: the reader took longer than 1 s.*")))
        << doc.toStdString();
    EXPECT_TRUE(no_child_left());
}

TEST(ReaderHelper, OneHelperAndOneDeadlinePerMessageAndNoneWithoutPdf) {
    FakeHelper fake;
    const QByteArray inner =
        "From: c@example.com\nSubject: Inner\nContent-Type: multipart/mixed; boundary=YY\n\n"
        "--YY\nContent-Type: text/plain\n\nInner body\n--YY\nContent-Type: application/pdf\n"
        "Content-Disposition: attachment; filename=inner.pdf\n\n%PDF-1.4\n--YY--\n";
    // Files without text count for nothing: fifty of them before the PDFs
    // once made each PDF start a helper with a deadline of its own.
    std::vector<Part> parts;
    parts.reserve(53);
    for (int i = 0; i < 50; ++i)
        parts.push_back({"text/plain", "blank-" + QByteArray::number(i) + ".txt", " \n"});
    parts.push_back(pdf("a.pdf"));
    parts.push_back({"text/csv", "t.csv", "x,y\n"});
    parts.push_back(pdf("b.pdf"));
    const attach::HelperCounters before = attach::helper_counters();
    const QString doc = parse_eml_bytes(message(parts, inner), "t.eml").markdown;
    const attach::HelperCounters after = attach::helper_counters();
    EXPECT_EQ(after.helpers_started, before.helpers_started + 1);
    EXPECT_EQ(after.sessions, before.sessions + 1);
    const QString a = reader_of(doc, "a.pdf");
    EXPECT_FALSE(a.isEmpty()) << doc.toStdString();
    EXPECT_EQ(reader_of(doc, "b.pdf"), a);
    EXPECT_EQ(reader_of(doc, "inner.pdf"), a);
    EXPECT_TRUE(doc.contains(QStringLiteral("### Attachment: `inner.pdf`")))
        << "in its enclosure, read by the same helper";

    parse_eml_bytes(
        message({{"text/csv", "t.csv", "x,y\n"}, {"application/pdf", "fake.pdf", "no PDF at all"}}), "t.eml");
    EXPECT_EQ(attach::helpers_started(), after.helpers_started) << "no helper for a message without a PDF";
    EXPECT_EQ(attach::helper_counters().sessions, after.sessions);
    EXPECT_TRUE(no_child_left());
}

// A file's share of the time is never more than what the message has left,
// and once that is spent no helper is asked again.
TEST(ReaderHelper, TheMessageDeadlineCutsAFileShort) {
    FakeHelper fake;
    attach::ReaderLimits limits = attach::reader_limits();
    limits.ms_per_file = 5000;  // five times the message's time left
    attach::set_reader_limits(limits);
    attach::ReadBudget budget;
    budget.deadline = attach::ReadBudget::Clock::now() + std::chrono::milliseconds(1000);
    const attach::HelperCounters before = attach::helper_counters();
    const AttachedPart ms = attached("ms.pdf"), hang = attached("hang.pdf"), next = attached("ok.pdf");
    const auto texts = attach::read_in_helper({&ms, &hang, &next}, 1000, budget);
    ASSERT_EQ(texts.size(), 3u);
    // The time the helper was given for the first file.
    ASSERT_TRUE(texts[0]);
    const int given = texts[0]->markdown.mid(3).toInt();
    EXPECT_TRUE(texts[0]->markdown.startsWith(QStringLiteral("ms=")) && given > 0 && given <= 1000)
        << texts[0]->markdown.toStdString();
    for (const std::size_t i : {1u, 2u}) {
        ASSERT_TRUE(texts[i]);
        EXPECT_EQ(
            texts[i]->markdown,
            QStringLiteral(
                "*This attachment could not be read: the time for this message's attachments was spent.*"));
    }
    const attach::HelperCounters after = attach::helper_counters();
    EXPECT_EQ(after.files_timed_out, before.files_timed_out + 1);
    EXPECT_EQ(after.helpers_started, before.helpers_started + 1) << "none started once the time was spent";
    EXPECT_TRUE(no_child_left());
}

// What a helper may answer follows the characters wanted: the same answer is
// refused for a small document and taken for a large one.
TEST(ReaderHelper, TheReplyCapFollowsTheCharactersWanted) {
    FakeHelper fake;
    const AttachedPart big = attached("big.pdf");
    attach::ReadBudget small_budget, large_budget;
    const auto small = attach::read_in_helper({&big}, 100'000, small_budget);
    ASSERT_TRUE(small[0]);
    EXPECT_TRUE(small[0]->markdown.contains(QStringLiteral("the reader's answer was larger than")));
    const auto large = attach::read_in_helper({&big}, 400'000, large_budget);
    ASSERT_TRUE(large[0]);
    EXPECT_TRUE(large[0]->markdown.startsWith(QStringLiteral("bbbbbbbb")))
        << large[0]->markdown.left(200).toStdString();
    EXPECT_LT(attach::reply_cap(100'000, 1000), 1'000'000);
    EXPECT_GT(attach::reply_cap(400'000, 1000), 1'000'000);
}

TEST(ReaderHelper, AMissingHelperSaysSo) {
    FakeHelper missing(QStringLiteral("/nonexistent/papyra-read"));
    const QString doc =
        parse_eml_bytes(message({pdf("a.pdf"), {"text/csv", "t.csv", "x,y\n"}}), "t.eml").markdown;
    EXPECT_TRUE(
        section_of(doc, QStringLiteral("a.pdf"))
            .contains(QStringLiteral("*This attachment could not be read: the reader program could not be "
                                     "started (No such file or directory).*")))
        << doc.toStdString();
    EXPECT_TRUE(doc.contains(QStringLiteral("| x | y |")));
}

// The real helper on a PDF of three pages: pages past the cap are named, not read.
TEST(ReaderHelper, PagesPastTheCapAreNamed) {
    attach::ReaderLimits limits;
    limits.max_pages = 2;
    attach::set_reader_limits(limits);
    const QByteArray contract = read_bytes(QStringLiteral(PAPYRA_FIXTURES "/pdf/contract.pdf"));
    const QString doc =
        parse_eml_bytes(message({{"application/octet-stream", "c.pdf", contract}}), "t.eml").markdown;
    attach::set_reader_limits(attach::ReaderLimits());
    const QString section = section_of(doc, QStringLiteral("c.pdf"));
    EXPECT_TRUE(section.startsWith(
        QStringLiteral("## Attachment: `c.pdf`\n\n*application/octet-stream, 1.3 KB, 3 pages*\n\n"
                       "*Page 1*\n\nContract of sale\n")))
        << section.toStdString();
    EXPECT_TRUE(section.contains(QStringLiteral("*Page 2*\n\nTerms")));
    EXPECT_TRUE(section.endsWith(QStringLiteral("Signed: Ann\n\n*Pages 3 to 3 of `c.pdf` not read.*")))
        << section.toStdString();
    EXPECT_FALSE(section.contains(QStringLiteral("Annex")));
    EXPECT_TRUE(no_child_left());
}

TEST(ReaderHelper, AWorkerStartsItsNextHelperWhileItsMessageIsRead) {
    FakeHelper fake;
    const QByteArray first = message({pdf("one.pdf")});
    const QByteArray second = message({pdf("two.pdf")});
    QString doc1, doc2;
    std::uint64_t after_first = 0, after_second = 0;
    const std::uint64_t before = attach::helpers_started();
    std::thread worker([&] {
        const attach::HelperPrestart prestart;
        doc1 = parse_eml_bytes(first, QStringLiteral("1.eml")).markdown;
        after_first = attach::helpers_started();
        doc2 = parse_eml_bytes(second, QStringLiteral("2.eml")).markdown;
        after_second = attach::helpers_started();
    });
    worker.join();
    // The first message started its own and the next one's; the second took
    // that one and started one for a third.
    EXPECT_EQ(after_first - before, 2u);
    EXPECT_EQ(after_second - before, 3u);
    // Still one helper per message: each read by a process of its own.
    const QRegularExpression pid(QStringLiteral("read by (\\d+)"));
    const QString pid1 = pid.match(doc1).captured(1), pid2 = pid.match(doc2).captured(1);
    ASSERT_FALSE(pid1.isEmpty()) << doc1.toStdString();
    ASSERT_FALSE(pid2.isEmpty()) << doc2.toStdString();
    EXPECT_NE(pid1, pid2);
    // The spare goes with the thread's end: nothing is left running.
    EXPECT_TRUE(no_child_left());
}
