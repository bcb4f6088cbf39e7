// Conversion throughput over the real-world corpus, beside GMime alone parsing
// and decoding the same messages (the ceiling), and peak memory for one large
// generated message. Prints figures; never fails.
//
//   bench_convert [corpus-dir] [passes]     throughput (default: ../shared/corpus, 3 passes)
//   bench_convert --big [MB]                peak RSS converting one generated message
//   bench_convert --same-names [N]          one message with N attachments all named f.bin
//   bench_convert --dump OUT [corpus-dir]   every corpus document (parse_eml) written under OUT,
//                                           to compare the documents of two builds with diff -r
#include "convert/engine.h"
#include "convert/intake.h"
#include "convert/message.h"
#include "base/files.h"
#include "settings/settings.h"
#include "bench_support.h"

#include <QDirIterator>
#include <QTemporaryDir>
#include <cstdio>
#include <cstring>
#include <functional>

namespace {

using namespace papyra::bench;

int throughput(const QString& corpus, int passes) {
    QStringList files;
    QDirIterator it(corpus + "/eml", {"*.eml"}, QDir::Files, QDirIterator::Subdirectories);
    while (it.hasNext()) files << it.next();
    if (files.isEmpty()) {
        std::printf("no corpus at %s: nothing measured\n", qPrintable(corpus));
        return 0;
    }
    files.sort();
    double mb = 0;
    for (const QString& f : files) mb += QFileInfo(f).size() / 1e6;
    g_mime_init();
    auto report = [&](const char* what, double secs) {
        const double n = double(files.size()) * passes;
        std::printf("%-28s %8.0f messages/s %8.1f MB/s\n", what, n / secs, mb * passes / secs);
        return n / secs;
    };
    std::printf("%d messages, %.1f MB, %d passes\n", int(files.size()), mb, passes);

    // Every stage reads its messages from disk, as the intake does.
    auto t0 = Clock::now();
    for (int p = 0; p < passes; ++p)
        for (const QString& f : files) gmime_only(papyra::read_bytes(f));
    const double ceiling = report("GMime parse+decode alone", seconds_since(t0));

    t0 = Clock::now();
    for (int p = 0; p < passes; ++p)
        for (const QString& f : files) {
            try {
                papyra::parse_eml(f);
            } catch (const std::exception&) {}
        }
    report("parse_eml", seconds_since(t0));

    double total = 0;
    for (int p = 0; p < passes; ++p) {
        QTemporaryDir tmp;  // a fresh outbox per pass, outside the timing
        use_temp_layout(tmp);
        t0 = Clock::now();
        for (const QString& f : files) {
            try {
                papyra::process_eml(f);
            } catch (const std::exception&) {}
        }
        total += seconds_since(t0);
    }
    const double end_to_end = report("process_eml (end to end)", total);
    std::printf("end to end / GMime alone: %.2f\n", end_to_end / ceiling);

    // The same on the engine: one worker (its next PDF helper started while
    // a message is read), then as many as the strip and import use.
    for (const int workers : {1, papyra::default_workers()}) {
        total = 0;
        for (int p = 0; p < passes; ++p) {
            QTemporaryDir tmp;
            use_temp_layout(tmp);
            t0 = Clock::now();
            {
                papyra::ConversionEngine engine(papyra::EngineLimits{workers, std::int64_t(256) << 20});
                for (const QString& f : files) {
                    papyra::EngineTask task;
                    task.bytes = QFileInfo(f).size();
                    task.run = [f](bool) {
                        try {
                            papyra::process_eml(f);
                        } catch (const std::exception&) {}
                    };
                    engine.submit(std::move(task));
                }
                engine.wait_idle();
            }
            total += seconds_since(t0);
        }
        const QByteArray what = "process_eml, " + QByteArray::number(workers) + " worker(s)";
        const double rate = report(what.constData(), total);
        std::printf("%s / GMime alone: %.2f\n", what.constData(), rate / ceiling);
    }
    return 0;
}

// A generated multipart message: a short text part, then what parts writes
// (each part starting with its boundary line), then the closing boundary.
void write_message(const QString& path, const char* subject, const std::function<void(QFile&)>& parts) {
    QFile f(path);
    f.open(QIODevice::WriteOnly);
    f.write("From: a@b.c\r\nSubject: " + QByteArray(subject) +
            "\r\nContent-Type: multipart/mixed; boundary=b\r\n\r\n"
            "--b\r\nContent-Type: text/plain\r\n\r\nSee attached.\r\n");
    parts(f);
    f.write("--b--\r\n");
}

int big(int megabytes) {
    QTemporaryDir tmp;
    use_temp_layout(tmp);
    const QString path = tmp.path() + "/big.eml";
    write_message(path, "big", [&](QFile& f) {
        f.write(
            "--b\r\nContent-Type: application/octet-stream\r\nContent-Transfer-Encoding: base64\r\n"
            "Content-Disposition: attachment; filename=big.bin\r\n\r\n");
        QByteArray chunk(57, '\0');
        for (int i = 0; i < 57; ++i) chunk[i] = char(i * 37 + 11);
        const QByteArray line = chunk.toBase64() + "\r\n";
        while (f.size() < qint64(megabytes) * 1000 * 1000) f.write(line);
    });
    const double size_mb = QFileInfo(path).size() / 1e6;
    const long before = peak_rss_kb();
    const auto t0 = Clock::now();
    papyra::process_eml(path);
    const double secs = seconds_since(t0);
    const long after = peak_rss_kb();
    std::printf("message %.1f MB converted in %.2f s; peak RSS %.1f MB (%.1f MB before), %.2fx the message\n",
                size_mb, secs, after / 1e3, before / 1e3, after / 1e3 / size_mb);
    return 0;
}

// Choosing a free name must cost the same for the last attachment of a name
// as for the first: the time per attachment should not grow with N.
int same_names(int count) {
    QTemporaryDir tmp;
    use_temp_layout(tmp);
    const QString path = tmp.path() + "/many.eml";
    write_message(path, "many", [&](QFile& f) {
        for (int i = 0; i < count; ++i)
            f.write(
                "--b\r\nContent-Type: application/octet-stream\r\n"
                "Content-Disposition: attachment; filename=f.bin\r\n\r\nx\r\n");
    });
    const auto t0 = Clock::now();
    papyra::process_eml(path);
    const double secs = seconds_since(t0);
    std::printf("%d attachments named f.bin converted in %.2f s (%.1f us each)\n", count, secs,
                secs * 1e6 / count);
    return 0;
}

int dump(const QString& out, const QString& corpus) {
    const QDir eml(corpus + "/eml");
    QDirIterator it(eml.path(), {"*.eml"}, QDir::Files, QDirIterator::Subdirectories);
    int n = 0;
    while (it.hasNext()) {
        const QString f = it.next();
        const QString target = out + "/" + eml.relativeFilePath(f) + ".md";
        QDir().mkpath(QFileInfo(target).path());
        QByteArray text;
        try {
            text = papyra::parse_eml(f).markdown.toUtf8();
        } catch (const std::exception& e) {
            text = QByteArray("FAILED: ") + e.what();
        }
        QFile md(target);
        if (md.open(QIODevice::WriteOnly)) md.write(text);
        ++n;
    }
    std::printf("%d documents written under %s\n", n, qPrintable(out));
    return 0;
}

}  // namespace

int main(int argc, char** argv) {
    if (argc > 1 && std::strcmp(argv[1], "--big") == 0) return big(argc > 2 ? std::atoi(argv[2]) : 50);
    if (argc > 1 && std::strcmp(argv[1], "--same-names") == 0)
        return same_names(argc > 2 ? std::atoi(argv[2]) : 4000);
    if (argc > 2 && std::strcmp(argv[1], "--dump") == 0)
        return dump(QString::fromLocal8Bit(argv[2]),
                    argc > 3 ? QString::fromLocal8Bit(argv[3]) : QStringLiteral(PAPYRA_CORPUS));
    return throughput(argc > 1 ? QString::fromLocal8Bit(argv[1]) : QStringLiteral(PAPYRA_CORPUS),
                      argc > 2 ? std::atoi(argv[2]) : 3);
}
