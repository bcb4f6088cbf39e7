// The helper program as a process: it never outlives the program that
// started it (each of its holds on its own, then the program killed with a
// helper at work), it runs under its CPU limit, and a page it had no time to
// check reaches the document as a line, never as text.
#include "attach/helper/life.h"
#include "attach/pdf.h"
#include "attach/protocol.h"
#include "attach/runner.h"
#include "base/fd.h"
#include "base/files.h"

#include <QFile>
#include <QRegularExpression>
#include <QTemporaryDir>

#include <gtest/gtest.h>

#include <cerrno>
#include <csignal>
#include <cstdlib>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include <fcntl.h>
#include <poll.h>
#include <spawn.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

extern char** environ;

using namespace papyra;
using namespace papyra::attach;

namespace {

// A helper started as the runner starts one, its pipes and lifeline in our hands.
struct Started {
    pid_t pid = -1;
    Fd to, from, lifeline;
};

Started start(const char* program, const std::vector<std::string>& args) {
    int in[2], out[2], life[2];
    if (::pipe2(in, O_CLOEXEC) != 0 || ::pipe2(out, O_CLOEXEC) != 0 || ::pipe2(life, O_CLOEXEC) != 0)
        return {};
    Fd in_read(in[0]), out_write(out[1]), life_read(life[0]);
    Started s;
    s.to = Fd(in[1]);
    s.from = Fd(out[0]);
    s.lifeline = Fd(life[1]);
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_adddup2(&actions, in_read.get(), 0);
    posix_spawn_file_actions_adddup2(&actions, out_write.get(), 1);
    posix_spawn_file_actions_adddup2(&actions, life_read.get(), wire::kLifelineFd);
    std::vector<std::string> all{program};
    all.insert(all.end(), args.begin(), args.end());
    std::vector<char*> argv;
    argv.reserve(all.size() + 1);
    for (std::string& a : all) argv.push_back(a.data());
    argv.push_back(nullptr);
    if (::posix_spawn(&s.pid, program, &actions, nullptr, argv.data(), environ) != 0) s.pid = -1;
    posix_spawn_file_actions_destroy(&actions);
    return s;
}

// How `pid` (a child of ours) ended, once it has within `ms`; nothing when it
// still runs (it is then killed and reaped, so no test leaves one behind).
std::optional<int> ended_within(pid_t pid, int ms) {
    const int pidfd = int(::syscall(SYS_pidfd_open, pid, 0));
    if (pidfd >= 0) {
        pollfd p{pidfd, POLLIN, 0};
        ::poll(&p, 1, ms);
        ::close(pidfd);
    }
    int status = 0;
    if (::waitpid(pid, &status, WNOHANG) == pid) return status;
    ::kill(pid, SIGKILL);
    ::waitpid(pid, &status, 0);
    return std::nullopt;
}

// Whether a process that is not our child has ended within `ms`.
bool gone_within(pid_t pid, int ms) {
    const int pidfd = int(::syscall(SYS_pidfd_open, pid, 0));
    if (pidfd < 0) return errno == ESRCH;
    pollfd p{pidfd, POLLIN, 0};
    const bool gone = ::poll(&p, 1, ms) == 1;
    ::close(pidfd);
    if (!gone) ::kill(pid, SIGKILL);
    return gone;
}

bool read_exact(int fd, char* p, std::size_t n) {
    while (n > 0) {
        const ssize_t got = ::read(fd, p, n);
        if (got < 0 && errno == EINTR) continue;
        if (got <= 0) return false;
        p += got;
        n -= std::size_t(got);
    }
    return true;
}

// Writes a request and reads the whole reply, frame by frame.
bool ask(Started& s, const wire::Request& request, wire::Reply& reply) {
    const std::string bytes = wire::encode(request);
    if (::write(s.to.get(), bytes.data(), bytes.size()) != ssize_t(bytes.size())) return false;
    bool has_head = false;
    while (!reply.complete) {
        char head[4];
        if (!read_exact(s.from.get(), head, 4)) return false;
        std::string payload(wire::get_u32(head), '\0');
        if (!read_exact(s.from.get(), payload.data(), payload.size())) return false;
        if (!wire::take_frame(payload, request.id, has_head, reply)) return false;
    }
    return true;
}

std::string arg(long long n) { return std::to_string(n); }

const std::string kParent = arg(::getpid());

}  // namespace

// Each hold alone, on the real helper, while the others stay in place.
TEST(HelperLife, EachHoldEndsAnOrphanedHelper) {
    // The lifeline breaks (the runner gone, the program still there).
    {
        Started s = start(PAPYRA_READER, {"--parent", kParent});
        ASSERT_GT(s.pid, 0);
        s.lifeline.reset();
        const std::optional<int> status = ended_within(s.pid, 5000);
        ASSERT_TRUE(status) << "still running with its lifeline broken";
        EXPECT_TRUE(WIFEXITED(*status) && WEXITSTATUS(*status) == wire::kExitOrphaned) << *status;
    }
    // The parent it was given is not its parent (it died before the helper
    // could bind itself, and the helper was handed to another).
    {
        Started s = start(PAPYRA_READER, {"--parent", arg(::getppid())});
        ASSERT_GT(s.pid, 0);
        const std::optional<int> status = ended_within(s.pid, 5000);
        ASSERT_TRUE(status) << "still running under a stranger";
        EXPECT_TRUE(WIFEXITED(*status) && WEXITSTATUS(*status) == wire::kExitOrphaned) << *status;
    }
    // The thread that started it ends: the death signal follows the thread.
    // The thread waits for an answer first, so the helper is bound by then.
    {
        Started s;
        std::thread([&] {
            s = start(PAPYRA_READER, {"--parent", kParent});
            wire::Request none;
            none.id = 1;
            none.kind = "none";
            wire::Reply reply;
            EXPECT_TRUE(ask(s, none, reply));
            EXPECT_EQ(reply.status, wire::kNoReader);
        }).join();
        ASSERT_GT(s.pid, 0);
        const std::optional<int> status = ended_within(s.pid, 5000);
        ASSERT_TRUE(status) << "still running after the thread that started it ended";
        EXPECT_TRUE(WIFSIGNALED(*status) && WTERMSIG(*status) == SIGKILL) << *status;
    }
}

TEST(HelperLife, RunsUnderItsCpuLimit) {
    Started s = start(PAPYRA_READER, {"--parent", kParent, "--cpu-seconds", "25"});
    ASSERT_GT(s.pid, 0);
    // Bound by the time it answers.
    wire::Request none;
    none.id = 1;
    none.kind = "none";
    wire::Reply reply;
    ASSERT_TRUE(ask(s, none, reply));
    QFile limits(QStringLiteral("/proc/%1/limits").arg(s.pid));
    ASSERT_TRUE(limits.open(QIODevice::ReadOnly));
    const QByteArray text = limits.readAll();
    EXPECT_TRUE(QRegularExpression(QStringLiteral("Max cpu time +25 +25 +seconds"))
                    .match(QString::fromLatin1(text))
                    .hasMatch())
        << text.toStdString();
    s.to.reset();
    EXPECT_TRUE(ended_within(s.pid, 5000));
}

// The program killed while its helper works: the helper goes too. The test
// starts itself as that program (the variable below makes it one), which
// reads a file with the stand-in helper that never answers.
TEST(HelperLife, KilledProgramLeavesNoHelper) {
    if (std::getenv("PAPYRA_TEST_HOLD_HELPER")) {
        set_reader_program(QStringLiteral(PAPYRA_FAKE_READER));
        const AttachedPart hang{
            QStringLiteral("hang.pdf"), QStringLiteral("application/pdf"), {}, "%PDF-1.4\n"};
        ReadBudget budget;
        read_in_helper({&hang}, 1000, budget);
        std::_Exit(0);  // only if nobody killed it
    }
    QTemporaryDir tmp;
    const QByteArray fifo = file_name_bytes(tmp.path() + QStringLiteral("/pids"));
    ASSERT_EQ(::mkfifo(fifo.constData(), 0600), 0);
    Fd pids(::open(fifo.constData(), O_RDONLY | O_NONBLOCK | O_CLOEXEC));
    ASSERT_TRUE(pids.valid());
    std::vector<std::string> env{"PAPYRA_TEST_HOLD_HELPER=1",
                                 "PAPYRA_FAKE_READER_PIDS=" + fifo.toStdString()};
    for (char** e = environ; *e; ++e) env.emplace_back(*e);
    std::vector<char*> envp;
    envp.reserve(env.size() + 1);
    for (std::string& e : env) envp.push_back(e.data());
    envp.push_back(nullptr);
    std::string self = file_name_bytes(QFile::symLinkTarget(QStringLiteral("/proc/self/exe"))).toStdString();
    std::string filter = "--gtest_filter=HelperLife.KilledProgramLeavesNoHelper";
    char* argv[] = {self.data(), filter.data(), nullptr};
    posix_spawn_file_actions_t quiet;
    posix_spawn_file_actions_init(&quiet);
    posix_spawn_file_actions_addopen(&quiet, 1, "/dev/null", O_WRONLY, 0);
    posix_spawn_file_actions_addopen(&quiet, 2, "/dev/null", O_WRONLY, 0);
    pid_t program = -1;
    const int spawned = ::posix_spawn(&program, self.c_str(), &quiet, nullptr, argv, envp.data());
    posix_spawn_file_actions_destroy(&quiet);
    ASSERT_EQ(spawned, 0);

    pollfd ready{pids.get(), POLLIN, 0};
    ASSERT_EQ(::poll(&ready, 1, 20000), 1) << "the helper never said it was at work";
    char line[32] = {};
    ASSERT_GT(::read(pids.get(), line, sizeof line - 1), 0);
    const pid_t helper = pid_t(std::atol(line));
    ASSERT_GT(helper, 0);
    const int pidfd = int(::syscall(SYS_pidfd_open, helper, 0));
    ASSERT_GE(pidfd, 0) << "the helper is there before the program is killed";
    ::close(pidfd);

    ::kill(program, SIGKILL);
    int status = 0;
    ::waitpid(program, &status, 0);
    EXPECT_TRUE(gone_within(helper, 5000)) << "helper " << helper << " outlived the program";
}

// A page the real helper had no time left to check: its text is not sent,
// and the document says so in its place.
TEST(HelperLife, APageWithoutTimeToCheckIsNotShown) {
    Started s = start(PAPYRA_READER, {"--parent", kParent});
    ASSERT_GT(s.pid, 0);
    wire::Request request;
    request.id = 9;
    request.kind = "pdf";
    request.name = "c.pdf";
    request.max_chars = 10000;
    request.max_pages = 100;
    request.ms = 0;
    const QByteArray contract = read_bytes(QStringLiteral(PAPYRA_FIXTURES "/pdf/contract.pdf"));
    request.data.assign(contract.constData(), std::size_t(contract.size()));
    wire::Reply reply;
    ASSERT_TRUE(ask(s, request, reply));
    ASSERT_EQ(reply.units.size(), 1u);
    EXPECT_FALSE(reply.units[0].checked);
    EXPECT_TRUE(reply.units[0].text.empty());
    const AttachmentText text = pdf_text(
        {QStringLiteral("c.pdf"), QStringLiteral("application/pdf"), {}, contract}, reply);
    EXPECT_EQ(text.markdown,
              QStringLiteral("*Page 1 is not shown: its text could not be checked for hidden words.*"));
    EXPECT_EQ(text.note, QStringLiteral("*Pages 2 to 3 of `c.pdf` not read.*"));
    s.to.reset();
    EXPECT_TRUE(ended_within(s.pid, 5000));
}
