#pragma once
// What keeps a helper from outliving the program that started it, for the
// helper's first acts (the stand-in helper of the tests does the same). Three
// holds, because each alone has a gap:
// - the parent-death signal is sent when the thread that started the helper
//   ends, not the program, and is lost when the program died before it is set;
// - so the helper then checks that its parent is still the one it was given;
// - and watches a lifeline, a pipe whose other end only the runner holds: it
//   breaks when the runner ends the helper or the program dies in any way, even
//   while the helper's reader is deep in a library call.
// The CPU limit bounds what a helper spins through where no clock is looked at.
#include "attach/protocol.h"

#include <cerrno>
#include <csignal>
#include <thread>

#include <poll.h>
#include <sys/prctl.h>
#include <sys/resource.h>
#include <unistd.h>

namespace papyra::attach::wire {

// The helper's exit status when it finds itself an orphan.
constexpr int kExitOrphaned = 87;

// Binds the helper to `parent` (0: started by hand, nothing to bind to) and
// limits its CPU time to `cpu_seconds` (0: none). Never returns when the
// parent is already gone.
inline void stay_with_parent(unsigned long parent, unsigned long cpu_seconds) {
    // A helper that crashes is reported by its exit status; a core file in the
    // user's folder helps no one.
    const rlimit no_core{0, 0};
    ::setrlimit(RLIMIT_CORE, &no_core);
    if (cpu_seconds > 0) {
        const rlimit cpu{rlim_t(cpu_seconds), rlim_t(cpu_seconds)};
        ::setrlimit(RLIMIT_CPU, &cpu);
    }
    if (parent == 0) return;
    ::prctl(PR_SET_PDEATHSIG, SIGKILL);
    if (::getppid() != pid_t(parent)) ::_exit(kExitOrphaned);
    std::thread([] {
        // Nothing is ever written: readable means the other end is closed.
        pollfd lifeline{kLifelineFd, POLLIN, 0};
        while (::poll(&lifeline, 1, -1) < 0 && errno == EINTR) {}
        ::_exit(kExitOrphaned);
    }).detach();
}

}  // namespace papyra::attach::wire
