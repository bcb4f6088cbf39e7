/*
 * Opens a path for reading and lets it through only if the opened file lies in one of two folders
 * and is a regular file. The checks run on the descriptor, and the same descriptor is handed to
 * the caller. Every refusal is thrown as an Error that carries a printable form of the path.
 */
#include "mcp/path_guard.h"

#include "base/error.h"
#include "base/files.h"
#include "base/platform.h"
#include "settings/settings.h"

#include <cerrno>
#include <climits>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>

namespace papyra {
namespace {

// The folder's real path as bytes; empty when it does not exist.
QByteArray real_folder(const QString& folder) {
    // Resolved anew on each call, so a configured folder that is itself a link compares by its
    // target.
    const QByteArray p = file_name_bytes(folder);
    char buf[PATH_MAX];
    return ::realpath(p.constData(), buf) ? QByteArray(buf) : QByteArray();
}

bool inside(const QByteArray& real, const QString& folder) {
    const QByteArray root = real_folder(folder);
    // Without this test a missing folder would give the prefix "/", which every absolute path
    // starts with.
    if (root.isEmpty()) return false;
    // Adding a slash to "/" would give "//", which no resolved path starts with.
    if (root == "/") return true;
    return real == root || real.startsWith(root + '/');
}

QString what_it_is(mode_t mode) {
    if (S_ISDIR(mode)) return QStringLiteral("a folder");
    if (S_ISFIFO(mode)) return QStringLiteral("a named pipe");
    if (S_ISSOCK(mode)) return QStringLiteral("a socket");
    if (S_ISCHR(mode) || S_ISBLK(mode)) return QStringLiteral("a device");
    return QStringLiteral("something else");
}

}  // namespace

GuardedFile open_guarded(const QString& path) {
    if (path.isEmpty()) throw Error("The path is empty.");
    const QString shown = readable(path).replace(QChar(0), QLatin1String("\\0"));
    // open() takes a C string and would stop at the NUL, so "a.eml", NUL, "x" would open "a.eml".
    if (path.contains(QChar(0)))
        throw Error(QStringLiteral("%1: refused: the path holds a NUL character, which no file name can hold")
                        .arg(shown));
    const QByteArray bytes = file_name_bytes(path);
    GuardedFile f;
    // O_NONBLOCK: a named pipe opens at once instead of waiting for a writer.
    f.fd = Fd(::open(bytes.constData(), O_RDONLY | O_CLOEXEC | O_NONBLOCK));
    if (!f.fd.valid()) {
        // Saved at once, because later calls may change errno before the message is built.
        const int err = errno;
        if (err == ENOENT || err == ENOTDIR) throw Error(QStringLiteral("%1: no such file").arg(shown));
        throw Error(
            QStringLiteral("%1: cannot read: %2").arg(shown, QString::fromLocal8Bit(std::strerror(err))));
    }
    if (::fstat(f.fd.get(), &f.st) != 0)
        throw Error(
            QStringLiteral("%1: cannot read: %2").arg(shown, QString::fromLocal8Bit(std::strerror(errno))));
    f.real = platform::open_file_path(f.fd.get());
    if (f.real.isEmpty())
        throw Error(
            QStringLiteral("%1: refused: the system cannot say where the opened file lies").arg(shown));
    // Checked before the file type, so the refusal for something outside the folders does not tell
    // what it is.
    if (!inside(f.real, INBOX) && !inside(f.real, OUTBOX))
        throw Error(QStringLiteral("%1: refused: only files inside the inbox folder (%2) or the "
                                   "outbox (%3) can be read")
                        .arg(shown, INBOX, OUTBOX));
    if (!S_ISREG(f.st.st_mode))
        throw Error(QStringLiteral("%1: not a regular file (it is %2)").arg(shown, what_it_is(f.st.st_mode)));
    ::fcntl(f.fd.get(), F_SETFL, ::fcntl(f.fd.get(), F_GETFL) & ~O_NONBLOCK);
    return f;
}

}  // namespace papyra
