// Time and memory for large text bodies: the noise stripper and the HTML
// converter on one generated body each, and the whole conversion of a
// message carrying it. Every case runs in a fresh child process, so one
// case's peak cannot hide another's. Prints figures; never fails.
//
//   bench_bodies [MB [name]]   body size in MB (default 50); only the cases
//                              whose name contains `name`
//
// "extra" is the peak resident size during the call minus the resident size
// just before it (the input already built: text for the stripper and the
// converter, message bytes for parse_eml), as a multiple of the body's size
// in bytes: the memory the call itself needs.
#include "convert/inert.h"
#include "convert/message.h"
#include "convert/noise.h"
#include "html/markdown.h"

#include <QByteArray>
#include <QString>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <functional>
#include <sys/wait.h>
#include <unistd.h>

namespace {

using Clock = std::chrono::steady_clock;

// A field of /proc/self/status in kB ("VmRSS", "VmHWM").
long status_kb(const char* field) {
    std::FILE* f = std::fopen("/proc/self/status", "r");
    if (!f) return -1;
    char line[256];
    long kb = -1;
    const std::size_t n = std::strlen(field);
    while (std::fgets(line, sizeof line, f))
        if (std::strncmp(line, field, n) == 0 && line[n] == ':') kb = std::atol(line + n + 1);
    std::fclose(f);  // NOLINT(cert-err33-c): read only, closing it loses nothing
    return kb;
}

// Resets the high-water mark to the current size, where the kernel allows it.
// The write reaches the kernel only when the stream is closed, so the close
// says whether it took.
bool reset_peak() {
    std::FILE* f = std::fopen("/proc/self/clear_refs", "w");
    if (!f) return false;
    const bool put = std::fputs("5", f) >= 0;
    return std::fclose(f) == 0 && put;
}

QByteArray short_lines(qsizetype size) {
    QByteArray b;
    b.reserve(size + 64);
    for (int i = 0; b.size() < size; ++i) b += "Line " + QByteArray::number(i) + " of the report\n";
    return b;
}

QByteArray one_line(qsizetype size) {
    QByteArray b;
    b.reserve(size + 64);
    while (b.size() < size) b += "word after word, all on one line ";
    return b;
}

QByteArray html(qsizetype size) {
    QByteArray b = "<html><body>";
    b.reserve(size + 64);
    for (int i = 0; b.size() < size; ++i)
        b += "<p>Paragraph " + QByteArray::number(i) + " with <b>bold</b> and <a href='https://x.org/" +
             QByteArray::number(i) + "'>a link</a>.</p>\n";
    return b + "</body></html>";
}

// Long paragraphs with little markup: most of the input is text.
QByteArray text_html(qsizetype size) {
    QByteArray b = "<html><body>";
    b.reserve(size + 4096);
    while (b.size() < size) {
        b += "<p>";
        for (int i = 0; i < 100; ++i) b += "plain words of a long report, ";
        b += "<b>with one mark</b>.</p>\n";
    }
    return b + "</body></html>";
}

QByteArray message(const QByteArray& body, const char* type) {
    return QByteArray("From: a@b.c\r\nSubject: big\r\nContent-Type: ") + type +
           "; charset=utf-8\r\nContent-Transfer-Encoding: 8bit\r\n\r\n" + body;
}

// Builds the input (outside the measurement) and gives the call to measure.
using Setup = std::function<std::function<void()>(qsizetype)>;

struct Case {
    const char* name;
    Setup setup;
};

void measure(const Case& c, qsizetype size) {
    std::fflush(stdout);  // NOLINT(cert-err33-c): only so the child does not repeat the lines before
    const pid_t pid = fork();
    if (pid == 0) {
        const std::function<void()> call = c.setup(size);
        const long before = status_kb("VmRSS");
        const bool reset = reset_peak();
        const auto t0 = Clock::now();
        call();
        const double secs = std::chrono::duration<double>(Clock::now() - t0).count();
        const long peak = status_kb("VmHWM");
        const double mb = size / 1e6;
        std::printf("%-28s %6.1f MB %8.2f s  peak %7.1f MB  extra %7.1f MB = %5.2fx%s\n", c.name, mb, secs,
                    peak / 1e3, (peak - before) / 1e3, (peak - before) / 1e3 / mb,
                    reset ? "" : "  (peak not reset: it includes the setup)");
        // A figure that never reached the output shows as a failed case.
        _exit(std::fflush(stdout) == 0 && !std::ferror(stdout) ? 0 : 1);
    }
    int status = 0;
    waitpid(pid, &status, 0);
    if (!WIFEXITED(status) || WEXITSTATUS(status) != 0) std::printf("%-28s failed\n", c.name);
}

// The stripper and the converter take text, as the conversion hands it over.
Setup on_text(QByteArray (*make)(qsizetype), QString (*call)(const QString&)) {
    return [=](qsizetype n) {
        const QString text = QString::fromUtf8(make(n));
        return std::function<void()>([=] { call(text); });
    };
}

Setup on_message(QByteArray (*make)(qsizetype), const char* type) {
    return [=](qsizetype n) {
        const QByteArray bytes = message(make(n), type);
        return std::function<void()>([=] { papyra::parse_eml_bytes(bytes, QStringLiteral("big.eml")); });
    };
}

// Openers of code spans, comments, processing instructions, images and
// links that never close: each must be looked ahead for once, not once each.
QByteArray unclosed_openers(qsizetype n) {
    const QByteArray unit = "<!-- <? [a]( `` ![x <b\n";
    QByteArray s;
    s.reserve(n + unit.size());
    while (s.size() < n) s += unit;
    return s;
}

// The most rules the style model reads, with descendant selectors, over
// nested elements: the matching stays within its per-element budget.
QByteArray styled_html(qsizetype n) {
    QByteArray s = "<style>";
    for (int i = 0; i < 4000; ++i) s += "div div div .c" + QByteArray::number(i % 50) + " span{color:#333}";
    s += "</style>";
    const QByteArray unit =
        "<div class='c1 c2 c3'><div><div><span class='c7'>text words here</span></div></div></div>\n";
    while (s.size() < n) s += unit;
    return s;
}

// The most rules, with sibling combinators and places among siblings, over
// one long run of siblings: the budget bounds the walks back, and each
// parent's places are counted once.
QByteArray sibling_styled_html(qsizetype n) {
    QByteArray s = "<style>";
    for (int i = 0; i < 4000; ++i)
        s += ".c" + QByteArray::number(i % 50) + " ~ p:nth-child(3n+1) + p:not(.x){color:#333}";
    s += "</style><div>";
    const QByteArray unit = "<p class='c1'>text words here</p><p>more</p>\n";
    while (s.size() < n) s += unit;
    return s + "</div>";
}

// A style element of nothing but rules the model cannot read that would
// hide: each is looked at for the count, none is kept.
QByteArray unread_rules_html(qsizetype n) {
    QByteArray s = "<style>";
    for (int i = 0; s.size() < n; ++i) s += ".u" + QByteArray::number(i) + ":has(b){display:none}\n";
    return s + "</style><p>text</p>";
}

}  // namespace

int main(int argc, char** argv) {
    const qsizetype size = qsizetype(argc > 1 ? std::atof(argv[1]) : 50.0) * 1000 * 1000;
    const Case cases[] = {
        {"strip_noise, short lines", on_text(short_lines, papyra::strip_noise)},
        {"strip_noise, one line", on_text(one_line, papyra::strip_noise)},
        {"convert_html", on_text(html, papyra::convert_html)},
        {"convert_html, text-heavy", on_text(text_html, papyra::convert_html)},
        {"convert_html, styled", on_text(styled_html, papyra::convert_html)},
        {"convert_html, sibling rules", on_text(sibling_styled_html, papyra::convert_html)},
        {"convert_html, rules not read", on_text(unread_rules_html, papyra::convert_html)},
        {"inert_markdown, unclosed", on_text(unclosed_openers, papyra::inert_markdown)},
        {"parse_eml, short lines", on_message(short_lines, "text/plain")},
        {"parse_eml, one line", on_message(one_line, "text/plain")},
        {"parse_eml, HTML", on_message(html, "text/html")},
    };
    const char* only = argc > 2 ? argv[2] : "";
    for (const Case& c : cases)
        if (std::strstr(c.name, only)) measure(c, size);
    return 0;
}
