/*
 * Lists a ZIP archive's entries once, in the constructor, and unpacks them on demand. The
 * constructor searches backwards for the end record and walks the central directory it points to;
 * if that gives no entry, it walks the local headers from the first byte. Both walks pass their
 * entries to add(), and mark_shared() then flags overlaps in a central listing. read() goes back
 * to the entry's local header to find the data, and charges the budget for the bytes it puts out.
 */
#include "attach/zip.h"

#include "attach/text_tools.h"
#include "mime/charset.h"

#include <zlib.h>

#include <algorithm>
#include <cstring>
#include <numeric>

namespace papyra::attach {
namespace {

// Signatures are compared as little-endian numbers: the bytes 50 4B 03 04 ("PK", 3, 4) read
// through u32() as 0x04034b50.
constexpr std::uint32_t kLocalSig = 0x04034b50;
constexpr std::uint32_t kCentralSig = 0x02014b50;
constexpr std::uint32_t kEndSig = 0x06054b50;
// The fixed part of each record; names, extra fields and comments of variable length follow it.
constexpr std::int64_t kLocalHeader = 30;
constexpr std::int64_t kCentralHeader = 46;
constexpr std::int64_t kEndRecord = 22;
// Inflate in steps of this many bytes, so that memory follows what the data
// really gives, never what the entry declares.
constexpr std::int64_t kInflateStep = 64 * 1024;

// Little-endian, with no bounds check of its own: callers first make sure the bytes are there, by
// fits() or a loop condition. The bytes 34 12 give 0x1234.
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

// The upper half of code page 437, the format's code page for names
// without the UTF-8 flag.
constexpr char16_t kCp437[128] = {
    0x00C7, 0x00FC, 0x00E9, 0x00E2, 0x00E4, 0x00E0, 0x00E5, 0x00E7, 0x00EA, 0x00EB, 0x00E8, 0x00EF, 0x00EE,
    0x00EC, 0x00C4, 0x00C5, 0x00C9, 0x00E6, 0x00C6, 0x00F4, 0x00F6, 0x00F2, 0x00FB, 0x00F9, 0x00FF, 0x00D6,
    0x00DC, 0x00A2, 0x00A3, 0x00A5, 0x20A7, 0x0192, 0x00E1, 0x00ED, 0x00F3, 0x00FA, 0x00F1, 0x00D1, 0x00AA,
    0x00BA, 0x00BF, 0x2310, 0x00AC, 0x00BD, 0x00BC, 0x00A1, 0x00AB, 0x00BB, 0x2591, 0x2592, 0x2593, 0x2502,
    0x2524, 0x2561, 0x2562, 0x2556, 0x2555, 0x2563, 0x2551, 0x2557, 0x255D, 0x255C, 0x255B, 0x2510, 0x2514,
    0x2534, 0x252C, 0x251C, 0x2500, 0x253C, 0x255E, 0x255F, 0x255A, 0x2554, 0x2569, 0x2566, 0x2560, 0x2550,
    0x256C, 0x2567, 0x2568, 0x2564, 0x2565, 0x2559, 0x2558, 0x2552, 0x2553, 0x256B, 0x256A, 0x2518, 0x250C,
    0x2588, 0x2584, 0x258C, 0x2590, 0x2580, 0x03B1, 0x00DF, 0x0393, 0x03C0, 0x03A3, 0x03C3, 0x00B5, 0x03C4,
    0x03A6, 0x0398, 0x03A9, 0x03B4, 0x221E, 0x03C6, 0x03B5, 0x2229, 0x2261, 0x00B1, 0x2265, 0x2264, 0x2320,
    0x2321, 0x00F7, 0x2248, 0x00B0, 0x2219, 0x00B7, 0x221A, 0x207F, 0x00B2, 0x25A0, 0x00A0};

// The UTF-8 name of Info-ZIP's Unicode path field (0x7075), when the field
// is there and still belongs to the name beside it (its CRC matches).
QByteArray unicode_path(const QByteArray& d, std::int64_t extra, std::int64_t len, const QByteArray& raw);

// The sources are tried from the most explicit to the least. The lone byte 0x81 without flag or
// Unicode field is not valid UTF-8, so it reaches the table and becomes kCp437[1], U+00FC.
QString entry_name(const QByteArray& raw, std::uint16_t flags, const QByteArray& unicode) {
    if (flags & 0x0800) return decode_utf8_lossy(raw);
    if (!unicode.isEmpty() && is_valid_utf8(unicode)) return QString::fromUtf8(unicode);
    if (is_valid_utf8(raw)) return QString::fromUtf8(raw);
    QString out;
    out.reserve(raw.size());
    for (const char ch : raw) {
        const auto b = static_cast<unsigned char>(ch);
        // One control byte drops the whole CP437 attempt: the raw name is decoded again from its
        // start, so no name mixes two decodings.
        if (b < 0x20 || b == 0x7F) return decode_text(raw, QByteArray());
        out += b < 0x80 ? QChar(b) : QChar(kCp437[b - 0x80]);
    }
    return out;
}

// The 64-bit sizes and offset of the ZIP64 extra field, where the 32-bit
// fields hold their all-ones marker.
void zip64_fields(const QByteArray& d, std::int64_t extra, std::int64_t len, ZipEntry& e, bool offset) {
    std::int64_t at = extra;
    while (at + 4 <= extra + len && fits(d, at, 4)) {
        const std::uint16_t id = u16(d, at), size = u16(d, at + 2);
        const std::int64_t body = at + 4;
        // A field that claims to run past the extra area ends the search, and the entry keeps its
        // 32-bit values.
        if (!fits(d, body, size) || body + size > extra + len) return;
        if (id == 0x0001) {
            std::int64_t p = body;
            auto take = [&](std::uint64_t& field) {
                // The 64-bit values are packed without gaps, and just the fields holding the
                // marker have one, so p moves on for those alone. With size at the marker and
                // compressed at 500, the first 8 bytes go to size and compressed stays 500. The
                // order of the calls below is therefore part of the format.
                if (field != 0xFFFFFFFFu || p + 8 > body + size) return;
                field = u64(d, p);
                p += 8;
            };
            take(e.size);
            take(e.compressed);
            // A local header has no offset field, and list_local() has already set the real
            // position.
            if (offset) take(e.local_offset);
            return;
        }
        at = body + size;
    }
}

QByteArray unicode_path(const QByteArray& d, std::int64_t extra, std::int64_t len, const QByteArray& raw) {
    std::int64_t at = extra;
    while (at + 4 <= extra + len && fits(d, at, 4)) {
        const std::uint16_t id = u16(d, at), size = u16(d, at + 2);
        const std::int64_t body = at + 4;
        if (!fits(d, body, size) || body + size > extra + len) return {};
        // The body is a version byte, four bytes of CRC and then the name, so a field of size 12
        // carries a name of 7 bytes.
        if (id == 0x7075 && size > 5 && d.at(body) == 1) {
            const auto crc = std::uint32_t(
                crc32(0, reinterpret_cast<const Bytef*>(raw.constData()), uInt(raw.size())));
            if (u32(d, body + 1) != crc) return {};
            return d.mid(body + 5, size - 5);
        }
        at = body + size;
    }
    return {};
}

}  // namespace

bool looks_like_zip(const QByteArray& data) {
    return data.startsWith("PK\x03\x04") || data.startsWith("PK\x05\x06");
}

ZipArchive::ZipArchive(const QByteArray& data, ReadBudget* budget) : data_(data), budget_(budget) {
    if (!budget_) {
        own_budget_ = std::make_unique<ReadBudget>();
        budget_ = own_budget_.get();
    }
    if (data_.size() < kEndRecord) return;
    // The end record sits in the last 22 bytes plus a comment of up to 64 KB.
    const std::int64_t last = data_.size() - kEndRecord;
    const std::int64_t first = std::max<std::int64_t>(0, last - 0xFFFF);
    for (std::int64_t at = last; at >= first; --at) {
        // The match nearest the end is the one tried. If its directory lists nothing, the loop
        // breaks and the local headers get their turn.
        if (data_.at(at) == 'P' && u32(data_, at) == kEndSig) {
            list_central(at);
            if (!entries_.empty()) {
                // Needs the full listing, since groups are found by comparing all entries.
                // list_local() can do without it: each of its entries starts no earlier than the
                // end of the one before.
                mark_shared();
                return;
            }
            break;
        }
    }
    if (data_.startsWith("PK\x03\x04")) list_local();
}

// False tells the walk that called it to stop. listing_cut_ is set when an entry beyond the limit
// turns up, so a listing of exactly kZipMaxEntries does not count as cut.
bool ZipArchive::add(ZipEntry entry) {
    if (int(entries_.size()) >= kZipMaxEntries) {
        listing_cut_ = true;
        return false;
    }
    by_name_.insert(entry.name, int(entries_.size()));  // a later duplicate: the first wins
    entries_.push_back(std::move(entry));
    return true;
}

// Entries whose bytes overlap (a central directory may name the same data
// any number of times, each copy a fresh bomb) are grouped; the first of
// each group in the listing is the one read.
void ZipArchive::mark_shared() {
    struct Span {
        std::int64_t start, end;
        int index;
    };
    std::vector<Span> spans;
    spans.reserve(entries_.size());
    for (std::size_t i = 0; i < entries_.size(); ++i) {
        const ZipEntry& e = entries_[i];
        // The offset may be any 64-bit number, so it is limited while still unsigned; cast first,
        // a huge one would turn negative.
        const auto start = std::int64_t(std::min<std::uint64_t>(e.local_offset, std::uint64_t(data_.size())));
        std::int64_t end = start + kLocalHeader;
        if (fits(data_, start, kLocalHeader) && u32(data_, start) == kLocalSig) {
            // The lengths come from the local header, as in read(), so the span covers the bytes
            // that read() would take.
            const std::int64_t body = start + kLocalHeader + u16(data_, start + 26) + u16(data_, start + 28);
            end = body + std::int64_t(std::min<std::uint64_t>(
                             e.compressed, std::uint64_t(std::max<std::int64_t>(0, data_.size() - body))));
        }
        spans.push_back({start, std::max(end, start + 1), int(i)});
    }
    // With the spans in order of start, one pass that remembers the furthest end so far finds
    // every overlap.
    std::sort(spans.begin(), spans.end(), [](const Span& a, const Span& b) {
        return a.start != b.start ? a.start < b.start : a.index < b.index;
    });
    std::size_t group = 0;
    std::int64_t group_end = -1;
    auto close_group = [&](std::size_t end) {
        if (end - group < 2) return;
        // The entry kept is the one listed first, which need not be the one that starts first in
        // the file.
        int first = spans[group].index;
        for (std::size_t k = group; k < end; ++k) first = std::min(first, spans[k].index);
        for (std::size_t k = group; k < end; ++k)
            if (spans[k].index != first) entries_[std::size_t(spans[k].index)].shares_data_with = first;
    };
    for (std::size_t k = 0; k < spans.size(); ++k) {
        // Ends are exclusive. Spans 0-100, 50-80, 90-120 and 120-150 make one group of the first
        // three and start another at 120.
        if (spans[k].start >= group_end) {
            close_group(k);
            group = k;
            group_end = spans[k].end;
        } else {
            // A span inside a longer one must not pull the end back: in 0-100, 50-80, 90-120 the
            // third would otherwise look separate.
            group_end = std::max(group_end, spans[k].end);
        }
    }
    // No later span comes to close the last group.
    close_group(spans.size());
}

void ZipArchive::list_central(std::int64_t eocd) {
    const std::int64_t offset = u32(data_, eocd + 16);
    const std::int64_t size = u32(data_, eocd + 12);
    // A directory said to lie beyond the file lists nothing, which sends the constructor to the
    // local headers.
    if (!fits(data_, offset, size)) return;
    // The declared count is not trusted: the headers are read while they are
    // there, inside the directory's declared bytes.
    const std::int64_t end = offset + size;
    std::int64_t at = offset;
    while (at + kCentralHeader <= end && u32(data_, at) == kCentralSig) {
        const std::int64_t name_len = u16(data_, at + 28), extra_len = u16(data_, at + 30),
                           comment_len = u16(data_, at + 32);
        const std::int64_t next = at + kCentralHeader + name_len + extra_len + comment_len;
        // Checked before the name and extra field are touched; as end lies within the data, both
        // are then in reach.
        if (next > end) break;
        // An entry with an empty or overlong name is passed over, but its lengths still lead to
        // the next header.
        if (name_len > 0 && name_len <= kZipMaxNameLength) {
            ZipEntry e;
            e.flags = u16(data_, at + 8);
            e.method = u16(data_, at + 10);
            e.compressed = u32(data_, at + 20);
            e.size = u32(data_, at + 24);
            e.local_offset = u32(data_, at + 42);
            const QByteArray raw = data_.mid(at + kCentralHeader, name_len);
            e.name = entry_name(raw, e.flags,
                                unicode_path(data_, at + kCentralHeader + name_len, extra_len, raw));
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
        const QByteArray raw = data_.mid(at + kLocalHeader, name_len);
        e.name = entry_name(raw, e.flags, unicode_path(data_, at + kLocalHeader + name_len, extra_len, raw));
        zip64_fields(data_, at + kLocalHeader + name_len, extra_len, e, false);
        std::int64_t next = -1;
        // Bit 3 says the sizes come after the data, so the header's own cannot be used to step on.
        // Otherwise a header at 0 with a 5-byte name, no extra field and 100 compressed bytes has
        // its body at 35 and the next header at 135.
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
        // Without a further signature, the entry just added reaches to the end of the file.
        if (next < 0 || next <= at) break;
        at = next;
    }
}

// The pointer goes into entries_, which is filled in the constructor alone, so it stays valid as
// long as the archive does.
const ZipEntry* ZipArchive::find(const QString& name) const {
    const auto it = by_name_.constFind(name);
    return it == by_name_.constEnd() ? nullptr : &entries_[std::size_t(*it)];
}

// The status starts as Unreadable, so each early return that sets no other reports that.
ZipArchive::Read ZipArchive::read(const ZipEntry& entry) {
    Read out;
    if (entry.shares_data_with >= 0) {
        out.status = Status::Shared;
        return out;
    }
    if (!entry.readable() || entry.local_offset > std::uint64_t(data_.size())) return out;
    const auto header = std::int64_t(entry.local_offset);
    if (!fits(data_, header, kLocalHeader) || u32(data_, header) != kLocalSig) return out;
    // The local header's own lengths count here, because its extra field may differ in length from
    // the central directory's.
    const std::int64_t body = header + kLocalHeader + u16(data_, header + 26) + u16(data_, header + 28);
    if (body > data_.size()) return out;
    const std::int64_t there = data_.size() - body;
    const std::int64_t stored = std::int64_t(std::min<std::uint64_t>(entry.compressed, std::uint64_t(there)));
    const bool clipped = entry.compressed > std::uint64_t(there);
    const std::int64_t limit = std::min(kZipMaxEntryBytes, budget_->inflated_left);
    // Strictly less: when both bounds are equal, the stop is put down to the entry and not to the
    // budget.
    const bool by_budget = budget_->inflated_left <
                           kZipMaxEntryBytes;  // the budget, not the entry, bounds it
    // With no allowance left, even an empty entry is reported as Cut, as nothing of it was looked
    // at.
    if (limit <= 0) {
        budget_spent_ = true;
        out.status = Status::Cut;
        return out;
    }
    const auto* in = reinterpret_cast<const unsigned char*>(data_.constData()) + body;

    if (entry.method == 0) {
        // With 1000 bytes there and 600 left in the budget, 600 are copied, the status is Cut and
        // the budget is marked as spent.
        const std::int64_t n = std::min(stored, limit);
        out.bytes = QByteArray(reinterpret_cast<const char*>(in), n);
        out.status = n < stored || clipped ? Status::Cut : Status::Complete;
        budget_->take_inflated(n);
        if (n < stored && by_budget) budget_spent_ = true;
        return out;
    }

    z_stream z;
    // Zeroed allocator fields make zlib use its default ones.
    std::memset(&z, 0, sizeof z);
    // Negative window bits select raw deflate, which is what ZIP stores: no zlib header or trailer
    // around the data.
    if (inflateInit2(&z, -MAX_WBITS) != Z_OK) return out;
    z.next_in = const_cast<unsigned char*>(in);
    z.avail_in = uInt(std::min<std::int64_t>(stored, 0x7FFFFFFF));
    bool ended = false, bounded = false;
    for (;;) {
        const std::int64_t have = out.bytes.size();
        // The last step shrinks to what the limit leaves, so the output never passes it.
        const std::int64_t room = std::min(kInflateStep, limit - have);
        if (room <= 0) {
            bounded = true;
            break;
        }
        out.bytes.resize(have + room);
        z.next_out = reinterpret_cast<unsigned char*>(out.bytes.data()) + have;
        z.avail_out = uInt(room);
        const int rc = inflate(&z, Z_NO_FLUSH);
        // Trims the buffer to what inflate() wrote: a step of 65536 with 65000 left over adds 536
        // bytes.
        out.bytes.resize(have + room - std::int64_t(z.avail_out));
        if (rc == Z_STREAM_END) {
            ended = true;
            break;
        }
        if (rc != Z_OK) break;  // damaged data, or the input ran out before the end
        const std::int64_t consumed = stored - std::int64_t(z.avail_in);
        // 10,000 bytes consumed allow 2,000,000 out, so an output of 2 MiB stops here. From 5,000
        // bytes the ratio alone would allow 1,000,000, but the grace lets the output reach 1 MiB
        // first.
        if (out.bytes.size() > kZipRatioGrace &&
            out.bytes.size() > kZipMaxRatio * std::max<std::int64_t>(1, consumed)) {
            bounded = true;
            break;
        }
        if (z.avail_out != 0 && z.avail_in == 0) break;  // no more input
    }
    inflateEnd(&z);
    // Charged however the loop ended, so cut and damaged entries use up the budget too.
    budget_->take_inflated(out.bytes.size());
    // A stop by the ratio falls short of the limit and does not mark the budget as spent.
    if (bounded && by_budget && out.bytes.size() >= limit) budget_spent_ = true;
    // Data that breaks off after giving some bytes is Cut; if it gave none and met no bound, the
    // status stays Unreadable.
    if (ended && !bounded) out.status = Status::Complete;
    else if (!out.bytes.isEmpty() || bounded) out.status = Status::Cut;
    return out;
}

// Nothing is cached: each call unpacks the entry again and is charged again.
QByteArray ZipArchive::read(const QString& name, bool* cut) {
    const ZipEntry* e = find(name);
    if (!e) return {};
    Read r = read(*e);
    // Bytes shared with another entry are a damaged archive's, never read twice.
    if (cut && (r.status == Status::Cut || r.status == Status::Shared)) *cut = true;
    return r.status == Status::Unreadable ? QByteArray() : r.bytes;
}

}  // namespace papyra::attach
