// Attached documents read end to end: a message carrying the shared test.pdf,
// test.docx and test.pptx converted and filed, time per conversion (the PDF
// by the helper program, one per message); a plain message, whose single
// conversion must cost what it did before documents were read (no helper is
// started for it), beside the same with reading turned off; and the cost of
// checking each PDF page for words nobody sees (rendered and compared, in the
// helper) over the shared test.pdf and the PDFs of the corpus messages:
// median, 95th percentile and the worst page. Prints figures; never fails.
//
//   bench_attachments [runs]     (default 10; skips without ../shared/attachments)
#include "attach/runner.h"
#include "base/files.h"
#include "convert/intake.h"
#include "convert/message.h"
#include "settings/settings.h"

#include <QDirIterator>
#include <QFile>
#include <QFileInfo>
#include <QTemporaryDir>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <vector>

namespace {

using Clock = std::chrono::steady_clock;

double seconds_since(Clock::time_point t0) {
    return std::chrono::duration<double>(Clock::now() - t0).count();
}

// Every folder of the settings inside tmp.
void use_temp_layout(const QTemporaryDir& tmp) {
    papyra::Config cfg;
    cfg.inbox = tmp.path() + "/inbox";
    cfg.outbox = tmp.path() + "/inbox/outbox";
    papyra::apply_config(cfg, tmp.path());
}

QByteArray with_parts(const std::vector<std::pair<QByteArray, QByteArray>>& parts, const QString& dir) {
    QByteArray m =
        "From: ann@example.com\r\nTo: bob@example.com\r\nSubject: Papers\r\nDate: Mon, 8 Jan 2024 10:00:00 "
        "+0000\r\nContent-Type: multipart/mixed; boundary=b\r\n\r\n--b\r\nContent-Type: text/plain\r\n\r\n"
        "The papers for Monday.\r\n";
    for (const auto& [name, type] : parts) {
        const QByteArray data = papyra::read_bytes(dir + u'/' + QString::fromUtf8(name));
        m += "--b\r\nContent-Type: " + type + "\r\nContent-Transfer-Encoding: base64\r\n" +
             "Content-Disposition: attachment; filename=\"" + name + "\"\r\n\r\n";
        const QByteArray b64 = data.toBase64();
        for (qsizetype i = 0; i < b64.size(); i += 76) m += b64.mid(i, 76) + "\r\n";
    }
    return m + "--b--\r\n";
}

// Seconds for each of `runs` conversions of the message, each from a fresh copy in the inbox.
std::vector<double> convert_runs(const QByteArray& eml, int runs) {
    std::vector<double> times;
    for (int r = 0; r < runs; ++r) {
        QTemporaryDir tmp;
        use_temp_layout(tmp);
        QDir().mkpath(tmp.path() + "/inbox");
        const QString path = tmp.path() + "/inbox/m.eml";
        QFile f(path);
        f.open(QIODevice::WriteOnly);
        f.write(eml);
        f.close();
        const auto t0 = Clock::now();
        papyra::process_eml(path);
        times.push_back(seconds_since(t0));
    }
    return times;
}

void print(const char* what, std::vector<double> t) {
    const double first = t.front();
    std::sort(t.begin(), t.end());
    std::printf("%-44s first %7.1f ms  median %7.1f ms  min %7.1f ms  (%zu runs)\n", what, first * 1e3,
                t[t.size() / 2] * 1e3, t.front() * 1e3, t.size());
}

// The PDFs beside the project: the shared test.pdf and those the corpus
// messages carry (taken as saved, with reading off).
std::vector<std::pair<QString, QByteArray>> shared_pdfs(const QString& attachments) {
    std::vector<std::pair<QString, QByteArray>> pdfs;
    if (QFileInfo::exists(attachments + "/test.pdf"))
        pdfs.emplace_back(QStringLiteral("attachments/test.pdf"),
                          papyra::read_bytes(attachments + "/test.pdf"));
    QTemporaryDir tmp;
    papyra::Config c;
    c.read_attachments = false;
    papyra::apply_config(c, tmp.path());
    const QString corpus = QStringLiteral(PAPYRA_CORPUS "/eml");
    for (QDirIterator it(corpus, {QStringLiteral("*.eml")}, QDir::Files, QDirIterator::Subdirectories);
         it.hasNext();) {
        const QString path = it.next();
        const QByteArray raw = papyra::read_bytes(path);
        if (!raw.contains("JVBERi0") && !raw.contains("%PDF-")) continue;
        for (const papyra::Attachment& a : papyra::parse_eml_bytes(raw, path).attachments)
            if (a.data.left(1024).contains("%PDF-"))
                pdfs.emplace_back(path.mid(corpus.size() + 1) + u':' + a.filename, a.data);
    }
    papyra::apply_config(papyra::Config(), tmp.path());
    return pdfs;
}

// Each rendered page's time, over `passes` readings of every file.
void page_costs(const std::vector<std::pair<QString, QByteArray>>& pdfs, int passes) {
    struct Sample {
        double ms;
        const QString* file;
        std::uint64_t page;
    };
    std::vector<Sample> samples;
    std::vector<papyra::attach::PageCost> costs;
    papyra::attach::log_page_costs(&costs);
    for (int p = 0; p < passes; ++p)
        for (const auto& [name, data] : pdfs) {
            costs.clear();
            const papyra::AttachedPart part{
                QStringLiteral("x.pdf"), QStringLiteral("application/pdf"), {}, data};
            papyra::attach::ReadBudget budget;
            papyra::attach::read_in_helper({&part}, 1'000'000, budget);
            for (const auto& c : costs) samples.push_back({double(c.micros) / 1e3, &name, c.page});
        }
    papyra::attach::log_page_costs(nullptr);
    if (samples.empty()) {
        std::printf("no PDF page with text to check\n");
        return;
    }
    std::sort(samples.begin(), samples.end(), [](const Sample& a, const Sample& b) { return a.ms < b.ms; });
    const Sample& worst = samples.back();
    std::printf("%-44s median %7.1f ms  p95 %7.1f ms  (%zu pages of %zu files, %d passes)\n",
                "PDF page checked for hidden words", samples[samples.size() / 2].ms,
                samples[std::min(samples.size() - 1, samples.size() * 95 / 100)].ms,
                samples.size() / size_t(passes), pdfs.size(), passes);
    std::printf("  worst page: %.1f ms, page %llu of %s\n", worst.ms,
                static_cast<unsigned long long>(worst.page) + 1, qPrintable(*worst.file));
}

}  // namespace

int main(int argc, char** argv) {
    const int runs = std::max(1, argc > 1 ? std::atoi(argv[1]) : 10);
    const QString dir = QStringLiteral(PAPYRA_CORPUS "/../attachments");
    const QString helper = papyra::attach::reader_program();
    std::printf("helper: %s\n", helper.isEmpty() ? "(none found)" : qPrintable(helper));

    const QByteArray plain =
        "From: ann@example.com\r\nTo: bob@example.com\r\nSubject: Lunch\r\nDate: Mon, 8 Jan 2024 10:00:00 "
        "+0000\r\n\r\nShall we meet at noon?\r\n\r\nAnn\r\n";
    // Reading off first: the process's first conversion (settings, folders) is
    // counted there, so that the first with reading on is a single drop as the
    // strip sees it.
    {
        std::vector<double> t;
        for (int r = 0; r < runs; ++r) {
            QTemporaryDir each;
            papyra::Config c;
            c.read_attachments = false;
            c.inbox = each.path() + "/inbox";
            c.outbox = each.path() + "/inbox/outbox";
            papyra::apply_config(c, each.path());
            QDir().mkpath(c.inbox);
            QFile f(c.inbox + "/m.eml");
            f.open(QIODevice::WriteOnly);
            f.write(plain);
            f.close();
            const auto t0 = Clock::now();
            papyra::process_eml(c.inbox + "/m.eml");
            t.push_back(seconds_since(t0));
        }
        print("plain message, reading off", t);
    }
    std::uint64_t started = papyra::attach::helpers_started();
    print("plain message, reading on", convert_runs(plain, runs));
    std::printf("  helpers started for it: %llu\n",
                static_cast<unsigned long long>(papyra::attach::helpers_started() - started));

    if (!QFileInfo::exists(dir + "/test.pdf")) {
        std::printf("no shared attachments at %s: documents not measured\n", qPrintable(dir));
        return 0;
    }
    const QByteArray docs = with_parts(
        {{"test.pdf", "application/pdf"},
         {"test.docx", "application/vnd.openxmlformats-officedocument.wordprocessingml.document"},
         {"test.pptx", "application/vnd.openxmlformats-officedocument.presentationml.presentation"}},
        dir);
    started = papyra::attach::helpers_started();
    print("test.pdf + test.docx + test.pptx", convert_runs(docs, runs));
    std::printf("  helpers started: %llu for %d messages\n",
                static_cast<unsigned long long>(papyra::attach::helpers_started() - started), runs);
    print("test.pdf alone", convert_runs(with_parts({{"test.pdf", "application/pdf"}}, dir), runs));
    page_costs(shared_pdfs(dir), std::min(runs, 5));
    return 0;
}
