// Messages built to be slow or large to read, each at N, 2N and 4N: the time
// to convert and the peak memory the conversion adds, as a growth table.
// Reading must stay linear (under 1 s per MB) and bounded (well under 10x the
// message). Each conversion runs in a child process, so that one case's peak
// is not another's; a case that runs past the time limit is cut and shown so.
// Prints figures; never fails.
//
//   bench_hostile [case...] [--scale K] [--limit S] [--program PATH]
//     cases: from subject street nested open-nested strays fields attachments
//            css-vars msg-streams
//     --scale K       multiplies every N by K (default 1)
//     --limit S       seconds before a child is stopped (default 60)
//     --program PATH  runs "PATH convert FILE" instead (another build, to
//                     compare with); the peak is the program's, less its
//                     peak on a one-line message
// GMime (in the support header) comes before any Qt header.
#include "bench_support.h"
#include "convert/message.h"

#include <QByteArray>
#include <QString>
#include <QStringList>

#include <csignal>
#include <fcntl.h>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <functional>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

namespace {

using namespace papyra::bench;

QByteArray repeated(const QByteArray& piece, int n) {
    QByteArray out;
    out.reserve(piece.size() * n);
    for (int i = 0; i < n; ++i) out += piece;
    return out;
}

// Encoded-word openers that never close until the very end.
QByteArray from_words(int n) { return "From: " + repeated("=??Q?x", n) + "?=\r\nSubject: s\r\n\r\nbody\r\n"; }
QByteArray subject_words(int n) {
    return "From: a@b.c\r\nSubject: " + repeated("=??Q?x", n) + "?=\r\n\r\nbody\r\n";
}

// Lines that start like a street address and never reach a street word.
QByteArray street_lines(int n) {
    return "From: a@b.c\r\nSubject: s\r\n\r\n" + repeated("1" + QByteArray(1600, ' ') + "x\r\n", n);
}

// Multiparts nested n deep, each closed after its child (or never closed).
QByteArray nested(int n, bool closed) {
    QByteArray out = "From: a@b.c\r\nSubject: s\r\nContent-Type: multipart/mixed; boundary=b0\r\n\r\n";
    for (int i = 0; i < n; ++i)
        out += "--b" + QByteArray::number(i) + "\r\nContent-Type: multipart/mixed; boundary=b" +
               QByteArray::number(i + 1) + "\r\n\r\n";
    out += "--b" + QByteArray::number(n) + "\r\nContent-Type: text/plain\r\n\r\ndeep text\r\n";
    if (closed)
        for (int i = n; i >= 0; --i) out += "--b" + QByteArray::number(i) + "--\r\n";
    return out;
}

// n inner multiparts, each opened and closed, then 2n delimiter lines of
// multiparts that are already closed.
QByteArray strays(int n) {
    QByteArray out = "From: a@b.c\r\nSubject: s\r\nContent-Type: multipart/mixed; boundary=top\r\n\r\n";
    for (int i = 0; i < n; ++i) {
        const QByteArray b = "in" + QByteArray::number(i);
        out += "--top\r\nContent-Type: multipart/alternative; boundary=" + b + "\r\n\r\n--" + b +
               "\r\nContent-Type: text/plain\r\n\r\nx\r\n--" + b + "--\r\n";
    }
    for (int i = 0; i < n; ++i) {
        const QByteArray b = "in" + QByteArray::number(i);
        out += "--" + b + "\r\n--" + b + "--\r\n";
    }
    return out + "--top--\r\n";
}

QByteArray fields(int n) {
    QByteArray out = "From: a@b.c\r\nSubject: s\r\n";
    out.reserve(n * 16);
    for (int i = 0; i < n; ++i) out += "X-F" + QByteArray::number(i) + ": v\r\n";
    return out + "\r\nbody\r\n";
}

QByteArray attachments(int n) {
    QByteArray out =
        "From: a@b.c\r\nSubject: s\r\nContent-Type: multipart/mixed; boundary=b\r\n\r\n"
        "--b\r\nContent-Type: text/plain\r\n\r\nSee attached.\r\n";
    for (int i = 0; i < n; ++i)
        out +=
            "--b\r\nContent-Type: application/octet-stream\r\n"
            "Content-Disposition: attachment; filename=f" +
            QByteArray::number(i) + ".bin\r\n\r\nx\r\n";
    return out + "--b--\r\n";
}

// An HTML mail of custom properties each ten times the one before it, used
// by n elements: every level resolved in full would be 10^8 characters.
QByteArray css_vars(int n) {
    QByteArray css = "--a:xxxxxxxxxx;";
    for (char c = 'b'; c <= 'h'; ++c)
        css += "--" + QByteArray(1, c) + ':' + repeated("var(--" + QByteArray(1, char(c - 1)) + ')', 10) +
               ';';
    QByteArray body;
    for (int i = 0; i < n; ++i)
        body += "<p style=\"color:var(--h);font-size:var(--h);display:var(--h)\">line " +
                QByteArray::number(i) + "</p>";
    return "From: a@b.c\r\nSubject: s\r\nContent-Type: text/html\r\n\r\n<html><head><style>*{" + css +
           "}</style></head><body>" + body + "</body></html>\r\n";
}

void put32(QByteArray& b, std::uint32_t v) {
    for (int i = 0; i < 4; ++i) b += char((v >> (8 * i)) & 0xFF);
}

// A .msg whose message storage holds n binary property streams that all
// share one chain of about 1 MB: each read alone is small, together they are
// n times the file (a compound file with its mini-stream cutoff at 0, so
// that every stream lies in regular sectors).
QByteArray msg_streams(int n) {
    constexpr std::uint32_t kEnd = 0xFFFFFFFE, kFatSect = 0xFFFFFFFD, kFree = 0xFFFFFFFF;
    const std::uint32_t chain = 2048, entries = std::uint32_t(n) + 2, dir = (entries + 3) / 4;
    std::uint32_t fats = 1;
    while ((fats + dir + chain + 127) / 128 > fats) ++fats;
    const std::uint32_t dir_start = fats, chain_start = fats + dir;
    QByteArray header = QByteArray::fromHex("D0CF11E0A1B11AE1") + QByteArray(16, '\0');
    header += QByteArray::fromHex("3E000300FEFF09000600") + QByteArray(6, '\0');
    for (std::uint32_t v : {0u, fats, dir_start, 0u, 0u, kEnd, 0u, kEnd, 0u}) put32(header, v);
    for (std::uint32_t i = 0; i < 109; ++i) put32(header, i < fats ? i : kFree);
    QByteArray fat;
    for (std::uint32_t i = 0; i < fats; ++i) put32(fat, kFatSect);
    for (std::uint32_t i = 0; i < dir; ++i) put32(fat, i + 1 < dir ? dir_start + i + 1 : kEnd);
    for (std::uint32_t i = 0; i < chain; ++i) put32(fat, i + 1 < chain ? chain_start + i + 1 : kEnd);
    while (fat.size() < qsizetype(fats) * 512) put32(fat, kFree);
    QByteArray d;
    auto entry = [&](const QString& name, char type, std::uint32_t child, std::uint32_t right,
                     std::uint32_t start, std::uint32_t size) {
        QByteArray e(128, '\0');
        for (qsizetype i = 0; i < name.size(); ++i) {
            e[2 * i] = char(name.at(i).unicode() & 0xFF);
            e[2 * i + 1] = char(name.at(i).unicode() >> 8);
        }
        e[0x40] = char((name.size() + 1) * 2);
        e[0x42] = type;
        e[0x43] = 1;
        QByteArray links;
        for (std::uint32_t v : {kFree, right, child}) put32(links, v);
        e.replace(0x44, 12, links);
        QByteArray where;
        for (std::uint32_t v : {start, size, 0u}) put32(where, v);
        e.replace(0x74, 12, where);
        d += e;
    };
    entry(QStringLiteral("Root Entry"), 5, 1, kFree, kEnd, 0);
    entry(QStringLiteral("__properties_version1.0"), 2, kFree, 2, chain_start, 32);
    for (int i = 0; i < n; ++i)
        entry(QStringLiteral("__substg1.0_") + QString::number(0x8000 + i, 16).toUpper() +
                  QStringLiteral("0102"),
              2, kFree, i + 1 < n ? std::uint32_t(3 + i) : kFree, chain_start, chain * 512);
    d.resize(qsizetype(dir) * 512, '\0');
    return header + fat + d + QByteArray(qsizetype(chain) * 512, 'A');
}

struct Case {
    const char* name;
    int n;  // the first N; the table shows N, 2N and 4N
    std::function<QByteArray(int)> make;
};

long rss_now_kb() {
    FILE* f = std::fopen("/proc/self/status", "r");
    long kb = 0;
    char line[256];
    while (f && std::fgets(line, sizeof line, f))
        if (std::strncmp(line, "VmRSS:", 6) == 0) kb = std::atol(line + 6);
    if (f) std::fclose(f);  // NOLINT(cert-err33-c): a read-only /proc file; what was read is what counts
    return kb;
}

// "program convert FILE" in a child: seconds (negative when cut) and peak RSS in MB.
void run_program(const QByteArray& program, const QByteArray& bytes, int limit, double* secs,
                 double* peak_mb) {
    char path[] = "/tmp/bench_hostile_XXXXXX";
    const int fd = ::mkstemp(path);
    if (fd < 0) return;
    for (qsizetype off = 0; off < bytes.size();) {
        const ssize_t n = ::write(fd, bytes.constData() + off, size_t(bytes.size() - off));
        if (n <= 0) break;
        off += n;
    }
    ::close(fd);
    const auto t0 = Clock::now();
    const pid_t pid = ::fork();
    if (pid == 0) {
        const int null = ::open("/dev/null", O_WRONLY);
        ::dup2(null, 1);
        ::dup2(null, 2);
        ::alarm(unsigned(limit));  // kept across exec
        ::execl(program.constData(), program.constData(), "convert", path, static_cast<char*>(nullptr));
        ::_exit(127);
    }
    int status = 0;
    rusage ru{};
    ::wait4(pid, &status, 0, &ru);
    const double s = seconds_since(t0);
    ::unlink(path);
    const bool cut = WIFSIGNALED(status);
    *secs = cut ? -s : s;
    *peak_mb = ru.ru_maxrss / 1e3;
}

// Converts in a child; gives seconds (negative when cut) and the peak it added.
void run_one(const QByteArray& bytes, int limit, double* secs, double* added_mb) {
    int pipefd[2];
    if (::pipe(pipefd) != 0) return;
    const pid_t pid = ::fork();
    if (pid == 0) {
        ::close(pipefd[0]);
        ::alarm(unsigned(limit));
        const long base = rss_now_kb();
        const auto t0 = Clock::now();
        try {
            papyra::parse_eml_bytes(bytes, QStringLiteral("bench"));
        } catch (const std::exception&) {}
        const double s = seconds_since(t0);
        const double result[2] = {s, double(peak_rss_kb() - base) / 1e3};
        (void)!::write(pipefd[1], result, sizeof result);
        ::_exit(0);
    }
    ::close(pipefd[1]);
    const auto t0 = Clock::now();
    double result[2] = {-1, 0};
    const bool got = ::read(pipefd[0], result, sizeof result) == sizeof result;
    int status = 0;
    ::waitpid(pid, &status, 0);
    ::close(pipefd[0]);
    *secs = got ? result[0] : -seconds_since(t0);
    *added_mb = got ? result[1] : 0;
}

}  // namespace

int main(int argc, char** argv) {
    int scale = 1, limit = 60;
    QByteArray program;
    QStringList wanted;
    for (int i = 1; i < argc; ++i) {
        if (std::strcmp(argv[i], "--scale") == 0 && i + 1 < argc) scale = std::atoi(argv[++i]);
        else if (std::strcmp(argv[i], "--limit") == 0 && i + 1 < argc) limit = std::atoi(argv[++i]);
        else if (std::strcmp(argv[i], "--program") == 0 && i + 1 < argc) program = argv[++i];
        else wanted << QString::fromLocal8Bit(argv[i]);
    }
    double base_mb = 0;
    if (!program.isEmpty()) {
        double s = 0;
        run_program(program, "From: a@b.c\r\nSubject: s\r\n\r\nbody\r\n", limit, &s, &base_mb);
        std::printf("%s: %.1f MB peak on a one-line message, taken off below\n", program.constData(),
                    base_mb);
    }
    const std::vector<Case> cases = {
        {"from", 1000, from_words},
        {"subject", 20000, subject_words},
        {"street", 2, street_lines},
        {"nested", 10000, [](int n) { return nested(n, true); }},
        {"open-nested", 10000, [](int n) { return nested(n, false); }},
        {"strays", 10000, strays},
        {"fields", 250000, fields},
        {"attachments", 25000, attachments},
        {"css-vars", 1, css_vars},
        {"msg-streams", 250, msg_streams},
    };
    g_mime_init();
    std::printf("%-12s %9s %9s %9s %9s %11s %8s\n", "case", "N", "MB", "seconds", "s/MB", "added MB",
                "x msg");
    for (const Case& c : cases) {
        if (!wanted.isEmpty() && !wanted.contains(QString::fromLatin1(c.name))) continue;
        for (int k = 1; k <= 4; k *= 2) {
            const int n = c.n * scale * k;
            const QByteArray bytes = c.make(n);
            const double mb = bytes.size() / 1e6;
            double secs = 0, added = 0;
            if (program.isEmpty()) {
                run_one(bytes, limit, &secs, &added);
            } else {
                run_program(program, bytes, limit, &secs, &added);
                added -= base_mb;
            }
            if (secs < 0)
                std::printf("%-12s %9d %9.2f %9s %9s %11s %8s\n", c.name, n, mb, "cut", "-", "-", "-");
            else
                std::printf("%-12s %9d %9.2f %9.2f %9.2f %11.1f %8.1f\n", c.name, n, mb, secs, secs / mb,
                            added, added / mb);
            std::fflush(stdout);  // NOLINT(cert-err33-c): only so each row shows as it is measured
            if (secs < 0) break;  // the larger sizes would only be cut too
        }
    }
    return 0;
}
