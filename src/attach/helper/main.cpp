// papyra-read: reads attached files with document libraries, apart from the
// window and the commands, so that a library's crash, hang or runaway memory
// costs one attachment's text and nothing more. Started by the runner (see
// attach/runner.h) with its requests on standard input and its replies on
// standard output; it limits its own address space before anything else.
#include "attach/helper/readers.h"
#include "attach/protocol.h"

#include <poppler-global.h>

#include <cerrno>
#include <csignal>
#include <cstring>
#include <new>
#include <string_view>

#include <unistd.h>

namespace {

using namespace papyra::attach;

struct Reader {
    std::string_view kind;
    wire::Reply (*read)(const wire::Request&);
};

constexpr Reader kReaders[] = {
    {"pdf", helper::read_pdf},
};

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

bool write_all(const std::string& s) {
    const char* p = s.data();
    std::size_t n = s.size();
    while (n > 0) {
        const ssize_t put = ::write(1, p, n);
        if (put < 0 && errno == EINTR) continue;
        if (put <= 0) return false;
        p += put;
        n -= std::size_t(put);
    }
    return true;
}

void quiet(const std::string&, void*) {}

}  // namespace

int main(int argc, char** argv) {
    // First of all, before any library allocates: the memory limit.
    wire::limit_memory(wire::memory_argument(argc, argv));
    std::set_new_handler([] { ::_exit(wire::kExitNoMemory); });
    poppler::set_debug_error_function(quiet, nullptr);
    for (;;) {
        char head[4];
        if (!read_exact(head, 4)) return 0;  // the runner is done
        std::string payload(wire::get_u32(head), '\0');
        if (!read_exact(payload.data(), payload.size())) return 1;
        wire::Request request;
        if (!wire::decode(payload, request)) return 1;
        payload.clear();
        payload.shrink_to_fit();
        wire::Reply reply;
        reply.status = wire::kNoReader;
        for (const Reader& r : kReaders)
            if (r.kind == request.kind) reply = r.read(request);
        if (!write_all(wire::encode(reply))) return 1;
    }
}
