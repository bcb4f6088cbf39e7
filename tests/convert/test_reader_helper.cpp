// PDF attachments read by the helper program, in whole documents: each way a
// helper can fail (hang, crash, runaway memory, nonsense, too much, leaving
// early, missing) costs that attachment one line and nothing more; one helper
// serves a whole message and none is started for a message without a PDF;
// no child is left behind. The failures come from a stand-in helper that
// misbehaves by the attachment's name; the real one reads the fixtures.
#include "attach/protocol.h"
#include "attach/runner.h"
#include "base/files.h"
#include "convert/message.h"

#include <QDir>
#include <QRegularExpression>

#include <gtest/gtest.h>

#include <cerrno>
#include <set>
#include <sys/wait.h>
#include <thread>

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

// The section of attachment `name`: from its heading to the next heading of
// its level or the end.
QString section_of(const QString& doc, const QString& name) {
    const QString head = QStringLiteral("## Attachment: ") + name + u'\n';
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
        limits.ms_per_file = 1500;
        limits.memory_mb = 512;
        limits.reply_bytes = 1 << 20;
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

}  // namespace

TEST(ReaderHelper, EachFailureCostsItsAttachmentOneLineAndNothingMore) {
    FakeHelper fake;
    const int fds_before = open_fds();
    std::vector<Part> parts{pdf("ok-1.pdf"), pdf("hang.pdf"), pdf("crash.pdf"), pdf("ok-2.pdf"),
                            pdf("garbage.pdf"), pdf("flood.pdf"),
                            // More than a pipe holds, unread: writing it must not raise SIGPIPE here.
                            pdf("exit.pdf", QByteArray(1 << 20, 'x')), pdf("ok-3.pdf")};
    struct Want {
        const char* name;
        const char* line;  // a pattern for the one line after the description
    };
    std::vector<Want> want{
        {"hang.pdf", "the reader took longer than 1500 ms"},
        {"crash.pdf", "the reader crashed \\(signal 6, [^)]+\\)"},
        {"garbage.pdf", "the reader's answer was malformed"},
        {"flood.pdf", "the reader's answer was larger than 1\\.0 MB"},
        {"exit.pdf", "the reader ended without an answer \\(exit status 3\\)"},
    };
    // Sanitizer builds run without a memory limit, so there is none to reach.
    if (!attach::wire::kSanitizerBuild) {
        parts.insert(parts.end() - 1, pdf("memory.pdf"));
        want.push_back({"memory.pdf", "the reader needed more than its 512 MB of memory"});
    }
    const ParsedMessage m = parse_eml_bytes(message(parts), "t.eml");
    const QString& doc = m.markdown;
    EXPECT_TRUE(doc.contains(QStringLiteral("---\n\nHello.\n\n## Attachment: ok-1.pdf")))
        << doc.toStdString();
    for (const auto& w : want) {
        const QString section = section_of(doc, QLatin1String(w.name));
        const QRegularExpression line(
            QStringLiteral("^## Attachment: %1\n\n\\*application/pdf, [0-9.]+ (bytes|KB|MB)\\*\n\n"
                           "\\*This attachment could not be read: %2\\.\\*\n*$")
                .arg(QRegularExpression::escape(QLatin1String(w.name)), QLatin1String(w.line)));
        EXPECT_TRUE(line.match(section).hasMatch()) << w.name << ":\n" << section.toStdString();
    }
    // The rest are read, by a fresh helper after each one that failed.
    std::set<QString> readers;
    for (const char* ok : {"ok-1.pdf", "ok-2.pdf", "ok-3.pdf"}) {
        EXPECT_TRUE(doc.contains(QRegularExpression(QStringLiteral("%1 read by \\d+; open: 0 1 2$")
                                                        .arg(QRegularExpression::escape(QLatin1String(ok))),
                                                    QRegularExpression::MultilineOption)))
            << "a helper has its pipes and stderr, nothing else of ours";
        const QRegularExpressionMatch by =
            QRegularExpression(
                QStringLiteral("%1 read by (\\d+)").arg(QRegularExpression::escape(QLatin1String(ok))))
                .match(doc);
        ASSERT_TRUE(by.hasMatch()) << ok << "\n" << doc.toStdString();
        readers.insert(by.captured(1));
    }
    EXPECT_EQ(readers.size(), 3u) << "each ok part came after a failure, so each had a helper of its own";
    // Every attachment is still saved, whole.
    ASSERT_EQ(m.attachments.size(), parts.size());
    EXPECT_EQ(m.attachments[6].filename, QStringLiteral("exit.pdf"));
    EXPECT_EQ(m.attachments[6].data.size(), (1 << 20) + 9);
    EXPECT_TRUE(no_child_left());
    EXPECT_EQ(open_fds(), fds_before) << "every pipe closed";
}

TEST(ReaderHelper, OneHelperPerMessageAndNoneForAMessageWithoutPdf) {
    FakeHelper fake;
    const QByteArray inner =
        "From: c@example.com\nSubject: Inner\nContent-Type: multipart/mixed; boundary=YY\n\n"
        "--YY\nContent-Type: text/plain\n\nInner body\n--YY\nContent-Type: application/pdf\n"
        "Content-Disposition: attachment; filename=inner.pdf\n\n%PDF-1.4\n--YY--\n";
    const std::uint64_t before = attach::helpers_started();
    const QString doc = parse_eml_bytes(
                            message({pdf("a.pdf"), {"text/csv", "t.csv", "x,y\n"}, pdf("b.pdf")}, inner),
                            "t.eml")
                            .markdown;
    EXPECT_EQ(attach::helpers_started(), before + 1);
    const QRegularExpression by(QStringLiteral("(a|b|inner)\\.pdf read by (\\d+)"));
    std::set<QString> names, pids;
    for (auto it = by.globalMatch(doc); it.hasNext();) {
        const QRegularExpressionMatch match = it.next();
        names.insert(match.captured(1));
        pids.insert(match.captured(2));
    }
    EXPECT_EQ(names.size(), 3u) << doc.toStdString();
    EXPECT_EQ(pids.size(), 1u);
    EXPECT_TRUE(doc.contains(QStringLiteral("### Attachment: inner.pdf")))
        << "in its enclosure, read in the same run";

    parse_eml_bytes(
        message({{"text/csv", "t.csv", "x,y\n"}, {"application/pdf", "fake.pdf", "no PDF at all"}}), "t.eml");
    EXPECT_EQ(attach::helpers_started(), before + 1) << "no helper for a message without a PDF";
    EXPECT_TRUE(no_child_left());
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
        QStringLiteral("## Attachment: c.pdf\n\n*application/octet-stream, 1.3 KB, 3 pages*\n\n"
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
