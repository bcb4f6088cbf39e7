/*
 * Turns the kernel's inotify records about watched folders into typed events. watch() adds a
 * folder to one non-blocking descriptor, and take() drains that descriptor and maps the masks to
 * kinds. The number watch() returns comes back in the events, so the caller can tell the folders
 * apart. On systems other than Linux the same methods report no events.
 */
#include "base/file_events.h"

#include "base/files.h"

#include <cerrno>
#include <cstring>

#ifdef __linux__
#include <sys/inotify.h>
#include <sys/stat.h>
#include <sys/statfs.h>
#include <unistd.h>
#endif

namespace papyra::platform {

#ifdef __linux__

bool events_are_trustworthy(const QString& dir) {
    struct statfs fs;
    if (::statfs(file_name_bytes(dir).constData(), &fs) != 0) return false;
    // The magic numbers of linux/magic.h and of the CIFS and SMB2 clients.
    switch (static_cast<unsigned long>(fs.f_type)) {
    case 0x6969UL:      // NFS
    case 0x517BUL:      // SMB
    case 0xFF534D42UL:  // CIFS
    case 0xFE534D42UL:  // SMB2
    case 0x65735546UL:  // FUSE
    case 0x01021997UL:  // 9p
        return false;
    // Whatever is not listed counts as local, so another network file system needs its own case
    // above.
    default: return true;
    }
}

FolderEvents::FolderEvents() : fd_(::inotify_init1(IN_NONBLOCK | IN_CLOEXEC)) {}

FolderEvents::~FolderEvents() {
    if (fd_ >= 0) ::close(fd_);
}

int FolderEvents::watch(const QString& dir, QString* why) {
    if (fd_ < 0) {
        if (why) *why = QStringLiteral("this system gives no file events");
        return -1;
    }
    // IN_ONLYDIR makes the call fail for a path that is not a folder. Adding a folder that is
    // already watched gives its existing number again.
    const uint32_t mask = IN_CLOSE_WRITE | IN_MOVED_TO | IN_CREATE | IN_MODIFY | IN_DELETE | IN_MOVED_FROM |
                          IN_DELETE_SELF | IN_MOVE_SELF | IN_ONLYDIR;
    const int wd = ::inotify_add_watch(fd_, file_name_bytes(dir).constData(), mask);
    if (wd < 0 && why)
        *why = errno == ENOSPC ? QStringLiteral("the system's limit on watched folders is reached")
                               : QString::fromLocal8Bit(std::strerror(errno));
    return wd;
}

void FolderEvents::unwatch(int watch) {
    // The kernel answers a removed watch with IN_IGNORED, so a later take() still gives a
    // FolderGone for this number.
    if (fd_ >= 0 && watch >= 0) ::inotify_rm_watch(fd_, watch);
}

std::vector<FolderEvents::Event> FolderEvents::take() {
    std::vector<Event> events;
    if (fd_ < 0) return events;
    alignas(inotify_event) char buffer[16384];
    for (;;) {
        const ssize_t n = ::read(fd_, buffer, sizeof buffer);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) break;
        for (ssize_t at = 0; at + ssize_t(sizeof(inotify_event)) <= n;) {
            inotify_event e;
            std::memcpy(&e, buffer + at, sizeof e);
            const char* name = buffer + at + sizeof(inotify_event);
            // Advanced before the mask is looked at, so that the continue below goes on to the
            // next record.
            at += ssize_t(sizeof(inotify_event) + e.len);
            Event out;
            out.watch = e.wd;
            // len counts the NUL padding too: "a.eml" with len 16 gives a name of 5 bytes.
            if (e.len > 0) out.name = name_from_bytes(QByteArray(name, int(::strnlen(name, e.len))));
            if (e.mask & IN_Q_OVERFLOW) {
                out.watch = -1;
                out.kind = Kind::Overflow;
            } else if (e.mask & (IN_DELETE_SELF | IN_MOVE_SELF | IN_IGNORED)) {
                // Deleting a folder brings IN_DELETE_SELF and then IN_IGNORED, so one watch can
                // give FolderGone twice.
                out.kind = Kind::FolderGone;
                out.name.clear();
            } else if (e.mask & IN_CLOSE_WRITE) {
                out.kind = Kind::Closed;
            } else if (e.mask & IN_MOVED_TO) {
                out.kind = Kind::MovedIn;
            } else if (e.mask & IN_CREATE) {
                out.kind = Kind::Created;
            } else if (e.mask & IN_MODIFY) {
                out.kind = Kind::Written;
            } else if (e.mask & (IN_DELETE | IN_MOVED_FROM)) {
                out.kind = Kind::Gone;
            } else {
                // IN_UNMOUNT ends here; the IN_IGNORED that the kernel sends after it gives the
                // FolderGone.
                continue;
            }
            events.push_back(out);
        }
    }
    return events;
}

#else

bool events_are_trustworthy(const QString&) { return false; }
FolderEvents::FolderEvents() = default;
FolderEvents::~FolderEvents() = default;
int FolderEvents::watch(const QString&, QString* why) {
    if (why) *why = QStringLiteral("this system gives no file events");
    return -1;
}
void FolderEvents::unwatch(int) {}
std::vector<FolderEvents::Event> FolderEvents::take() { return {}; }

#endif

}  // namespace papyra::platform
