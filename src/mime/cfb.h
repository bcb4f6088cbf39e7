#pragma once
// The compound file (OLE2 structured storage) that holds a .msg: its
// directory of storages and streams, and a stream's bytes. Bounded: every
// sector chain stops after as many links as the file has sectors (a loop) or
// at a sector outside the file,
// the directory at kCfbMaxEntries, a stream at its declared size and the bytes
// the file has; a declared size is never what is allocated.
#include <QByteArray>
#include <QString>

#include <cstdint>
#include <optional>
#include <vector>

namespace papyra {

constexpr int kCfbMaxEntries = 65536;

class CompoundFile {
public:
    struct Entry {
        QString name;
        std::uint8_t type = 0;  // 1 storage, 2 stream, 5 root
        std::uint32_t left = 0, right = 0, child = 0;
        std::uint32_t start = 0;
        std::uint64_t size = 0;
    };
    static constexpr std::uint32_t kNone = 0xFFFFFFFF;

    // Nothing when the bytes are no compound file or its header or directory
    // cannot be read.
    static std::optional<CompoundFile> open(const QByteArray& bytes);

    static bool has_signature(const QByteArray& bytes);

    int root() const { return 0; }
    const Entry& entry(int i) const { return entries_[size_t(i)]; }
    // The entries directly inside a storage, each once.
    std::vector<int> children(int storage) const;
    // The child of `storage` with this name (case-insensitive), or -1.
    int child(int storage, const QString& name) const;
    // A stream's bytes, at most `cap` of them; none for a cap of 0 or less.
    QByteArray stream(int entry, qsizetype cap) const;
    // The stream bytes given out so far.
    qint64 bytes_read() const { return bytes_read_; }

private:
    QByteArray chain(std::uint32_t start, std::uint64_t size, bool mini) const;

    QByteArray bytes_;
    std::uint32_t sector_size_ = 512;
    std::uint32_t mini_cutoff_ = 4096;
    std::vector<std::uint32_t> fat_, minifat_;
    QByteArray ministream_;
    std::vector<Entry> entries_;
    mutable qint64 bytes_read_ = 0;
};

}  // namespace papyra
