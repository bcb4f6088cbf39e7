#pragma once
// One strip per inbox: an advisory lock held for as long as the window lives
// (and by backfill while it converts what the inbox holds).
// The lock file lies beside the inbox, not in it, so a deleted and re-created
// inbox keeps its lock; where that folder cannot be written the lock goes
// into the temporary folder under a name made from the inbox's path.
#include <QString>

namespace papyra {

class InboxLock {
public:
    explicit InboxLock(const QString& inbox);
    ~InboxLock();
    InboxLock(const InboxLock&) = delete;
    InboxLock& operator=(const InboxLock&) = delete;

    // Takes the lock if nobody holds it; true while this one holds it. A lock
    // file that cannot be made at all counts as held: nothing to share it with.
    bool try_acquire();
    bool held() const { return held_; }
    const QString& path() const { return path_; }
    // The record of the inbox's failed files, beside the lock file.
    QString failed_record_path() const;

private:
    QString path_;
    int fd_ = -1;
    bool held_ = false;
};

}  // namespace papyra
