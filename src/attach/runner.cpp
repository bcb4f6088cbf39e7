#include "attach/runner.h"

#include "attach/kind.h"
#include "attach/pdf.h"
#include "attach/protocol.h"
#include "attach/text_tools.h"
#include "base/files.h"
#include "base/fd.h"
#include "base/platform.h"

#include <QFileInfo>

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
    AttachmentText (*format)(const AttachedPart&, const wire::Reply&);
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
std::atomic<std::uint64_t> g_started{0};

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

// One running helper. Its end is always a reaped child: killed when it has to
// be, waited for in every case, so no zombie is left behind.
class Helper {
public:
    Helper() = default;
    Helper(const Helper&) = delete;
    Helper& operator=(const Helper&) = delete;
    ~Helper() { stop(); }

    bool running() const { return pid_ > 0; }

    // Empty on success, else why it could not start.
    QString start(const QString& program, const ReaderLimits& limits) {
        if (program.isEmpty()) return QStringLiteral("the reader program papyra-read was not found");
        int in[2], out[2];
        if (::pipe2(in, O_CLOEXEC) != 0) return QString::fromLocal8Bit(std::strerror(errno));
        Fd in_read(in[0]), in_write(in[1]);
        if (::pipe2(out, O_CLOEXEC) != 0) return QString::fromLocal8Bit(std::strerror(errno));
        Fd out_read(out[0]), out_write(out[1]);

        posix_spawn_file_actions_t actions;
        posix_spawn_file_actions_init(&actions);
        posix_spawn_file_actions_adddup2(&actions, in_read.get(), 0);
        posix_spawn_file_actions_adddup2(&actions, out_write.get(), 1);
        // A library's complaints about a broken file are no one's business.
        posix_spawn_file_actions_addopen(&actions, 2, "/dev/null", O_WRONLY, 0);
#if defined(__GLIBC__) && __GLIBC_PREREQ(2, 34)
        // Ours are close-on-exec; this keeps out any that another library left open.
        posix_spawn_file_actions_addclosefrom_np(&actions, 3);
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
        char* argv[] = {const_cast<char*>(path.constData()), const_cast<char*>("--memory-mb"),
                        const_cast<char*>(memory.constData()), nullptr};
        pid_t pid = -1;
        const int rc = ::posix_spawn(&pid, path.constData(), &actions, &attr, argv, environ);
        posix_spawn_file_actions_destroy(&actions);
        posix_spawnattr_destroy(&attr);
        if (rc != 0)
            return QStringLiteral("the reader program could not be started (%1)")
                .arg(QString::fromLocal8Bit(std::strerror(rc)));
        ++g_started;
        pid_ = pid;
        to_ = std::move(in_write);
        from_ = std::move(out_read);
        ::fcntl(to_.get(), F_SETFL, O_NONBLOCK);
        ::fcntl(from_.get(), F_SETFL, O_NONBLOCK);
        return {};
    }

    // Sends one request and takes its reply within the deadline. Empty on
    // success; else why not, and the helper is gone.
    QString exchange(const std::string& request, Clock::time_point deadline, int ms_allowed,
                     std::int64_t reply_cap, std::string& payload) {
        std::size_t sent = 0;
        std::string got;
        std::int64_t want = -1;  // the payload's length once the frame's head is in
        for (;;) {
            pollfd fds[2] = {{from_.get(), POLLIN, 0}, {to_.get(), POLLOUT, 0}};
            const nfds_t n = sent < request.size() ? 2 : 1;
            const int ready = ::poll(fds, n, ms_until(deadline));
            if (ready < 0 && errno == EINTR) continue;
            if (ready == 0) {
                stop();
                return QStringLiteral("the reader took longer than %1").arg(seconds_in_words(ms_allowed));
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
            got.append(buf, std::size_t(r));
            if (want < 0 && got.size() >= 4) {
                want = std::int64_t(wire::get_u32(got.data()));
                if (want > reply_cap) {
                    stop();
                    return QStringLiteral("the reader's answer was larger than %1")
                        .arg(size_in_words(qsizetype(reply_cap)));
                }
            }
            if (want >= 0 && std::int64_t(got.size()) >= want + 4) {
                if (std::int64_t(got.size()) > want + 4 || sent < request.size()) {
                    stop();
                    return QStringLiteral("the reader's answer was malformed");
                }
                payload = got.substr(4);
                return {};
            }
        }
    }

    // Ends the helper: input closed, a moment to leave by itself, then killed;
    // reaped in every case. Gives the wait status (-1 when none was running).
    int stop(int grace_ms = 0) {
        if (pid_ <= 0) return -1;
        to_.reset();
        from_.reset();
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
    Fd to_, from_;
};

// The thread's helper started ahead, never yet used, and whether the thread
// wants one.
thread_local std::unique_ptr<Helper> t_spare;
thread_local bool t_prestart = false;

// A running helper for the message under way: the spare when there is one,
// else a new one; with prestarting on, a new spare is started behind it.
QString take_helper(std::unique_ptr<Helper>& helper, const QString& program, const ReaderLimits& limits) {
    QString why;
    if (t_spare && t_spare->running()) helper = std::move(t_spare);
    else why = helper->start(program, limits);
    if (t_prestart && why.isEmpty()) {
        t_spare = std::make_unique<Helper>();
        if (!t_spare->start(program, limits).isEmpty()) t_spare.reset();
    }
    return why;
}

AttachmentText unreadable(const AttachedPart& part, const QString& why) {
    AttachmentText out;
    out.description = binary_description(part, {});
    out.markdown = QStringLiteral("*This attachment could not be read: %1.*").arg(why);
    return out;
}

}  // namespace

bool needs_helper(const AttachedPart& part) { return helper_kind(part) != nullptr; }

std::vector<std::optional<AttachmentText>> read_in_helper(const std::vector<const AttachedPart*>& parts,
                                                          std::int64_t max_chars) {
    std::vector<std::optional<AttachmentText>> results(parts.size());
    if (parts.empty()) return results;
    const ReaderLimits limits = g_limits;
    const QString program = reader_program();
    const SigpipeHeld held;
    auto helper = std::make_unique<Helper>();
    const auto message_deadline = Clock::now() + std::chrono::milliseconds(limits.ms_per_message);
    for (std::size_t i = 0; i < parts.size(); ++i) {
        const AttachedPart& part = *parts[i];
        const HelperKind* kind = helper_kind(part);
        if (!kind) continue;
        if (Clock::now() >= message_deadline) {
            results[i] = unreadable(part,
                                    QStringLiteral("the time for this message's attachments (%1) was spent")
                                        .arg(seconds_in_words(limits.ms_per_message)));
            continue;
        }
        if (!helper->running()) {
            if (const QString why = take_helper(helper, program, limits); !why.isEmpty()) {
                results[i] = unreadable(part, why);
                continue;
            }
        }
        wire::Request request;
        request.kind = kind->name;
        request.name = part.name.toStdString();
        request.max_chars = std::uint64_t(std::max<std::int64_t>(1, max_chars));
        request.max_pages = limits.max_pages;
        request.data.assign(part.data.constData(), std::size_t(part.data.size()));
        // The message's time left may be shorter than a file's.
        const int allowed = std::min(limits.ms_per_file, ms_until(message_deadline));
        std::string payload;
        const QString why = helper->exchange(wire::encode(request),
                                             Clock::now() + std::chrono::milliseconds(allowed), allowed,
                                             limits.reply_bytes, payload);
        if (!why.isEmpty()) {
            results[i] = unreadable(part, why);
            continue;
        }
        wire::Reply reply;
        if (!wire::decode(payload, reply)) {
            helper->stop();
            results[i] = unreadable(part, QStringLiteral("the reader's answer was malformed"));
            continue;
        }
        if (reply.status == wire::kNoReader) {
            results[i] = unreadable(part, QStringLiteral("the reader program has no reader for it"));
            continue;
        }
        AttachmentText text = kind->format(part, reply);
        if (!text.markdown.isEmpty()) results[i] = std::move(text);
    }
    helper->stop(1000);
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
std::uint64_t helpers_started() { return g_started.load(); }

HelperPrestart::HelperPrestart() { t_prestart = true; }

HelperPrestart::~HelperPrestart() {
    t_prestart = false;
    t_spare.reset();  // its input closes; it is killed and reaped
}

}  // namespace papyra::attach
