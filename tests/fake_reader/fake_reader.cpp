// A stand-in for papyra-read that misbehaves on request, for the runner's
// tests: it speaks the helper's protocol, binds itself to its parent as the
// real one does, and does what the attachment's name begins with:
//   "hang"     blocks without using CPU time (and first writes its pid to the
//              FIFO named by PAPYRA_FAKE_READER_PIDS, when set);
//   "crash"    aborts; "memory" allocates without bound;
//   "garbage"  answers a frame that holds no reply;
//   "flood"    announces and writes an answer far over any cap;
//   "big"      answers one page of a million bytes (under the old fixed cap);
//   "exit"     leaves without reading the rest of the request (closing its
//              input before its output);
//   "twice"    answers, and at once begins the same answer again;
//   "ms"       answers with the time it was given for the file ("ms=N");
//   "stale"    answers, then sends that answer again when the next request
//              comes, and answers that one never;
//   "partial"  sends its head (3 pages) and a first page, then blocks;
// any other name is read as a page "<name> read by <pid>; open: <its
// descriptors>", so a test can tell which helper read it and that it was
// given nothing but its pipes, stderr and lifeline.
#include "attach/helper/life.h"
#include "attach/protocol.h"

#include <algorithm>
#include <cerrno>
#include <cstdlib>
#include <new>
#include <string>
#include <vector>

#include <dirent.h>
#include <fcntl.h>
#include <unistd.h>

using namespace papyra::attach;

namespace {

bool read_exact(char* p, std::size_t n) {
    while (n > 0) {
        const ssize_t got = ::read(0, p, n);
        if (got < 0 && errno == EINTR) continue;
        if (got <= 0) return false;
        p += got;
        n -= std::size_t(got);
    }
    return true;
}

void write_all(const std::string& s) {
    std::size_t done = 0;
    while (done < s.size()) {
        const ssize_t put = ::write(1, s.data() + done, s.size() - done);
        if (put <= 0) std::_Exit(1);
        done += std::size_t(put);
    }
}

// One field of the request, read on its own, so that "exit" can leave with
// the rest unread.
bool read_field(std::string& out) {
    char head[4];
    if (!read_exact(head, 4)) return false;
    out.assign(wire::get_u32(head), '\0');
    return read_exact(out.data(), out.size());
}

bool starts(const std::string& s, const char* prefix) { return s.rfind(prefix, 0) == 0; }

// The descriptors open here, " 0 1 2 3" when nothing of the runner's leaked in.
std::string open_fds() {
    std::string out;
    DIR* dir = ::opendir("/proc/self/fd");
    if (!dir) return " ?";
    std::vector<int> fds;
    while (const dirent* e = ::readdir(dir))
        if (e->d_name[0] != '.' && std::atoi(e->d_name) != ::dirfd(dir)) fds.push_back(std::atoi(e->d_name));
    ::closedir(dir);
    std::sort(fds.begin(), fds.end());
    for (const int fd : fds) out += " " + std::to_string(fd);
    return out;
}

void tell_pid() {
    const char* fifo = std::getenv("PAPYRA_FAKE_READER_PIDS");
    if (!fifo) return;
    const int fd = ::open(fifo, O_WRONLY | O_CLOEXEC);
    if (fd < 0) return;
    const std::string line = std::to_string(::getpid()) + "\n";
    if (::write(fd, line.data(), line.size()) < 0) std::_Exit(1);
    ::close(fd);
}

std::string page_reply(std::uint64_t id, std::uint64_t total, const std::string& text) {
    wire::Reply reply;
    reply.units_total = total;
    reply.units.push_back(wire::Unit{text, true, 0, 0});
    return wire::encode(id, reply);
}

}  // namespace

int main(int argc, char** argv) {
    const bool limited = wire::limit_memory(wire::number_argument(argc, argv, "--memory-mb"));
    wire::stay_with_parent(wire::number_argument(argc, argv, "--parent"),
                           wire::number_argument(argc, argv, "--cpu-seconds"));
    std::set_new_handler([] { ::_exit(wire::kExitNoMemory); });
    std::string stale;
    for (;;) {
        char head[4];
        if (!read_exact(head, 4)) return 0;
        if (!stale.empty()) {
            write_all(stale);
            stale.clear();
            std::string skip;
            for (int i = 0; i < 7; ++i)
                if (!read_field(skip)) return 1;
            continue;  // never answered
        }
        std::string id_field, kind, name, rest;
        if (!read_field(id_field) || !read_field(kind) || !read_field(name)) return 1;
        const std::uint64_t id = std::strtoull(id_field.c_str(), nullptr, 10);
        if (starts(name, "exit")) {
            // Input closed first and output a moment later, so that the
            // runner's next write meets a pipe without a reader.
            ::close(0);
            ::usleep(200 * 1000);
            return 3;
        }
        std::string max_chars, max_pages, ms;
        if (!read_field(max_chars) || !read_field(max_pages) || !read_field(ms) || !read_field(rest))
            return 1;
        if (starts(name, "hang")) {
            tell_pid();
            for (;;) ::pause();
        }
        if (starts(name, "crash")) std::abort();
        if (starts(name, "memory")) {
            // Never touched, so only address space is spent; without a limit
            // (sanitizer builds) it stops after 8 GB and answers nothing.
            std::vector<char*> kept;
            kept.reserve(limited ? 1 << 20 : 128);
            for (int i = 0; i < (limited ? 1 << 20 : 128); ++i) kept.push_back(new char[64 << 20]);
            return 4;
        }
        if (starts(name, "garbage")) {
            write_all(wire::frame("not fields at all"));
            continue;
        }
        if (starts(name, "flood")) {
            std::string head_only;
            wire::put_u32(head_only, 0x7FFFFFFF);
            write_all(head_only);
            const std::string chunk(1 << 16, 'x');
            for (;;) write_all(chunk);
        }
        if (starts(name, "ms")) {
            write_all(page_reply(id, 1, "ms=" + ms));
            continue;
        }
        if (starts(name, "big")) {
            write_all(page_reply(id, 1, std::string(1'000'000, 'b')));
            continue;
        }
        if (starts(name, "partial")) {
            wire::Reply three;
            three.units_total = 3;
            write_all(wire::encode_head(id, three) +
                      wire::encode_unit(id, 0, wire::Unit{name + " page one", true, 0, 0}));
            for (;;) ::pause();
        }
        const std::string answer = page_reply(
            id, 1, name + " read by " + std::to_string(::getpid()) + "; open:" + open_fds());
        if (starts(name, "twice")) {
            write_all(answer + answer.substr(0, 3));
            continue;
        }
        write_all(answer);
        if (starts(name, "stale")) stale = answer;
    }
}
