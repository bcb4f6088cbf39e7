/*
 * Wraps Linux system calls, the links under /proc/self and the dynamic loader so that failure
 * comes back as a value: an errno number, an empty result or null.
 */
#include "base/platform.h"

#include "base/files.h"

#include <cerrno>
#include <climits>
#include <dlfcn.h>
#include <fcntl.h>
#include <stdio.h>
#include <unistd.h>

namespace papyra::platform {

int rename_no_replace(const QByteArray& from, const QByteArray& to) {
    if (::renameat2(AT_FDCWD, from.constData(), AT_FDCWD, to.constData(), RENAME_NOREPLACE) == 0) return 0;
    // These two mean that the flag or the call is not supported; any other error, EEXIST included,
    // is the final answer.
    if (errno != EINVAL && errno != ENOSYS) return errno;
    struct stat st;
    // lstat does not follow links, so a dangling link still counts as a taken name.
    if (::lstat(to.constData(), &st) == 0) return EEXIST;
    return ::rename(from.constData(), to.constData()) == 0 ? 0 : errno;
}

QString executable_path() {
    char buf[PATH_MAX];
    const ssize_t n = ::readlink("/proc/self/exe", buf, sizeof buf);
    // readlink cuts silently, so a full buffer may hold only part of the path.
    if (n <= 0 || n >= ssize_t(sizeof buf)) return {};
    return name_from_bytes(QByteArray(buf, int(n)));
}

FileTimes file_times(const struct stat& st) { return FileTimes{{st.st_atim, st.st_mtim}}; }

QByteArray open_file_path(int fd) {
    const QByteArray link = "/proc/self/fd/" + QByteArray::number(fd);
    char buf[PATH_MAX];
    const ssize_t n = ::readlink(link.constData(), buf, sizeof buf);
    // A pipe or socket reads as something like pipe:[123], with no leading slash.
    if (n <= 0 || n >= ssize_t(sizeof buf) || buf[0] != '/') return {};
    return QByteArray(buf, int(n));
}

void* load_module(const QByteArray& path, QString* error) {
    void* module = ::dlopen(path.constData(), RTLD_NOW | RTLD_LOCAL);
    if (!module && error) *error = QString::fromLocal8Bit(::dlerror());
    return module;
}

// An older loader error is cleared first, so that the reason reported belongs to this lookup.
void* module_symbol(void* module, const char* name, QString* error) {
    ::dlerror();
    void* symbol = ::dlsym(module, name);
    if (!symbol && error) {
        const char* why = ::dlerror();
        *error = why ? QString::fromLocal8Bit(why)
                     : QStringLiteral("%1: no such symbol").arg(QLatin1String(name));
    }
    return symbol;
}

}  // namespace papyra::platform
