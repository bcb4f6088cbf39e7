// Conversion throughput over the real-world corpus, beside GMime alone parsing
// and decoding the same messages (the ceiling), and peak memory for one large
// generated message. Prints figures; never fails.
//
//   bench_convert [corpus-dir] [passes]     throughput (default: ../shared/corpus, 3 passes)
//   bench_convert --big [MB]                peak RSS converting one generated message
//   bench_convert --dump OUT [corpus-dir]   every corpus document (parse_eml) written under OUT,
//                                           to compare the documents of two builds with diff -r
#include "convert/intake.h"
#include "convert/message.h"
#include "base/files.h"
#include "settings/settings.h"

#include <QDirIterator>
#include <QTemporaryDir>
#include <gmime/gmime.h>

#include <chrono>
#include <cstdio>
#include <cstring>
#include <sys/resource.h>

namespace {

using Clock = std::chrono::steady_clock;

double seconds_since(Clock::time_point t0) {
    return std::chrono::duration<double>(Clock::now() - t0).count();
}

long peak_rss_kb() {
    rusage ru{};
    getrusage(RUSAGE_SELF, &ru);
    return ru.ru_maxrss;
}

// What GMime does by itself: parse, then decode every leaf part.
void gmime_only(const QByteArray& bytes) {
    GMimeStream* stream = g_mime_stream_mem_new_with_buffer(bytes.constData(), size_t(bytes.size()));
    GMimeParser* parser = g_mime_parser_new_with_stream(stream);
    GMimeMessage* msg = g_mime_parser_construct_message(parser, nullptr);
    if (msg) {
        GMimePartIter* it = g_mime_part_iter_new(GMIME_OBJECT(msg));
        do {
            GMimeObject* part = g_mime_part_iter_get_current(it);
            if (part && GMIME_IS_PART(part) && g_mime_part_get_content(GMIME_PART(part))) {
                GMimeStream* sink = g_mime_stream_null_new();
                g_mime_data_wrapper_write_to_stream(g_mime_part_get_content(GMIME_PART(part)), sink);
                g_object_unref(sink);
            }
        } while (g_mime_part_iter_next(it));
        g_mime_part_iter_free(it);
        g_object_unref(msg);
    }
    g_object_unref(parser);
    g_object_unref(stream);
}

void use_temp_layout(const QTemporaryDir& tmp) {
    papyra::Config cfg;
    cfg.inbox = tmp.path() + "/inbox";
    cfg.outbox = tmp.path() + "/inbox/outbox";
    papyra::apply_config(cfg, tmp.path());
}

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
            try { papyra::parse_eml(f); } catch (const std::exception&) {}
        }
    report("parse_eml", seconds_since(t0));

    double total = 0;
    for (int p = 0; p < passes; ++p) {
        QTemporaryDir tmp;  // a fresh outbox per pass, outside the timing
        use_temp_layout(tmp);
        t0 = Clock::now();
        for (const QString& f : files) {
            try { papyra::process_eml(f); } catch (const std::exception&) {}
        }
        total += seconds_since(t0);
    }
    const double end_to_end = report("process_eml (end to end)", total);
    std::printf("end to end / GMime alone: %.2f\n", end_to_end / ceiling);
    return 0;
}

int big(int megabytes) {
    QTemporaryDir tmp;
    use_temp_layout(tmp);
    const QString path = tmp.path() + "/big.eml";
    {
        QFile f(path);
        f.open(QIODevice::WriteOnly);
        f.write("From: a@b.c\r\nSubject: big\r\nContent-Type: multipart/mixed; boundary=b\r\n\r\n"
                "--b\r\nContent-Type: text/plain\r\n\r\nSee attached.\r\n--b\r\n"
                "Content-Type: application/octet-stream\r\nContent-Transfer-Encoding: base64\r\n"
                "Content-Disposition: attachment; filename=big.bin\r\n\r\n");
        QByteArray chunk(57, '\0');
        for (int i = 0; i < 57; ++i) chunk[i] = char(i * 37 + 11);
        const QByteArray line = chunk.toBase64() + "\r\n";
        while (f.size() < qint64(megabytes) * 1000 * 1000) f.write(line);
        f.write("--b--\r\n");
    }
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
    if (argc > 1 && std::strcmp(argv[1], "--big") == 0)
        return big(argc > 2 ? std::atoi(argv[2]) : 50);
    if (argc > 2 && std::strcmp(argv[1], "--dump") == 0)
        return dump(QString::fromLocal8Bit(argv[2]),
                    argc > 3 ? QString::fromLocal8Bit(argv[3]) : QStringLiteral(PAPYRA_CORPUS));
    return throughput(argc > 1 ? QString::fromLocal8Bit(argv[1]) : QStringLiteral(PAPYRA_CORPUS),
                      argc > 2 ? std::atoi(argv[2]) : 3);
}
