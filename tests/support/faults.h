#pragma once
// Faults made real for tests: a write limit that fails every write beyond a
// size as a full disk would (any user can set it), and small file systems
// mounted over a folder where the machine allows mounting.
#include <QString>

#include <string>

namespace papyra::testing {

// While alive, a write that would make any file larger than max_bytes fails
// with EFBIG ("File too large") instead of ending the process.
class WriteLimit {
public:
    explicit WriteLimit(long max_bytes);
    ~WriteLimit();
    WriteLimit(const WriteLimit&) = delete;
    WriteLimit& operator=(const WriteLimit&) = delete;

private:
    unsigned long old_cur_ = 0, old_max_ = 0;
    void (*old_handler_)(int) = nullptr;
};

// A tmpfs of the given size (bytes), optionally read-only, mounted over an
// existing folder for the life of the object. A process that is not root
// first moves into a user and mount namespace of its own (for good: the
// mount is seen by this process only). mounted() is false, with the reason
// in why(), where neither is allowed.
class SmallDisk {
public:
    SmallDisk(const QString& folder, long size_bytes, bool read_only = false);
    ~SmallDisk();
    SmallDisk(const SmallDisk&) = delete;
    SmallDisk& operator=(const SmallDisk&) = delete;
    bool mounted() const { return mounted_; }
    const std::string& why() const { return why_; }
    // Ends the mount now (what lay in the folder before shows again).
    void unmount();

private:
    std::string target_;
    bool mounted_ = false;
    std::string why_;
};

// Makes a folder refuse new entries: a read-only mount where the process is
// root (for whom permission bits do not count), the permission bits otherwise.
class ReadOnlyFolder {
public:
    explicit ReadOnlyFolder(const QString& folder);
    ~ReadOnlyFolder() { undo(); }
    ReadOnlyFolder(const ReadOnlyFolder&) = delete;
    ReadOnlyFolder& operator=(const ReadOnlyFolder&) = delete;
    bool active() const { return active_; }
    const std::string& why() const { return why_; }
    void undo();

private:
    QString folder_;
    SmallDisk* disk_ = nullptr;
    bool active_ = false;
    std::string why_;
};

}  // namespace papyra::testing
