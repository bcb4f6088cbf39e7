#include "attach/zip.h"

#include "mime/charset.h"

#include <zlib.h>

#include <algorithm>
#include <cstring>

namespace papyra::attach {
namespace {

constexpr std::uint32_t kLocalSig = 0x04034b50;
constexpr std::uint32_t kCentralSig = 0x02014b50;
constexpr std::uint32_t kEndSig = 0x06054b50;
constexpr std::int64_t kLocalHeader = 30;
constexpr std::int64_t kCentralHeader = 46;
constexpr std::int64_t kEndRecord = 22;
// Inflate in steps of this many bytes, so that memory follows what the data
// really gives, never what the entry declares.
constexpr std::int64_t kInflateStep = 64 * 1024;

std::uint16_t u16(const QByteArray& d, std::int64_t at) {
    const auto* p = reinterpret_cast<const unsigned char*>(d.constData()) + at;
    return std::uint16_t(p[0] | p[1] << 8);
}

std::uint32_t u32(const QByteArray& d, std::int64_t at) {
    const auto* p = reinterpret_cast<const unsigned char*>(d.constData()) + at;
    return std::uint32_t(p[0]) | std::uint32_t(p[1]) << 8 | std::uint32_t(p[2]) << 16 |
           std::uint32_t(p[3]) << 24;
}

std::uint64_t u64(const QByteArray& d, std::int64_t at) {
    return std::uint64_t(u32(d, at)) | std::uint64_t(u32(d, at + 4)) << 32;
}

bool fits(const QByteArray& d, std::int64_t at, std::int64_t n) {
    return at >= 0 && n >= 0 && at + n <= d.size();
}

// Names are UTF-8 when flag 11 says so or when they are valid as such (most
// archivers write UTF-8 without the flag); else the old DOS code page, of
// which Latin-1 gives the letters that matter here.
QString entry_name(const QByteArray& raw) {
    return is_valid_utf8(raw) ? QString::fromUtf8(raw) : QString::fromLatin1(raw);
}

// The 64-bit sizes and offset of the ZIP64 extra field, where the 32-bit
// fields hold their all-ones marker.
void zip64_fields(const QByteArray& d, std::int64_t extra, std::int64_t len, ZipEntry& e, bool offset) {
    std::int64_t at = extra;
    while (at + 4 <= extra + len && fits(d, at, 4)) {
        const std::uint16_t id = u16(d, at), size = u16(d, at + 2);
        const std::int64_t body = at + 4;
        if (!fits(d, body, size) || body + size > extra + len) return;
        if (id == 0x0001) {
            std::int64_t p = body;
            auto take = [&](std::uint64_t& field) {
                if (field != 0xFFFFFFFFu || p + 8 > body + size) return;
                field = u64(d, p);
                p += 8;
            };
            take(e.size);
            take(e.compressed);
            if (offset) take(e.local_offset);
            return;
        }
        at = body + size;
    }
}

}  // namespace

bool looks_like_zip(const QByteArray& data) {
    return data.startsWith("PK\x03\x04") || data.startsWith("PK\x05\x06");
}

ZipArchive::ZipArchive(const QByteArray& data) : data_(data) {
    if (data_.size() < kEndRecord) return;
    // The end record sits in the last 22 bytes plus a comment of up to 64 KB.
    const std::int64_t last = data_.size() - kEndRecord;
    const std::int64_t first = std::max<std::int64_t>(0, last - 0xFFFF);
    for (std::int64_t at = last; at >= first; --at) {
        if (data_.at(at) == 'P' && u32(data_, at) == kEndSig) {
            list_central(at);
            if (!entries_.empty()) return;
            break;
        }
    }
    if (data_.startsWith("PK\x03\x04")) list_local();
}

bool ZipArchive::add(ZipEntry entry) {
    if (int(entries_.size()) >= kZipMaxEntries) {
        listing_cut_ = true;
        return false;
    }
    entries_.push_back(std::move(entry));
    return true;
}

void ZipArchive::list_central(std::int64_t eocd) {
    const std::int64_t offset = u32(data_, eocd + 16);
    const std::int64_t size = u32(data_, eocd + 12);
    if (!fits(data_, offset, size)) return;
    // The declared count is not trusted: the headers are read while they are
    // there, inside the directory's declared bytes.
    const std::int64_t end = offset + size;
    std::int64_t at = offset;
    while (at + kCentralHeader <= end && u32(data_, at) == kCentralSig) {
        const std::int64_t name_len = u16(data_, at + 28), extra_len = u16(data_, at + 30),
                           comment_len = u16(data_, at + 32);
        const std::int64_t next = at + kCentralHeader + name_len + extra_len + comment_len;
        if (next > end) break;
        if (name_len > 0 && name_len <= kZipMaxNameLength) {
            ZipEntry e;
            e.flags = u16(data_, at + 8);
            e.method = u16(data_, at + 10);
            e.compressed = u32(data_, at + 20);
            e.size = u32(data_, at + 24);
            e.local_offset = u32(data_, at + 42);
            e.name = entry_name(data_.mid(at + kCentralHeader, name_len));
            zip64_fields(data_, at + kCentralHeader + name_len, extra_len, e, true);
            if (!add(std::move(e))) return;
        }
        at = next;
    }
}

void ZipArchive::list_local() {
    recovered_ = true;
    std::int64_t at = 0;
    while (fits(data_, at, kLocalHeader) && u32(data_, at) == kLocalSig) {
        const std::int64_t name_len = u16(data_, at + 26), extra_len = u16(data_, at + 28);
        const std::int64_t body = at + kLocalHeader + name_len + extra_len;
        if (body > data_.size()) break;
        ZipEntry e;
        e.flags = u16(data_, at + 6);
        e.method = u16(data_, at + 8);
        e.compressed = u32(data_, at + 18);
        e.size = u32(data_, at + 22);
        e.local_offset = std::uint64_t(at);
        e.name = entry_name(data_.mid(at + kLocalHeader, name_len));
        zip64_fields(data_, at + kLocalHeader + name_len, extra_len, e, false);
        std::int64_t next = -1;
        if (!(e.flags & 8) && e.compressed <= std::uint64_t(data_.size() - body)) {
            next = body + std::int64_t(e.compressed);
        } else {
            // Sizes follow the data (or lie): the next header is the next
            // signature, and the entry reaches up to it.
            next = data_.indexOf("PK\x03\x04", body);
            e.compressed = std::uint64_t((next < 0 ? data_.size() : next) - body);
            if (e.flags & 8) e.size = 0;
        }
        if (name_len > 0 && name_len <= kZipMaxNameLength && !add(std::move(e))) return;
        if (next < 0 || next <= at) break;
        at = next;
    }
}

const ZipEntry* ZipArchive::find(const QString& name) const {
    for (const ZipEntry& e : entries_)
        if (e.name == name) return &e;
    return nullptr;
}

ZipArchive::Read ZipArchive::read(const ZipEntry& entry) {
    Read out;
    if (!entry.readable() || entry.local_offset > std::uint64_t(data_.size())) return out;
    const auto header = std::int64_t(entry.local_offset);
    if (!fits(data_, header, kLocalHeader) || u32(data_, header) != kLocalSig) return out;
    const std::int64_t body = header + kLocalHeader + u16(data_, header + 26) + u16(data_, header + 28);
    if (body > data_.size()) return out;
    const std::int64_t there = data_.size() - body;
    const std::int64_t stored = std::int64_t(std::min<std::uint64_t>(entry.compressed, std::uint64_t(there)));
    const bool clipped = entry.compressed > std::uint64_t(there);
    const std::int64_t limit = std::min(kZipMaxEntryBytes, kZipMaxTotalBytes - total_read_);
    if (limit <= 0) {
        out.status = Status::Cut;
        return out;
    }
    const auto* in = reinterpret_cast<const unsigned char*>(data_.constData()) + body;

    if (entry.method == 0) {
        const std::int64_t n = std::min(stored, limit);
        out.bytes = QByteArray(reinterpret_cast<const char*>(in), n);
        out.status = n < stored || clipped ? Status::Cut : Status::Complete;
        total_read_ += n;
        return out;
    }

    z_stream z;
    std::memset(&z, 0, sizeof z);
    if (inflateInit2(&z, -MAX_WBITS) != Z_OK) return out;
    z.next_in = const_cast<unsigned char*>(in);
    z.avail_in = uInt(std::min<std::int64_t>(stored, 0x7FFFFFFF));
    bool ended = false, bounded = false;
    for (;;) {
        const std::int64_t have = out.bytes.size();
        const std::int64_t room = std::min(kInflateStep, limit - have);
        if (room <= 0) {
            bounded = true;
            break;
        }
        out.bytes.resize(have + room);
        z.next_out = reinterpret_cast<unsigned char*>(out.bytes.data()) + have;
        z.avail_out = uInt(room);
        const int rc = inflate(&z, Z_NO_FLUSH);
        out.bytes.resize(have + room - std::int64_t(z.avail_out));
        if (rc == Z_STREAM_END) {
            ended = true;
            break;
        }
        if (rc != Z_OK) break;  // damaged data, or the input ran out before the end
        const std::int64_t consumed = stored - std::int64_t(z.avail_in);
        if (out.bytes.size() > kZipRatioGrace &&
            out.bytes.size() > kZipMaxRatio * std::max<std::int64_t>(1, consumed)) {
            bounded = true;
            break;
        }
        if (z.avail_out != 0 && z.avail_in == 0) break;  // no more input
    }
    inflateEnd(&z);
    total_read_ += out.bytes.size();
    if (ended && !bounded) out.status = Status::Complete;
    else if (!out.bytes.isEmpty() || bounded) out.status = Status::Cut;
    return out;
}

QByteArray ZipArchive::read(const QString& name, bool* cut) {
    const ZipEntry* e = find(name);
    if (!e) return {};
    Read r = read(*e);
    if (cut && r.status == Status::Cut) *cut = true;
    return r.status == Status::Unreadable ? QByteArray() : r.bytes;
}

}  // namespace papyra::attach
