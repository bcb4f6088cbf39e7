#pragma once
// What the window and the commands say to the helper program that reads
// attachments with a document library, and what it answers, over its standard
// input and output. Plain C++ with no Qt, since the helper links none.
//
// Every message is one frame: a 4-byte big-endian length, then that many
// bytes of fields, each again a 4-byte big-endian length and its bytes.
//   request: kind ("pdf"), file name, most characters wanted, most pages, data
//   reply:   status, detail, units in the file (pages), units read, each unit's text
// The helper answers each request before it reads the next; end of input ends it.
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <string>
#include <string_view>
#include <vector>

#include <sys/resource.h>

namespace papyra::attach::wire {

// The helper's exit status when an allocation failed under its memory limit.
constexpr int kExitNoMemory = 86;

// Reply statuses besides "ok".
constexpr std::string_view kEncrypted = "encrypted";
constexpr std::string_view kDamaged = "damaged";
constexpr std::string_view kNoReader = "no-reader";

struct Request {
    std::string kind, name;
    std::uint64_t max_chars = 0, max_pages = 0;
    std::string data;
};

struct Reply {
    std::string status = "ok";
    std::string detail;
    std::uint64_t units_total = 0;
    std::vector<std::string> units;  // the text of each unit read, in order
};

inline void put_u32(std::string& out, std::uint32_t n) {
    const char b[4] = {char(n >> 24), char(n >> 16), char(n >> 8), char(n)};
    out.append(b, 4);
}

inline std::uint32_t get_u32(const char* p) {
    const auto* u = reinterpret_cast<const unsigned char*>(p);
    return std::uint32_t(u[0]) << 24 | std::uint32_t(u[1]) << 16 | std::uint32_t(u[2]) << 8 | u[3];
}

inline void put_field(std::string& out, std::string_view s) {
    put_u32(out, std::uint32_t(s.size()));
    out.append(s.data(), s.size());
}

// The fields of one frame's payload, in order; fails on a length that runs
// past the end.
class Fields {
public:
    explicit Fields(std::string_view payload) : rest_(payload) {}
    bool next(std::string_view& field) {
        if (rest_.size() < 4) return false;
        const std::uint32_t n = get_u32(rest_.data());
        if (n > rest_.size() - 4) return false;
        field = rest_.substr(4, n);
        rest_.remove_prefix(4 + std::size_t(n));
        return true;
    }
    bool number(std::uint64_t& value) {
        std::string_view f;
        if (!next(f) || f.empty() || f.size() > 18) return false;
        value = 0;
        for (const char c : f) {
            if (c < '0' || c > '9') return false;
            value = value * 10 + std::uint64_t(c - '0');
        }
        return true;
    }
    bool done() const { return rest_.empty(); }

private:
    std::string_view rest_;
};

// The whole frame (length included) for a list of fields.
inline std::string frame(const std::string& fields) {
    std::string out;
    out.reserve(fields.size() + 4);
    put_u32(out, std::uint32_t(fields.size()));
    return out + fields;
}

inline std::string encode(const Request& r) {
    std::string f;
    put_field(f, r.kind);
    put_field(f, r.name);
    put_field(f, std::to_string(r.max_chars));
    put_field(f, std::to_string(r.max_pages));
    put_field(f, r.data);
    return frame(f);
}

inline bool decode(std::string_view payload, Request& r) {
    Fields in(payload);
    std::string_view kind, name, data;
    if (!in.next(kind) || !in.next(name) || !in.number(r.max_chars) || !in.number(r.max_pages) ||
        !in.next(data) || !in.done())
        return false;
    r.kind.assign(kind);
    r.name.assign(name);
    r.data.assign(data);
    return true;
}

inline std::string encode(const Reply& r) {
    std::string f;
    put_field(f, r.status);
    put_field(f, r.detail);
    put_field(f, std::to_string(r.units_total));
    put_field(f, std::to_string(r.units.size()));
    for (const std::string& u : r.units) put_field(f, u);
    return frame(f);
}

// Refuses what no helper would send: an unknown status, more units read than
// the file has, a count that disagrees with the texts.
inline bool decode(std::string_view payload, Reply& r) {
    Fields in(payload);
    std::string_view status, detail;
    std::uint64_t count = 0;
    if (!in.next(status) || !in.next(detail) || !in.number(r.units_total) || !in.number(count)) return false;
    if (status != "ok" && status != kEncrypted && status != kDamaged && status != kNoReader) return false;
    if (count > r.units_total) return false;
    r.status.assign(status);
    r.detail.assign(detail);
    r.units.clear();
    for (std::uint64_t i = 0; i < count; ++i) {
        std::string_view u;
        if (!in.next(u)) return false;
        r.units.emplace_back(u);
    }
    return in.done();
}

// Whether this build runs under AddressSanitizer or ThreadSanitizer, which
// reserve terabytes of address space at start and so cannot run under an
// address-space limit.
#if defined(__SANITIZE_ADDRESS__) || defined(__SANITIZE_THREAD__)
constexpr bool kSanitizerBuild = true;
#elif defined(__has_feature)
#if __has_feature(address_sanitizer) || __has_feature(thread_sanitizer)
constexpr bool kSanitizerBuild = true;
#else
constexpr bool kSanitizerBuild = false;
#endif
#else
constexpr bool kSanitizerBuild = false;
#endif

// For the helper's first act: its address space limited to `megabytes`
// (nothing in sanitizer builds). Gives whether a limit is in force.
inline bool limit_memory(unsigned long megabytes) {
    if (kSanitizerBuild || megabytes == 0) return false;
    rlimit lim{};
    lim.rlim_cur = lim.rlim_max = rlim_t(megabytes) * 1024 * 1024;
    return ::setrlimit(RLIMIT_AS, &lim) == 0;
}

// "--memory-mb N" among the helper's arguments; 0 when absent.
inline unsigned long memory_argument(int argc, char** argv) {
    for (int i = 1; i + 1 < argc; ++i)
        if (std::strcmp(argv[i], "--memory-mb") == 0) return std::strtoul(argv[i + 1], nullptr, 10);
    return 0;
}

}  // namespace papyra::attach::wire
