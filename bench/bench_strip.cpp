// The strip window as people meet it, on the offscreen platform: a whole mail
// folder saved into the watched inbox at once, beside GMime alone over the
// same messages in the same run; then single drops of a 100 KB message.
// Files are renamed into the inbox, so the strip takes each when it appears
// (no settle time where the folder's events are trusted); the longest time
// the window's own thread went without running its event loop during the
// burst shows whether the strip kept drawing. The cores are printed: the
// burst converts on min(cores, 4) workers. Prints figures; never fails.
//
//   bench_strip [corpus-dir]     (default: ../shared/corpus; a generated set when absent)
#include "bench_support.h"  // first: GMime before Qt's keywords

#include "base/files.h"
#include "convert/engine.h"
#include "convert/intake.h"
#include "settings/settings.h"
#include "ui/palette.h"
#include "ui/papyra_window.h"

#include <QApplication>
#include <QDir>
#include <QDirIterator>
#include <QEventLoop>
#include <QFile>
#include <QLabel>
#include <QTemporaryDir>
#include <QThread>
#include <QTimer>

#include <algorithm>
#include <atomic>
#include <cstdio>
#include <functional>
#include <poll.h>
#include <sys/inotify.h>
#include <thread>
#include <unistd.h>
#include <vector>

using namespace papyra;
using namespace papyra::bench;

namespace {

const int GENERATED_COUNT = 1316;
const int DROPS = 30;

// A message of about `size` bytes: a plain reply chain, or HTML with an
// attachment, so that the set is not all of one shape.
QByteArray generated_message(int i, int size) {
    QByteArray head = "From: Person " + QByteArray::number(i) + " <p" + QByteArray::number(i) +
                      "@example.com>\r\nTo: team@example.com\r\nSubject: Status report " +
                      QByteArray::number(i) + "\r\nDate: Thu, 07 Mar 2024 09:12:00 +0100\r\n";
    QByteArray para =
        "Numbers for week " + QByteArray::number(i) +
        " are in; travel is over plan and tooling is under. Can we settle it by Friday?\r\n\r\n";
    QByteArray body;
    while (body.size() < size) body += (body.size() % 3 ? "> " : "") + para;
    if (i % 3 != 0) return head + "Content-Type: text/plain; charset=utf-8\r\n\r\n" + body;
    QByteArray html = "<html><body><p>" + body.replace("\r\n\r\n", "</p><p>") + "</p></body></html>\r\n";
    return head +
           "Content-Type: multipart/mixed; boundary=b\r\n\r\n--b\r\n"
           "Content-Type: text/html; charset=utf-8\r\n\r\n" +
           html +
           "--b\r\nContent-Type: application/octet-stream\r\nContent-Transfer-Encoding: base64\r\n"
           "Content-Disposition: attachment; filename=numbers.bin\r\n\r\n" +
           QByteArray(600, 'x').toBase64() + "\r\n--b--\r\n";
}

// The messages to save into the inbox, read from disk by every stage.
QStringList message_files(const QString& corpus, const QTemporaryDir& scratch) {
    QStringList files;
    QDirIterator it(corpus + "/eml", {"*.eml"}, QDir::Files, QDirIterator::Subdirectories);
    while (it.hasNext()) files << it.next();
    if (!files.isEmpty()) {
        files.sort();
        std::printf("corpus: %d messages from %s\n", int(files.size()), qPrintable(corpus));
        return files;
    }
    const QString dir = scratch.filePath(QStringLiteral("generated"));
    QDir().mkpath(dir);
    for (int i = 0; i < GENERATED_COUNT; ++i) {
        const QString path = QDir(dir).filePath(QStringLiteral("%1.eml").arg(i, 5, 10, QChar('0')));
        write_bytes(path, generated_message(i, 2000 + (i % 7) * 3000));
        files << path;
    }
    std::printf("no corpus at %s: %d generated messages\n", qPrintable(corpus), int(files.size()));
    return files;
}

// Runs the event loop until done() holds or the bound passes; true when done.
bool run_until(const std::function<bool()>& done, int bound_ms = 600000) {
    if (done()) return true;
    QEventLoop loop;
    QTimer poll;
    poll.setInterval(1);
    QObject::connect(&poll, &QTimer::timeout, &loop, [&] {
        if (done()) loop.quit();
    });
    QTimer::singleShot(bound_ms, &loop, &QEventLoop::quit);
    poll.start();
    loop.exec();
    return done();
}

// Saves a file so that it appears in the inbox whole, as a mail program's
// export does: written aside, then renamed in.
void save_into_inbox(const QString& source, const QString& name) {
    const QString aside = QDir(INBOX).filePath(QStringLiteral(".") + name + QStringLiteral(".part"));
    QFile::copy(source, aside);
    QFile::rename(aside, QDir(INBOX).filePath(name));
}

double burst(PapyraWindow& w, const QStringList& files) {
    const long long before = w._count;
    auto t0 = Clock::now();
    for (int i = 0; i < files.size(); ++i)
        save_into_inbox(files[i], QStringLiteral("m%1.eml").arg(i, 5, 10, QChar('0')));
    std::printf("saving %d files into the inbox took %.2f s (not counted)\n", int(files.size()),
                seconds_since(t0));
    // The window sees nothing before the event loop runs: its work starts here.
    t0 = Clock::now();
    // A 10 ms timer on the window's thread: the longest gap between two of
    // its ticks is the longest the strip could not repaint.
    QTimer tick;
    tick.setInterval(10);
    auto last_tick = Clock::now();
    double longest_gap_ms = 0;
    QObject::connect(&tick, &QTimer::timeout, [&] {
        const auto t = Clock::now();
        longest_gap_ms = std::max(longest_gap_ms,
                                  std::chrono::duration<double, std::milli>(t - last_tick).count());
        last_tick = t;
    });
    tick.start();
    const bool done = run_until([&] { return w._count - before >= files.size(); });
    const double secs = seconds_since(t0);
    tick.stop();
    std::printf("longest the window's thread went without its event loop during the burst: %.1f ms\n",
                longest_gap_ms);
    // Whatever is still pending is shown now: the end state a person sees.
    QCoreApplication::processEvents();
    std::printf("burst: %lld of %d converted%s; counter line \"%s\"\n", w._count - before, int(files.size()),
                done ? "" : " (gave up waiting)", qPrintable(w._counter->text()));
    return secs;
}

// When a new document lands in the outbox, seen from a thread of its own,
// independently of when the window's thread hears of it.
class OutboxWatch {
public:
    explicit OutboxWatch(const QString& outbox) : fd_(inotify_init1(IN_NONBLOCK)) {
        inotify_add_watch(fd_, QFile::encodeName(outbox).constData(), IN_CREATE | IN_MOVED_TO);
        thread_ = std::thread([this] { watch(); });
    }
    ~OutboxWatch() {
        stop_ = true;
        thread_.join();
        close(fd_);
    }
    // Nanoseconds on the steady clock of the latest new ".md" name, or 0.
    Clock::time_point latest() const { return Clock::time_point(Clock::duration(latest_.load())); }

private:
    void watch() {
        alignas(inotify_event) char buffer[4096];
        while (!stop_) {
            pollfd p{fd_, POLLIN, 0};
            if (poll(&p, 1, 20) <= 0) continue;
            const ssize_t n = read(fd_, buffer, sizeof buffer);
            const auto now = Clock::now().time_since_epoch().count();
            for (ssize_t at = 0; at < n;) {
                const auto* e = reinterpret_cast<const inotify_event*>(buffer + at);
                if (e->len && QByteArray(e->name).endsWith(".md")) latest_ = now;
                at += ssize_t(sizeof(inotify_event) + e->len);
            }
        }
    }
    int fd_;
    std::atomic<bool> stop_{false};
    std::atomic<Clock::rep> latest_{0};
    std::thread thread_;
};

double median(std::vector<double>& v) {
    std::sort(v.begin(), v.end());
    return v[v.size() / 2];
}

double p95(std::vector<double>& v) {
    std::sort(v.begin(), v.end());
    return v[size_t(double(v.size()) * 0.95)];
}

void drop_latency(PapyraWindow& w, const QTemporaryDir& scratch) {
    const QString source = scratch.filePath(QStringLiteral("drop.eml"));
    write_bytes(source, generated_message(1, 100 * 1000));
    OutboxWatch outbox(OUTBOX);
    std::vector<double> written, shown;
    for (int i = 0; i < DROPS; ++i) {
        const long long before = w._count;
        // Let the previous drop's leftovers (notifications, painting) settle.
        run_until([] { return false; }, 30);
        // From the writer's rename returning, as a person's save ends.
        save_into_inbox(source, QStringLiteral("drop%1.eml").arg(i));
        const auto t0 = Clock::now();
        run_until([&] { return w._count > before; }, 10000);
        shown.push_back(seconds_since(t0) * 1000);
        run_until([&] { return outbox.latest() > t0; }, 1000);
        written.push_back(std::chrono::duration<double, std::milli>(outbox.latest() - t0).count());
    }
    // The same message's conversion by itself, on this thread: what the
    // strip adds is the rest.
    std::vector<double> alone;
    for (int i = 0; i < DROPS; ++i) {
        const auto t0 = Clock::now();
        process_eml(source);
        alone.push_back(seconds_since(t0) * 1000);
    }
    std::printf(
        "drop of a %.0f KB message over %d drops, from its rename into the inbox\n"
        "  to its document written: median %.1f ms, p95 %.1f ms\n"
        "  to its result set on the window: median %.1f ms, p95 %.1f ms\n"
        "  its conversion alone (process_eml): median %.1f ms, p95 %.1f ms\n"
        "  added beyond the conversion, to the document: median %.1f ms, p95 %.1f ms\n",
        QFileInfo(source).size() / 1e3, DROPS, median(written), p95(written), median(shown), p95(shown),
        median(alone), p95(alone), median(written) - median(alone), p95(written) - p95(alone));
}

}  // namespace

int main(int argc, char** argv) {
    if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM")) qputenv("QT_QPA_PLATFORM", "offscreen");
    const QString corpus = argc > 1 ? QString::fromLocal8Bit(argv[1]) : QStringLiteral(PAPYRA_CORPUS);
    int qt_argc = 1;
    QApplication app(qt_argc, argv);
    app.setStyleSheet(STYLESHEET);
    QTemporaryDir scratch;
    const QStringList files = message_files(corpus, scratch);
    double mb = 0;
    for (const QString& f : files) mb += QFileInfo(f).size() / 1e6;

    g_mime_init();
    auto t0 = Clock::now();
    for (const QString& f : files) gmime_only(read_bytes(f));
    const double gmime_rate = double(files.size()) / seconds_since(t0);

    // The intake by itself over the same messages, in a layout of its own:
    // what the strip adds is the difference.
    double intake_rate = 0;
    {
        QTemporaryDir alone;
        use_temp_layout(alone);
        t0 = Clock::now();
        for (const QString& f : files) {
            try {
                process_eml(f);
            } catch (const std::exception&) {}
        }
        intake_rate = double(files.size()) / seconds_since(t0);
    }

    QTemporaryDir tmp;
    use_temp_layout(tmp);
    const long rss_before = peak_rss_kb();
    double strip_rate = 0;
    {
        PapyraWindow w;
        w.show();
        QCoreApplication::processEvents();
        strip_rate = double(files.size()) / burst(w, files);
        const long rss_burst = peak_rss_kb();
        std::printf("%d messages, %.1f MB; %d cores, %d workers\n", int(files.size()), mb,
                    QThread::idealThreadCount(), default_workers());
        std::printf("%-34s %8.0f messages/s\n", "GMime parse+decode alone", gmime_rate);
        std::printf("%-34s %8.0f messages/s\n", "process_eml alone", intake_rate);
        std::printf("%-34s %8.0f messages/s\n", "strip window, burst into inbox", strip_rate);
        std::printf("strip / GMime alone: %.2f   strip / process_eml alone: %.2f\n", strip_rate / gmime_rate,
                    strip_rate / intake_rate);
        std::printf("peak RSS %.1f MB (%.1f MB before the window)\n", rss_burst / 1e3, rss_before / 1e3);
        drop_latency(w, scratch);
    }
    return 0;
}
