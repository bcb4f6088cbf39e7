#pragma once
// What the window and the commands say to the helper program that reads
// attachments with a document library, and what it answers, over its standard
// input and output. Plain C++ with no Qt, since the helper links none.
//
// Every message is one frame: a 4-byte big-endian length, then that many
// bytes of fields, each again a 4-byte big-endian length and its bytes.
//   request: id, kind ("pdf"), file name, most characters wanted, most pages,
//            milliseconds the helper has for the file, data
// The helper answers each request, before it reads the next, with frames that
// all carry the request's id:
//   "head", id, status, detail, units in the file (pages)
//   "unit", id, index, checked (1/0), pixels rendered, microseconds, text  (each unit read, in order)
//   "end", id
// A unit is sent as soon as it is read, so what came before a crash or a hang
// is kept, and the unit being read when it happened is known. End of input
// ends the helper.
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

// The descriptor of the helper's end of its lifeline (see attach/helper/life.h),
// besides its standard input, output and error.
constexpr int kLifelineFd = 3;

// Reply statuses besides "ok".
constexpr std::string_view kEncrypted = "encrypted";
constexpr std::string_view kDamaged = "damaged";
constexpr std::string_view kNoReader = "no-reader";

struct Request {
    std::uint64_t id = 0;
    std::string kind, name;
    std::uint64_t max_chars = 0, max_pages = 0;
    std::uint64_t ms = 0;  // the helper's own time for the file; past it, units are not checked
    std::string data;
};

struct Unit {
    std::string text;
    // False when the unit could not be checked for text nobody sees (not
    // rendered in its time or memory): its text is empty and must not be shown.
    bool checked = true;
    std::uint64_t pixels = 0;  // the rendered image's size, 0 when nothing was rendered
    std::uint64_t micros = 0;  // the time the unit took
};

struct Reply {
    std::string status = "ok";
    std::string detail;
    std::uint64_t units_total = 0;
    std::vector<Unit> units;  // each unit read, in order
    bool complete = false;    // the end frame came: nothing was cut short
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

inline void put_number(std::string& out, std::uint64_t n) { put_field(out, std::to_string(n)); }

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
    put_number(f, r.id);
    put_field(f, r.kind);
    put_field(f, r.name);
    put_number(f, r.max_chars);
    put_number(f, r.max_pages);
    put_number(f, r.ms);
    put_field(f, r.data);
    return frame(f);
}

inline bool decode(std::string_view payload, Request& r) {
    Fields in(payload);
    std::string_view kind, name, data;
    if (!in.number(r.id) || !in.next(kind) || !in.next(name) || !in.number(r.max_chars) ||
        !in.number(r.max_pages) || !in.number(r.ms) || !in.next(data) || !in.done())
        return false;
    r.kind.assign(kind);
    r.name.assign(name);
    r.data.assign(data);
    return true;
}

// The frames of a reply, one at a time (the helper sends each as it is ready).
inline std::string encode_head(std::uint64_t id, const Reply& r) {
    std::string f;
    put_field(f, "head");
    put_number(f, id);
    put_field(f, r.status);
    put_field(f, r.detail);
    put_number(f, r.units_total);
    return frame(f);
}

inline std::string encode_unit(std::uint64_t id, std::uint64_t index, const Unit& u) {
    std::string f;
    put_field(f, "unit");
    put_number(f, id);
    put_number(f, index);
    put_field(f, u.checked ? "1" : "0");
    put_number(f, u.pixels);
    put_number(f, u.micros);
    put_field(f, u.text);
    return frame(f);
}

inline std::string encode_end(std::uint64_t id) {
    std::string f;
    put_field(f, "end");
    put_number(f, id);
    return frame(f);
}

// A whole reply as the helper sends it.
inline std::string encode(std::uint64_t id, const Reply& r) {
    std::string out = encode_head(id, r);
    for (std::size_t i = 0; i < r.units.size(); ++i) out += encode_unit(id, i, r.units[i]);
    return out + encode_end(id);
}

// Adds one frame's payload to the reply to request `id` being taken in.
// Refuses what no helper would send: a frame for another request (a helper
// that answers twice), anything before the head or after the end, an unknown
// status, units out of order or more than the file has, an unchecked unit
// with text.
inline bool take_frame(std::string_view payload, std::uint64_t id, bool& has_head, Reply& r) {
    Fields in(payload);
    std::string_view type;
    std::uint64_t frame_id = 0;
    if (r.complete || !in.next(type) || !in.number(frame_id) || frame_id != id) return false;
    if (type == "head") {
        std::string_view status, detail;
        if (has_head || !in.next(status) || !in.next(detail) || !in.number(r.units_total) || !in.done())
            return false;
        if (status != "ok" && status != kEncrypted && status != kDamaged && status != kNoReader) return false;
        r.status.assign(status);
        r.detail.assign(detail);
        has_head = true;
        return true;
    }
    if (!has_head) return false;
    if (type == "end") return (r.complete = in.done());
    std::uint64_t index = 0;
    std::string_view checked, text;
    Unit u;
    if (type != "unit" || !in.number(index) || index != r.units.size() || index >= r.units_total ||
        !in.next(checked) || (checked != "1" && checked != "0") || !in.number(u.pixels) ||
        !in.number(u.micros) || !in.next(text) || !in.done())
        return false;
    u.checked = checked == "1";
    if (!u.checked && !text.empty()) return false;
    u.text.assign(text);
    r.units.push_back(std::move(u));
    return true;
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

// The number after `name` among the helper's arguments ("--memory-mb 1024");
// 0 when absent.
inline unsigned long number_argument(int argc, char** argv, const char* name) {
    for (int i = 1; i + 1 < argc; ++i)
        if (std::strcmp(argv[i], name) == 0) return std::strtoul(argv[i + 1], nullptr, 10);
    return 0;
}

}  // namespace papyra::attach::wire
