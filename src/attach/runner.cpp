#include "attach/runner.h"

#include "attach/kind.h"
#include "attach/pdf.h"
#include "attach/protocol.h"
#include "attach/text_tools.h"
#include "base/files.h"
#include "base/fd.h"
#include "base/platform.h"

#include <QFileInfo>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <chrono>
#include <csignal>
#include <cstring>
#include <memory>

#include <fcntl.h>
#include <poll.h>
#include <pthread.h>
#include <spawn.h>
#include <sys/wait.h>
#include <time.h>
#include <unistd.h>

extern char** environ;

namespace papyra::attach {
namespace {

// Which kinds the helper reads, by the name the helper knows them by, and how
// its reply becomes the section's text. A reader moves behind the helper with
// one row here and one in the helper's own table.
struct HelperKind {
    Kind kind;
    const char* name;
    // `cut_short`: why the reply ended before its end frame, empty when it did not.
    AttachmentText (*format)(const AttachedPart&, const wire::Reply&, const QString& cut_short);
};

constexpr HelperKind kHelperKinds[] = {
    {Kind::Pdf, "pdf", pdf_text},
};

const HelperKind* helper_kind(const AttachedPart& part) {
    const Kind kind = kind_of(part.content_type, part.name, part.data);
    for (const HelperKind& h : kHelperKinds)
        if (h.kind == kind) return &h;
    return nullptr;
}

QString g_program;
ReaderLimits g_limits;
std::vector<PageCost>* g_page_costs = nullptr;

struct AtomicCounters {
    std::atomic<std::uint64_t> helpers_started{0}, sessions{0}, files_timed_out{0}, pages_checked{0},
        pages_not_checked{0}, largest_page_pixels{0};
} g_counts;

using Clock = std::chrono::steady_clock;

int ms_until(Clock::time_point deadline) {
    const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now()).count();
    return left <= 0 ? 0 : int(std::min<long long>(left, 1 << 30));
}

QString seconds_in_words(int ms) {
    return ms % 1000 == 0 ? QStringLiteral("%1 s").arg(ms / 1000) : QStringLiteral("%1 ms").arg(ms);
}

// While a helper runs, SIGPIPE is held back in this thread: a helper that dies
// while a request is being written must give the write an error (EPIPE), never
// end the window or the command. One that arrived meanwhile is taken away
// before the mask is restored, unless it was pending before.
class SigpipeHeld {
public:
    SigpipeHeld() {
        sigemptyset(&set_);
        sigaddset(&set_, SIGPIPE);
        sigset_t pending;
        sigpending(&pending);
        was_pending_ = sigismember(&pending, SIGPIPE) == 1;
        pthread_sigmask(SIG_BLOCK, &set_, &old_);
    }
    ~SigpipeHeld() {
        if (!was_pending_) {
            const timespec zero{0, 0};
            while (sigtimedwait(&set_, nullptr, &zero) == SIGPIPE) {}
        }
        pthread_sigmask(SIG_SETMASK, &old_, nullptr);
    }
    SigpipeHeld(const SigpipeHeld&) = delete;
    SigpipeHeld& operator=(const SigpipeHeld&) = delete;

private:
    sigset_t set_, old_;
    bool was_pending_ = false;
};

// One running helper process. Its end is always a reaped child: killed when it has to
// be, waited for in every case, so no zombie is left behind.
class Process {
public:
    Process() = default;
    Process(const Process&) = delete;
    Process& operator=(const Process&) = delete;
    ~Process() { stop(); }

    bool running() const { return pid_ > 0; }

    // Empty on success, else why it could not start.
    QString start(const QString& program, const ReaderLimits& limits, long long cpu_seconds) {
        if (program.isEmpty()) return QStringLiteral("the reader program papyra-read was not found");
        int in[2], out[2], life[2];
        if (::pipe2(in, O_CLOEXEC) != 0) return QString::fromLocal8Bit(std::strerror(errno));
        Fd in_read(in[0]), in_write(in[1]);
        if (::pipe2(out, O_CLOEXEC) != 0) return QString::fromLocal8Bit(std::strerror(errno));
        Fd out_read(out[0]), out_write(out[1]);
        // The lifeline: the helper holds its read end, only this object its
        // write end, on which nothing is ever written (see attach/helper/life.h).
        if (::pipe2(life, O_CLOEXEC) != 0) return QString::fromLocal8Bit(std::strerror(errno));
        Fd life_read(life[0]), life_write(life[1]);

        posix_spawn_file_actions_t actions;
        posix_spawn_file_actions_init(&actions);
        posix_spawn_file_actions_adddup2(&actions, in_read.get(), 0);
        posix_spawn_file_actions_adddup2(&actions, out_write.get(), 1);
        // A library's complaints about a broken file are no one's business.
        posix_spawn_file_actions_addopen(&actions, 2, "/dev/null", O_WRONLY, 0);
        posix_spawn_file_actions_adddup2(&actions, life_read.get(), wire::kLifelineFd);
#if defined(__GLIBC__) && __GLIBC_PREREQ(2, 34)
        // Ours are close-on-exec; this keeps out any that another library left open.
        posix_spawn_file_actions_addclosefrom_np(&actions, wire::kLifelineFd + 1);
#endif
        posix_spawnattr_t attr;
        posix_spawnattr_init(&attr);
        sigset_t none, defaults;
        sigemptyset(&none);
        sigemptyset(&defaults);
        for (const int s : {SIGPIPE, SIGCHLD, SIGINT, SIGTERM, SIGHUP, SIGQUIT, SIGUSR1, SIGUSR2, SIGALRM})
            sigaddset(&defaults, s);
        posix_spawnattr_setsigmask(&attr, &none);
        posix_spawnattr_setsigdefault(&attr, &defaults);
        posix_spawnattr_setflags(&attr, POSIX_SPAWN_SETSIGMASK | POSIX_SPAWN_SETSIGDEF);

        const QByteArray path = file_name_bytes(program);
        const QByteArray memory = QByteArray::number(qulonglong(limits.memory_mb));
        const QByteArray parent = QByteArray::number(qlonglong(::getpid()));
        const QByteArray cpu = QByteArray::number(std::max(1LL, cpu_seconds));
        char* argv[] = {const_cast<char*>(path.constData()),   const_cast<char*>("--memory-mb"),
                        const_cast<char*>(memory.constData()), const_cast<char*>("--parent"),
                        const_cast<char*>(parent.constData()), const_cast<char*>("--cpu-seconds"),
                        const_cast<char*>(cpu.constData()),    nullptr};
        pid_t pid = -1;
        const int rc = ::posix_spawn(&pid, path.constData(), &actions, &attr, argv, environ);
        posix_spawn_file_actions_destroy(&actions);
        posix_spawnattr_destroy(&attr);
        if (rc != 0)
            return QStringLiteral("the reader program could not be started (%1)")
                .arg(QString::fromLocal8Bit(std::strerror(rc)));
        ++g_counts.helpers_started;
        pid_ = pid;
        to_ = std::move(in_write);
        from_ = std::move(out_read);
        lifeline_ = std::move(life_write);
        ::fcntl(to_.get(), F_SETFL, O_NONBLOCK);
        ::fcntl(from_.get(), F_SETFL, O_NONBLOCK);
        return {};
    }

    // Sends one request and takes in its reply's frames until the end frame
    // or `deadline`. Empty when the reply came whole; else why not, and the
    // helper is gone. `reply` then holds what came before (`has_head` says
    // whether the head did), which is worth keeping when the helper stopped
    // (crashed, hung); `refused` says it answered what no helper would, and
    // nothing of it is taken.
    QString exchange(const std::string& request, std::uint64_t id, Clock::time_point deadline,
                     const QString& too_long, std::int64_t reply_cap, wire::Reply& reply, bool& has_head,
                     bool& refused) {
        refused = false;
        const auto refuse = [&](const QString& why) {
            stop();
            refused = true;
            return why;
        };
        std::size_t sent = 0;
        std::string got;            // bytes in, not yet taken as frames
        std::int64_t received = 0;  // all bytes in
        for (;;) {
            pollfd fds[2] = {{from_.get(), POLLIN, 0}, {to_.get(), POLLOUT, 0}};
            const nfds_t n = sent < request.size() ? 2 : 1;
            const int ready = ::poll(fds, n, ms_until(deadline));
            if (ready < 0 && errno == EINTR) continue;
            if (ready == 0) {
                stop();
                return too_long;
            }
            if (n == 2 && fds[1].revents != 0) {
                const ssize_t put = ::write(to_.get(), request.data() + sent, request.size() - sent);
                if (put > 0) sent += std::size_t(put);
                else if (put < 0 && errno != EAGAIN && errno != EINTR)
                    sent = request.size();  // EPIPE: it ended
            }
            if (fds[0].revents == 0) continue;
            char buf[65536];
            const ssize_t r = ::read(from_.get(), buf, sizeof buf);
            if (r < 0 && (errno == EAGAIN || errno == EINTR)) continue;
            if (r <= 0) return ended();
            received += r;
            got.append(buf, std::size_t(r));
            // Every whole frame in, in order; a frame announced past the cap
            // is refused before it is waited for.
            std::size_t at = 0;
            while (got.size() - at >= 4) {
                const std::int64_t length = std::int64_t(wire::get_u32(got.data() + at));
                if (received - std::int64_t(got.size() - at) + 4 + length > reply_cap)
                    return refuse(QStringLiteral("the reader's answer was larger than %1")
                                      .arg(size_in_words(qsizetype(reply_cap))));
                if (std::int64_t(got.size() - at) < 4 + length) break;
                if (!wire::take_frame(std::string_view(got).substr(at + 4, std::size_t(length)), id, has_head,
                                      reply))
                    return refuse(QStringLiteral("the reader's answer was malformed"));
                at += 4 + std::size_t(length);
            }
            got.erase(0, at);
            if (reply.complete) {
                // Nothing may follow the end (a helper that answers twice),
                // nor come before the whole request was taken.
                if (!got.empty() || sent < request.size())
                    return refuse(QStringLiteral("the reader's answer was malformed"));
                return {};
            }
        }
    }

    // Ends the helper: input and lifeline closed, a moment to leave by
    // itself, then killed; reaped in every case. Gives the wait status (-1
    // when none was running).
    int stop(int grace_ms = 0) {
        if (pid_ <= 0) return -1;
        to_.reset();
        from_.reset();
        lifeline_.reset();
        int status = 0;
        const auto until = Clock::now() + std::chrono::milliseconds(grace_ms);
        for (;;) {
            const pid_t r = ::waitpid(pid_, &status, WNOHANG);
            if (r == pid_ || (r < 0 && errno != EINTR)) break;
            if (Clock::now() >= until) {
                ::kill(pid_, SIGKILL);
                while (::waitpid(pid_, &status, 0) < 0 && errno == EINTR) {}
                break;
            }
            const timespec pause{0, 2 * 1000 * 1000};
            ::nanosleep(&pause, nullptr);
        }
        pid_ = -1;
        return status;
    }

private:
    // The helper closed its output before a whole reply: why, from how it ended.
    QString ended() {
        const int status = stop(1000);
        if (WIFSIGNALED(status))
            return QStringLiteral("the reader crashed (signal %1, %2)")
                .arg(WTERMSIG(status))
                .arg(QString::fromLocal8Bit(::strsignal(WTERMSIG(status))));
        if (WIFEXITED(status) && WEXITSTATUS(status) == wire::kExitNoMemory)
            return QStringLiteral("the reader needed more than its %1 MB of memory").arg(g_limits.memory_mb);
        if (WIFEXITED(status))
            return QStringLiteral("the reader ended without an answer (exit status %1)")
                .arg(WEXITSTATUS(status));
        return QStringLiteral("the reader ended without an answer");
    }

    pid_t pid_ = -1;
    Fd to_, from_, lifeline_;
};

// Whether this thread starts each message's helper ahead (HelperPrestart).
thread_local bool t_prestart = false;

AttachmentText unreadable(const AttachedPart& part, const QString& why) {
    AttachmentText out;
    out.description = binary_description(part, {});
    out.markdown = QStringLiteral("*This attachment could not be read: %1.*").arg(why);
    return out;
}

const QString& message_time_spent() {
    static const QString why = QStringLiteral("the time for this message's attachments was spent");
    return why;
}

void count_pages(const wire::Reply& reply) {
    for (std::size_t i = 0; i < reply.units.size(); ++i) {
        const wire::Unit& u = reply.units[i];
        ++(u.checked ? g_counts.pages_checked : g_counts.pages_not_checked);
        std::uint64_t largest = g_counts.largest_page_pixels.load();
        while (u.pixels > largest && !g_counts.largest_page_pixels.compare_exchange_weak(largest, u.pixels)) {
        }
        if (g_page_costs && u.pixels > 0) g_page_costs->push_back({i, u.micros, u.pixels});
    }
}

}  // namespace

class HelperSession::Helper : public Process {};

std::unique_ptr<HelperSession::Helper>& HelperSession::spare() {
    thread_local std::unique_ptr<Helper> helper;
    return helper;
}

bool needs_helper(const AttachedPart& part) { return helper_kind(part) != nullptr; }

std::int64_t reply_cap(std::int64_t max_chars, std::uint64_t max_pages) {
    // The helper sends at most three bytes a character wanted (and four over),
    // each page's frame some hundred bytes more, the head and end a few.
    const std::int64_t chars = std::max<std::int64_t>(1, max_chars);
    return chars * 3 + 4 + std::int64_t(std::min<std::uint64_t>(max_pages, 1u << 20)) * 128 + 1024;
}

HelperSession::HelperSession(ReadBudget& budget) : budget_(budget) {}

HelperSession::~HelperSession() {
    if (helper_) helper_->stop(1000);
}

std::optional<AttachmentText> HelperSession::read(const AttachedPart& part, std::int64_t max_chars) {
    const HelperKind* kind = helper_kind(part);
    if (!kind) return std::nullopt;
    if (!counted_) {
        counted_ = true;
        ++g_counts.sessions;
    }
    if (budget_.out_of_time()) return unreadable(part, message_time_spent());
    const ReaderLimits limits = g_limits;
    const SigpipeHeld held;
    // The file's share, the helper's start included, never past the
    // message's deadline.
    const auto by_limit = Clock::now() + std::chrono::milliseconds(limits.ms_per_file);
    const auto file_deadline = std::min(budget_.file_deadline(), by_limit);
    const QString too_long = file_deadline >= budget_.deadline
                                 ? message_time_spent()
                                 : QStringLiteral("the reader took longer than %1")
                                       .arg(seconds_in_words(file_deadline == by_limit
                                                                 ? limits.ms_per_file
                                                                 : int(ReadBudget::kFileTime.count())));
    if (!helper_ || !helper_->running()) {
        if (std::unique_ptr<Helper>& ahead = spare(); !helper_ && ahead && ahead->running()) {
            helper_ = std::move(ahead);
        } else {
            helper_ = std::make_unique<Helper>();
            // Its CPU time: what is left of the message's, and some to spare.
            const long long cpu_seconds = (ms_until(budget_.deadline) + 999) / 1000 + 5;
            if (const QString why = helper_->start(reader_program(), limits, cpu_seconds); !why.isEmpty())
                return unreadable(part, why);
        }
        if (t_prestart && !spare()) {
            // For the thread's next message, whose budget is a whole one.
            auto next = std::make_unique<Helper>();
            const long long cpu_seconds = ReadBudget::kMessageTime.count() / 1000 + 5;
            if (next->start(reader_program(), limits, cpu_seconds).isEmpty()) spare() = std::move(next);
        }
    }
    const int allowed = ms_until(file_deadline);
    static std::atomic<std::uint64_t> next_id{0};
    wire::Request request;
    request.id = ++next_id;
    request.kind = kind->name;
    request.name = part.name.toStdString();
    request.max_chars = std::uint64_t(std::max<std::int64_t>(1, max_chars));
    request.max_pages = limits.max_pages;
    // The helper stops checking pages a little before it is stopped, so that
    // a long file ends in pages read and a line for the rest.
    request.ms = std::uint64_t(std::max(0, allowed - std::clamp(allowed / 10, 20, 500)));
    request.data.assign(part.data.constData(), std::size_t(part.data.size()));
    wire::Reply reply;
    bool has_head = false, refused = false;
    const QString why = helper_->exchange(wire::encode(request), request.id, file_deadline, too_long,
                                          reply_cap(max_chars, limits.max_pages), reply, has_head, refused);
    if (why == too_long) ++g_counts.files_timed_out;
    if (refused) return unreadable(part, why);
    count_pages(reply);
    // What came before the helper stopped is kept when the file had been
    // opened: the page being read then is not shown, those after it not read.
    if (!why.isEmpty() && (!has_head || reply.status != "ok")) return unreadable(part, why);
    if (reply.status == wire::kNoReader)
        return unreadable(part, QStringLiteral("the reader program has no reader for it"));
    AttachmentText text = kind->format(part, reply, why);
    if (text.markdown.isEmpty()) return std::nullopt;
    return text;
}

std::vector<std::optional<AttachmentText>> read_in_helper(const std::vector<const AttachedPart*>& parts,
                                                          std::int64_t max_chars, ReadBudget& budget) {
    std::vector<std::optional<AttachmentText>> results;
    results.reserve(parts.size());
    HelperSession session(budget);
    for (const AttachedPart* part : parts) results.push_back(session.read(*part, max_chars));
    return results;
}

QString reader_program() {
    if (!g_program.isEmpty()) return g_program;
    const QString exe = platform::executable_path();
    if (!exe.isEmpty()) {
        const QFileInfo beside(QFileInfo(exe).absolutePath() + QStringLiteral("/papyra-read"));
        if (beside.isFile() && beside.isExecutable()) return beside.absoluteFilePath();
#ifdef PAPYRA_BUILD_ROOT
        // Tests and benchmarks run from folders of the build tree of their own.
        if (exe.startsWith(QStringLiteral(PAPYRA_BUILD_ROOT "/")) &&
            QFileInfo(QStringLiteral(PAPYRA_READ_BUILT)).isExecutable())
            return QStringLiteral(PAPYRA_READ_BUILT);
#endif
    }
    return {};
}

void set_reader_program(const QString& path) { g_program = path; }
void set_reader_limits(const ReaderLimits& limits) { g_limits = limits; }
const ReaderLimits& reader_limits() { return g_limits; }
void log_page_costs(std::vector<PageCost>* log) { g_page_costs = log; }

HelperCounters helper_counters() {
    HelperCounters c;
    c.helpers_started = g_counts.helpers_started.load();
    c.sessions = g_counts.sessions.load();
    c.files_timed_out = g_counts.files_timed_out.load();
    c.pages_checked = g_counts.pages_checked.load();
    c.pages_not_checked = g_counts.pages_not_checked.load();
    c.largest_page_pixels = g_counts.largest_page_pixels.load();
    return c;
}

std::uint64_t helpers_started() { return g_counts.helpers_started.load(); }

HelperPrestart::HelperPrestart() { t_prestart = true; }

HelperPrestart::~HelperPrestart() {
    t_prestart = false;
    HelperSession::spare().reset();  // its input closes; it is killed and reaped
}

}  // namespace papyra::attach
