#include "base/files.h"

#include "base/error.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>

#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace papyra {
namespace {

QString errno_text() { return QString::fromLocal8Bit(std::strerror(errno)); }

bool occupied(const QString& path) {
    struct stat st;
    return ::lstat(QFile::encodeName(path).constData(), &st) == 0;
}

// Opens a regular file for reading. O_NONBLOCK keeps a named pipe that
// carries a message's name from blocking the caller (the window's one thread)
// until a writer turns up; anything but a regular file is refused.
int open_regular(const QString& path, struct stat* st) {
    const int fd = ::open(QFile::encodeName(path).constData(), O_RDONLY | O_CLOEXEC | O_NONBLOCK);
    if (fd < 0) throw Error(QStringLiteral("%1: cannot read: %2").arg(path, errno_text()));
    if (::fstat(fd, st) != 0) {
        const QString why = errno_text();
        ::close(fd);
        throw Error(QStringLiteral("%1: cannot read: %2").arg(path, why));
    }
    if (!S_ISREG(st->st_mode)) {
        ::close(fd);
        throw Error(S_ISDIR(st->st_mode) ? QStringLiteral("%1: is a folder, not a file").arg(path)
                                         : QStringLiteral("%1: not a regular file").arg(path));
    }
    ::fcntl(fd, F_SETFL, ::fcntl(fd, F_GETFL) & ~O_NONBLOCK);
    return fd;
}

}  // namespace

void ensure_dir(const QString& dir) {
    if (QFileInfo(dir).isDir()) return;
    if (!QDir().mkpath(dir))
        throw Error(QStringLiteral("%1: cannot create folder").arg(dir));
}

QString free_name(const QString& dir, const QString& name) {
    const QDir d(dir);
    if (name != QLatin1String(".") && name != QLatin1String("..") && !occupied(d.filePath(name)))
        return name;
    // The extension is what follows the last dot that is not the first character.
    const int dot = name.lastIndexOf(u'.');
    const bool has_ext = dot > 0;
    const QString stem = has_ext ? name.left(dot) : name;
    const QString ext = has_ext ? name.mid(dot) : QString();
    for (int n = 2;; ++n) {
        const QString candidate = QStringLiteral("%1 (%2)%3").arg(stem).arg(n).arg(ext);
        if (!occupied(d.filePath(candidate))) return candidate;
    }
}

void copy_with_metadata(const QString& src, const QString& dst) {
    const QByteArray s = QFile::encodeName(src);
    const QByteArray d = QFile::encodeName(dst);
    struct stat st;
    const int in = open_regular(src, &st);
    const int out = ::open(d.constData(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, st.st_mode & 07777);
    if (out < 0) {
        const QString why = errno_text();
        ::close(in);
        throw Error(QStringLiteral("%1: cannot create: %2").arg(dst, why));
    }
    char buf[1 << 16];
    bool ok = true;
    for (;;) {
        const ssize_t n = ::read(in, buf, sizeof buf);
        if (n == 0) break;
        if (n < 0) { if (errno == EINTR) continue; ok = false; break; }
        for (ssize_t off = 0; off < n;) {
            const ssize_t w = ::write(out, buf + off, size_t(n - off));
            if (w < 0) { if (errno == EINTR) continue; ok = false; break; }
            off += w;
        }
        if (!ok) break;
    }
    const QString why = errno_text();
    ::fchmod(out, st.st_mode & 07777);
    const struct timespec times[2] = {st.st_atim, st.st_mtim};
    ::futimens(out, times);
    ::close(in);
    if (::close(out) != 0) ok = false;
    if (!ok) {
        ::unlink(d.constData());  // a partial copy must not pass for the message
        throw Error(QStringLiteral("%1: cannot copy to %2: %3").arg(src, dst, why));
    }
}

void move_file(const QString& src, const QString& dst) {
    const QByteArray s = QFile::encodeName(src);
    const QByteArray d = QFile::encodeName(dst);
    // The no-replace rename refuses a file that turned up at dst in the
    // meantime (another process archiving at the same moment); where the file
    // system does not support it, a check just before the rename has to do.
    int rc = ::renameat2(AT_FDCWD, s.constData(), AT_FDCWD, d.constData(), RENAME_NOREPLACE);
    if (rc != 0 && (errno == EINVAL || errno == ENOSYS)) {
        if (occupied(dst)) errno = EEXIST;
        else rc = ::rename(s.constData(), d.constData());
    }
    if (rc == 0) return;
    if (errno == EEXIST) throw Error(QStringLiteral("%1: already exists").arg(dst));
    if (errno != EXDEV)
        throw Error(QStringLiteral("%1: cannot move to %2: %3").arg(src, dst, errno_text()));
    copy_with_metadata(src, dst);
    if (::unlink(s.constData()) != 0)
        throw Error(QStringLiteral("%1: copied to %2 but cannot remove the original: %3")
                        .arg(src, dst, errno_text()));
}

QString move_into_keeping_older(const QString& src, const QString& dir, QString* aside) {
    if (!QFileInfo::exists(src) && !QFileInfo(src).isSymLink())
        throw Error(QStringLiteral("%1: no such file").arg(src));
    const QString name = QFileInfo(src).fileName();
    const QString dst = QDir(dir).filePath(name);
    if (QFileInfo(src).absoluteFilePath() == QFileInfo(dst).absoluteFilePath()) return dst;
    if (occupied(dst)) {
        const QString older = QDir(dir).filePath(free_name(dir, name));
        move_file(dst, older);
        if (aside) *aside = older;
    }
    move_file(src, dst);
    return dst;
}

// The whole file in one open and read: QFile costs about twice as much per
// file, which shows when a rebuild or a corpus run reads thousands of them.
QByteArray read_bytes(const QString& path) {
    struct stat st;
    const int fd = open_regular(path, &st);
    QByteArray bytes;
    // One byte more than the size, so the read that finds the end needs no growth.
    bytes.resize(qsizetype(st.st_size) + 1);
    qsizetype have = 0;
    for (;;) {
        if (have == bytes.size()) bytes.resize(have + 65536);  // grew, or not a plain file
        const ssize_t n = ::read(fd, bytes.data() + have, size_t(bytes.size() - have));
        if (n == 0) break;
        if (n < 0) {
            if (errno == EINTR) continue;
            const QString why = errno_text();
            ::close(fd);
            throw Error(QStringLiteral("%1: cannot read: %2").arg(path, why));
        }
        have += n;
    }
    ::close(fd);
    bytes.truncate(have);
    return bytes;
}

void write_bytes(const QString& path, const QByteArray& bytes, bool overwrite) {
    QFile f(path);
    const auto mode = overwrite ? QIODevice::WriteOnly | QIODevice::Truncate
                                : QIODevice::WriteOnly | QIODevice::NewOnly;
    if (!f.open(mode))
        throw Error(QStringLiteral("%1: cannot write: %2").arg(path, f.errorString()));
    if (f.write(bytes) != bytes.size() || !f.flush())
        throw Error(QStringLiteral("%1: cannot write: %2").arg(path, f.errorString()));
    f.close();
    if (f.error() != QFileDevice::NoError)
        throw Error(QStringLiteral("%1: cannot write: %2").arg(path, f.errorString()));
}

void write_text(const QString& path, const QString& text, bool overwrite) {
#ifdef Q_OS_WIN
    QString t = text;
    t.replace(QLatin1String("\n"), QLatin1String("\r\n"));
    write_bytes(path, t.toUtf8(), overwrite);
#else
    write_bytes(path, text.toUtf8(), overwrite);
#endif
}

}  // namespace papyra
