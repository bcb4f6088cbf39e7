#pragma once
// When a file in a folder is complete, learnt from the kernel (Linux inotify):
// a file written in place is complete when its writer closes it, a file
// renamed into the folder when it appears. Elsewhere, and where a folder's
// events cannot be had, there is nothing here and the caller falls back on
// listing the folder and waiting for files to stop changing.
#include <QString>

#include <vector>

namespace papyra::platform {

// Whether events about the folder's files tell the whole story. Network and
// user-space file systems (NFS, SMB/CIFS, FUSE, 9p) report only what this
// machine did to them, never what another one wrote there.
bool events_are_trustworthy(const QString& dir);

class FolderEvents {
public:
    enum class Kind {
        Closed,      // a writer closed the file
        MovedIn,     // the file was renamed into the folder (or linked there whole)
        Created,     // a new name, which its writer may still be filling
        Written,     // a writer has written to the file and may not be done
        Gone,        // the name left the folder (deleted or renamed away)
        FolderGone,  // the watched folder itself went: its watch has ended
        Overflow,    // events were lost: whatever is known may be out of date
    };
    struct Event {
        int watch = -1;  // -1 for Overflow
        Kind kind = Kind::Overflow;
        QString name;  // in the form of name_from_bytes; empty for the folder's own events
    };

    FolderEvents();
    ~FolderEvents();
    FolderEvents(const FolderEvents&) = delete;
    FolderEvents& operator=(const FolderEvents&) = delete;

    // Whether this system gives such events at all.
    bool available() const { return fd_ >= 0; }
    // Readable when events have come (for a socket notifier); -1 when none.
    int fd() const { return fd_; }
    // Starts watching dir; gives the watch, or -1 with the reason in *why
    // (the system's limit on watches, most often).
    int watch(const QString& dir, QString* why);
    void unwatch(int watch);
    // The events that have come, without waiting.
    std::vector<Event> take();

private:
    int fd_ = -1;
};

}  // namespace papyra::platform
