/*
 * Loads a compound file's tables once, then answers directory and stream lookups from memory.
 * Opening builds the sector table first, because the directory, the mini table and the mini stream
 * are all chains walked through it; any later reordering would walk empty tables. Lookups find an
 * entry by name among a storage's children and pass its index on to read the stream. Damaged
 * chains give shorter data, while a bad header, an empty sector table or a missing root entry
 * refuses the whole file.
 */
#include "mime/cfb.h"

#include "mime/mapi.h"

#include <algorithm>

namespace papyra {
namespace {

constexpr unsigned char kSignature[8] = {0xD0, 0xCF, 0x11, 0xE0, 0xA1, 0xB1, 0x1A, 0xE1};
// Higher values are markers such as free sector or end of chain.
constexpr std::uint32_t kMaxRegular = 0xFFFFFFFA;
constexpr std::uint32_t kMiniSector = 64;

}  // namespace

bool CompoundFile::has_signature(const QByteArray& bytes) {
    return bytes.size() >= 8 &&
           std::equal(kSignature, kSignature + 8, reinterpret_cast<const unsigned char*>(bytes.constData()));
}

// `size` is an upper limit: the result is shorter when the chain or the source ends first. Regular
// sector 3 of 512 bytes starts at 512 + 3 * 512 = 2048, mini sector 3 at 3 * 64 = 192.
QByteArray CompoundFile::chain(std::uint32_t start, std::uint64_t size, bool mini) const {
    const std::vector<std::uint32_t>& table = mini ? minifat_ : fat_;
    const std::uint32_t unit = mini ? kMiniSector : sector_size_;
    const QByteArray& source = mini ? ministream_ : bytes_;
    const qsizetype base = mini ? 0 : qsizetype(sector_size_);  // sector 0 follows the header
    QByteArray out;
    // A chain never has more links than the source has sectors: past that it
    // loops, and what it gave is all there is.
    const qsizetype max_steps = source.size() / qsizetype(unit) + 1;
    std::uint32_t s = start;
    // The end-of-chain marker needs no test of its own, being larger than any table index.
    for (qsizetype step = 0; std::uint64_t(out.size()) < size && s < table.size() && step < max_steps;
         ++step) {
        const qsizetype at = base + qsizetype(s) * qsizetype(unit);
        if (at < 0 || at >= source.size()) break;
        // The last sector is cut to what remains: a size of 700 takes 512 bytes, then 188.
        const qsizetype want = qsizetype(std::min<std::uint64_t>(unit, size - std::uint64_t(out.size())));
        out += source.mid(at, want);
        s = table[s];
    }
    return out;
}

std::optional<CompoundFile> CompoundFile::open(const QByteArray& bytes) {
    // The header's last table slot ends at 0x4C + 4 * 109 = 512, so the fixed header reads below
    // stay in bounds.
    if (!has_signature(bytes) || bytes.size() < 512) return std::nullopt;
    CompoundFile f;
    f.bytes_ = bytes;
    const char* h = bytes.constData();
    const std::uint16_t shift = mapi::le16(h + 0x1E);
    if (shift != 9 && shift != 12) return std::nullopt;
    f.sector_size_ = 1u << shift;
    // 2 to the power 6 is the 64 bytes that kMiniSector assumes.
    if (mapi::le16(h + 0x20) != 6) return std::nullopt;
    const std::uint32_t dir_start = mapi::le32(h + 0x30);
    f.mini_cutoff_ = mapi::le32(h + 0x38);
    const std::uint32_t minifat_start = mapi::le32(h + 0x3C);
    const std::uint32_t difat_start = mapi::le32(h + 0x44);

    // The sectors of the allocation table: 109 named in the header, the rest
    // in a chain of DIFAT sectors, each ending with the next one's number.
    const std::uint64_t sectors = std::uint64_t(bytes.size()) / f.sector_size_;
    std::vector<std::uint32_t> fat_sectors;
    fat_sectors.reserve(109);
    for (int i = 0; i < 109; ++i) fat_sectors.push_back(mapi::le32(h + 0x4C + 4 * i));
    const std::uint32_t per_sector = f.sector_size_ / 4;
    std::vector<bool> seen_difat(size_t(sectors + 1), false);
    for (std::uint32_t d = difat_start; d < sectors && !seen_difat[d] && fat_sectors.size() < sectors;) {
        seen_difat[d] = true;
        const qsizetype at = qsizetype(d + 1) * f.sector_size_;
        if (at + qsizetype(f.sector_size_) > bytes.size()) break;
        for (std::uint32_t i = 0; i + 1 < per_sector; ++i) fat_sectors.push_back(mapi::le32(h + at + 4 * i));
        d = mapi::le32(h + at + 4 * (per_sector - 1));
    }
    for (const std::uint32_t s : fat_sectors) {
        if (s > kMaxRegular || s >= sectors) continue;
        const qsizetype at = qsizetype(s + 1) * f.sector_size_;
        if (at + qsizetype(f.sector_size_) > bytes.size()) continue;
        // The cap keeps sectors listed twice from growing the table past the file's own sector
        // count.
        for (std::uint32_t i = 0; i < per_sector && f.fat_.size() < sectors; ++i)
            f.fat_.push_back(mapi::le32(h + at + 4 * i));
    }
    if (f.fat_.empty()) return std::nullopt;

    // No directory length is read, so the entry limit serves as the size: 65536 * 128 bytes, 8
    // MiB.
    const QByteArray dir = f.chain(dir_start, std::uint64_t(kCfbMaxEntries) * 128, false);
    for (qsizetype at = 0; at + 128 <= dir.size(); at += 128) {
        const char* e = dir.constData() + at;
        Entry entry;
        const std::uint16_t name_bytes = std::min<std::uint16_t>(mapi::le16(e + 0x40), 64);
        for (int i = 0; i + 1 < name_bytes; i += 2) {
            const std::uint16_t unit = mapi::le16(e + i);
            if (unit == 0) break;
            entry.name += QChar(unit);
        }
        entry.type = static_cast<std::uint8_t>(e[0x42]);
        entry.left = mapi::le32(e + 0x44);
        entry.right = mapi::le32(e + 0x48);
        entry.child = mapi::le32(e + 0x4C);
        entry.start = mapi::le32(e + 0x74);
        entry.size = std::uint64_t(mapi::le32(e + 0x78)) | (std::uint64_t(mapi::le32(e + 0x7C)) << 32);
        if (f.sector_size_ == 512) entry.size &= 0xFFFFFFFF;  // the high half is undefined in version 3
        // Unused entries are kept too, since left, right and child are indexes into this list.
        f.entries_.push_back(entry);
    }
    if (f.entries_.empty() || f.entries_[0].type != 5) return std::nullopt;
    f.minifat_.clear();
    const QByteArray minifat = f.chain(minifat_start, std::uint64_t(bytes.size()), false);
    for (qsizetype i = 0; i + 4 <= minifat.size(); i += 4)
        f.minifat_.push_back(mapi::le32(minifat.constData() + i));
    // The root entry's start and size describe the mini stream, which holds the small streams'
    // bytes.
    f.ministream_ = f.chain(f.entries_[0].start, f.entries_[0].size, false);
    return f;
}

// Siblings form a binary tree, walked with an explicit stack so that a deep one cannot exhaust the
// call stack. Entry 2 with left 1 and right 3 gives 2, 1, 3: not sorted.
std::vector<int> CompoundFile::children(int storage) const {
    std::vector<int> out;
    if (storage < 0 || size_t(storage) >= entries_.size()) return out;
    std::vector<bool> seen(entries_.size(), false);
    std::vector<std::uint32_t> stack{entries_[size_t(storage)].child};
    while (!stack.empty()) {
        const std::uint32_t i = stack.back();
        stack.pop_back();
        // An absent sibling, kNone, is dropped here as out of range.
        if (i >= entries_.size() || seen[i]) continue;
        seen[i] = true;
        out.push_back(int(i));
        stack.push_back(entries_[i].right);
        stack.push_back(entries_[i].left);
    }
    return out;
}

int CompoundFile::child(int storage, const QString& name) const {
    for (const int i : children(storage))
        if (entries_[size_t(i)].name.compare(name, Qt::CaseInsensitive) == 0) return i;
    return -1;
}

QByteArray CompoundFile::stream(int entry, qsizetype cap) const {
    if (cap <= 0 || entry < 0 || size_t(entry) >= entries_.size() || entries_[size_t(entry)].type != 2)
        return {};
    const Entry& e = entries_[size_t(entry)];
    const std::uint64_t size = std::min<std::uint64_t>(e.size, std::uint64_t(cap));
    // The declared size picks the table, not the capped one: with a cutoff of 4096, a 5000-byte
    // stream read with a cap of 100 still lies in regular sectors.
    QByteArray out = chain(e.start, size, e.size < mini_cutoff_);
    bytes_read_ += out.size();
    return out;
}

}  // namespace papyra
