#include "support/faults.h"

#include <QFile>

#include <cerrno>
#include <csignal>
#include <cstring>
#include <fcntl.h>
#include <sched.h>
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
    ::signal(SIGXFSZ, old_handler_);  // NOLINT(cert-err33-c): fails only where the constructor's call did
}

namespace {

bool write_proc(const char* file, const std::string& text) {
    const int fd = ::open(file, O_WRONLY | O_CLOEXEC);
    if (fd < 0) return false;
    const bool ok = ::write(fd, text.data(), text.size()) == ssize_t(text.size());
    ::close(fd);
    return ok;
}

// Moves this process into a user namespace of its own, mapped to its own user
// and group, with a mount namespace that nothing else sees: there it may mount
// a tmpfs without being root. Gives the reason when the system forbids it.
// The test binary runs one test per process, so nothing else is affected.
std::string enter_user_namespace() {
    const uid_t uid = ::geteuid();
    const gid_t gid = ::getegid();
    if (::unshare(CLONE_NEWUSER | CLONE_NEWNS) != 0)
        return std::string("user namespaces are not allowed here (") + std::strerror(errno) + ")";
    if (!write_proc("/proc/self/setgroups", "deny") ||
        !write_proc("/proc/self/uid_map", "0 " + std::to_string(uid) + " 1") ||
        !write_proc("/proc/self/gid_map", "0 " + std::to_string(gid) + " 1"))
        return std::string("cannot map this user into a user namespace (") + std::strerror(errno) + ")";
    if (::mount(nullptr, "/", nullptr, MS_REC | MS_PRIVATE, nullptr) != 0)
        return std::string("cannot make the mounts private (") + std::strerror(errno) + ")";
    return std::string();
}

}  // namespace

SmallDisk::SmallDisk(const QString& folder, long size_bytes, bool read_only)
    : target_(QFile::encodeName(folder).toStdString()) {
    const std::string options = "size=" + std::to_string(size_bytes);
    const auto mount = [&] {
        return ::mount("tmpfs", target_.c_str(), "tmpfs", read_only ? MS_RDONLY : 0, options.c_str()) == 0;
    };
    if (mount()) {
        mounted_ = true;
        return;
    }
    const int err = errno;
    // Not root: a user and mount namespace of this process's own allows it.
    if (err == EPERM) {
        const std::string cannot = enter_user_namespace();
        if (cannot.empty() && mount()) {
            mounted_ = true;
            return;
        }
        why_ = "cannot mount a small file system here: " +
               (cannot.empty() ? std::string(std::strerror(errno)) : cannot);
        return;
    }
    why_ = std::string("cannot mount a small file system here: ") + std::strerror(err);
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
