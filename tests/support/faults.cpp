#include "support/faults.h"

#include <QFile>

#include <cerrno>
#include <csignal>
#include <cstring>
#include <sys/mount.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <unistd.h>

namespace papyra::testing {

WriteLimit::WriteLimit(long max_bytes) {
    old_handler_ = ::signal(SIGXFSZ, SIG_IGN);
    struct rlimit rl;
    ::getrlimit(RLIMIT_FSIZE, &rl);
    old_cur_ = rl.rlim_cur;
    old_max_ = rl.rlim_max;
    rl.rlim_cur = rlim_t(max_bytes);
    ::setrlimit(RLIMIT_FSIZE, &rl);
}

WriteLimit::~WriteLimit() {
    struct rlimit rl;
    rl.rlim_cur = old_cur_;
    rl.rlim_max = old_max_;
    ::setrlimit(RLIMIT_FSIZE, &rl);
    ::signal(SIGXFSZ, old_handler_);
}

SmallDisk::SmallDisk(const QString& folder, long size_bytes, bool read_only)
    : target_(QFile::encodeName(folder).toStdString()) {
    const std::string options = "size=" + std::to_string(size_bytes);
    if (::mount("tmpfs", target_.c_str(), "tmpfs", read_only ? MS_RDONLY : 0, options.c_str()) == 0)
        mounted_ = true;
    else
        why_ = std::string("cannot mount a small file system here: ") + std::strerror(errno);
}

SmallDisk::~SmallDisk() { unmount(); }

void SmallDisk::unmount() {
    if (mounted_) ::umount2(target_.c_str(), MNT_DETACH);
    mounted_ = false;
}

ReadOnlyFolder::ReadOnlyFolder(const QString& folder) : folder_(folder) {
    if (::geteuid() == 0) {
        disk_ = new SmallDisk(folder, 1 << 16, true);
        active_ = disk_->mounted();
        why_ = disk_->why();
    } else {
        active_ = ::chmod(QFile::encodeName(folder).constData(), 0555) == 0;
        if (!active_) why_ = std::strerror(errno);
    }
}

void ReadOnlyFolder::undo() {
    if (disk_) {
        delete disk_;
        disk_ = nullptr;
    } else if (active_) {
        ::chmod(QFile::encodeName(folder_).constData(), 0755);
    }
    active_ = false;
}

}  // namespace papyra::testing
