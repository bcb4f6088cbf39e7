// papyra-read: reads attached files with document libraries, apart from the
// window and the commands, so that a library's crash, hang or runaway memory
// costs one attachment's text and nothing more. Started by the runner (see
// attach/runner.h) with its requests on standard input and its replies on
// standard output; before anything else it limits its own address space and
// CPU time and binds itself to the program that started it (attach/helper/life.h).
#include "attach/helper/life.h"
#include "attach/helper/readers.h"
#include "attach/protocol.h"

#include <poppler-global.h>

#include <cerrno>
#include <cstring>
#include <new>
#include <string_view>

#include <unistd.h>

namespace {

using namespace papyra::attach;

struct Reader {
    std::string_view kind;
    void (*read)(const wire::Request&, helper::Answer&);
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

// A runner that stopped reading wants no more: the helper leaves.
void write_all(const std::string& s) {
    const char* p = s.data();
    std::size_t n = s.size();
    while (n > 0) {
        const ssize_t put = ::write(1, p, n);
        if (put < 0 && errno == EINTR) continue;
        if (put <= 0) ::_exit(1);
        p += put;
        n -= std::size_t(put);
    }
}

void quiet(const std::string&, void*) {}

}  // namespace

namespace papyra::attach::helper {

void Answer::head(const wire::Reply& reply) { write_all(wire::encode_head(id_, reply)); }
void Answer::unit(const wire::Unit& unit) { write_all(wire::encode_unit(id_, units_++, unit)); }
void Answer::end() { write_all(wire::encode_end(id_)); }

}  // namespace papyra::attach::helper

int main(int argc, char** argv) {
    // First of all, before any library allocates: the limits and the parent.
    wire::limit_memory(wire::number_argument(argc, argv, "--memory-mb"));
    wire::stay_with_parent(wire::number_argument(argc, argv, "--parent"),
                           wire::number_argument(argc, argv, "--cpu-seconds"));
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
        helper::Answer answer(request.id);
        const Reader* reader = nullptr;
        for (const Reader& r : kReaders)
            if (r.kind == request.kind) reader = &r;
        if (reader) {
            reader->read(request, answer);
        } else {
            wire::Reply none;
            none.status = wire::kNoReader;
            answer.head(none);
            answer.end();
        }
    }
}
