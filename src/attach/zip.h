#pragma once
// A bounded reader of ZIP archives (Office files are ZIPs too), over zlib's
// raw inflate. Nothing the archive declares is trusted: sizes, offsets and
// counts are checked against the bytes that are there and against the bounds
// below, and a read that reaches a bound stops there and says so.
#include "attach/budget.h"

#include <QByteArray>
#include <QHash>
#include <QString>

#include <cstdint>
#include <memory>
#include <vector>

namespace papyra::attach {

// Entries listed at most: a real archive sent by mail holds far fewer, and a
// central directory of millions of tiny entries is a way to exhaust memory.
constexpr int kZipMaxEntries = 10000;
// Bytes one entry inflates to at most: an Office part larger than this holds
// more text than any document could show.
constexpr std::int64_t kZipMaxEntryBytes = 32 * 1024 * 1024;
// Inflated bytes per compressed byte at most, once an entry is past
// kZipRatioGrace bytes: XML compresses some 5 to 30 times, a zip bomb
// thousands of times.
constexpr std::int64_t kZipMaxRatio = 200;
constexpr std::int64_t kZipRatioGrace = 1024 * 1024;
// Characters of an entry name at most; longer names are not listed.
constexpr int kZipMaxNameLength = 1024;

struct ZipEntry {
    // As stored, "/" between folders: UTF-8 when flag 11 or the Unicode path
    // field says so, or when the bytes are valid UTF-8 (archivers that write
    // UTF-8 without the flag are common); else the format's own code page,
    // CP437, unless that gives control characters, where the charset
    // detector of attachments decides.
    QString name;
    std::uint64_t size = 0;          // uncompressed, as declared (never trusted)
    std::uint64_t compressed = 0;    // as declared, clipped to the bytes there
    std::uint16_t method = 0;        // 0 stored, 8 deflate; others are listed only
    std::uint16_t flags = 0;         // bit 0: encrypted
    std::uint64_t local_offset = 0;  // of its local header
    // The index of the first entry whose bytes overlap this one's, -1 when
    // none: such an entry is listed, never read (each copy of the same
    // bytes would be inflated again).
    int shares_data_with = -1;
    bool encrypted() const { return flags & 1; }
    bool folder() const { return name.endsWith(u'/'); }
    bool readable() const { return !encrypted() && (method == 0 || method == 8); }
};

class ZipArchive {
public:
    // Lists the central directory; when there is none (a file cut short), the
    // local headers from the start, as far as they go. Every byte read out
    // of the archive is taken from `budget` (the message's); without one the
    // archive has an allowance of its own of the same size.
    explicit ZipArchive(const QByteArray& data, ReadBudget* budget = nullptr);
    ZipArchive(const ZipArchive&) = delete;
    ZipArchive& operator=(const ZipArchive&) = delete;

    // Whether the bytes hold at least one entry.
    bool valid() const { return !entries_.empty(); }
    const std::vector<ZipEntry>& entries() const { return entries_; }
    // More entries were declared or found than kZipMaxEntries.
    bool listing_cut() const { return listing_cut_; }
    // The central directory was missing or broken: listed from local headers.
    bool recovered() const { return recovered_; }

    // The entry of that exact name, or null.
    const ZipEntry* find(const QString& name) const;

    enum class Status {
        Complete,    // every byte of the entry
        Cut,         // stopped at a bound or at the end of damaged data: the bytes so far
        Unreadable,  // encrypted, another method, or no data where the entry says
        Shared,      // its bytes are an earlier entry's (shares_data_with): not read again
    };
    struct Read {
        QByteArray bytes;
        Status status = Status::Unreadable;
    };
    // The entry's bytes, within the entry and ratio bounds and the budget.
    Read read(const ZipEntry& entry);
    // The named entry's bytes, empty when absent or unreadable; `cut` is set
    // when the bytes stop short of the entry's end.
    QByteArray read(const QString& name, bool* cut = nullptr);

    ReadBudget* budget() const { return budget_; }
    // A read stopped because the budget was spent.
    bool budget_spent() const { return budget_spent_; }

private:
    void list_central(std::int64_t eocd);
    void list_local();
    bool add(ZipEntry entry);
    void mark_shared();

    QByteArray data_;
    std::unique_ptr<ReadBudget> own_budget_;
    ReadBudget* budget_;
    std::vector<ZipEntry> entries_;
    QHash<QString, int> by_name_;  // the first entry of each name
    bool listing_cut_ = false;
    bool recovered_ = false;
    bool budget_spent_ = false;
};

// Whether the bytes start like a ZIP archive ("PK\3\4", or an empty one).
bool looks_like_zip(const QByteArray& data);

}  // namespace papyra::attach
