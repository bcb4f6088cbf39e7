/*
 * Turns an inbox path into a lock file path, opens that file and holds a flock through its
 * descriptor. The constructor settles path_ and fd_, try_acquire() then asks for the lock, and the
 * destructor ends it. failed_record_path() is derived from path_ too, so the record moves to the
 * temporary folder whenever the lock file does.
 */
#include "base/inbox_lock.h"

#include "base/files.h"

#include <QCryptographicHash>
#include <QDir>
#include <QFileInfo>

#include <cerrno>
#include <fcntl.h>
#include <sys/file.h>
#include <unistd.h>

namespace papyra {
namespace {

int open_lock_file(const QString& path) {
    // O_CLOEXEC matters to the lock: a program started from here would otherwise inherit the
    // descriptor and keep the lock after this process closes its own.
    return ::open(file_name_bytes(path).constData(), O_RDWR | O_CREAT | O_CLOEXEC | O_NOFOLLOW, 0666);
}

}  // namespace

InboxLock::InboxLock(const QString& inbox) {
    // Two spellings of one folder (a link, "..") share one lock.
    QString folder = QFileInfo(inbox).canonicalFilePath();
    // The canonical path is empty when the folder does not exist; links then stay unresolved.
    if (folder.isEmpty()) folder = QDir::cleanPath(QFileInfo(inbox).absoluteFilePath());
    const QFileInfo info(folder);
    path_ = QDir(info.absolutePath())
                .filePath(QStringLiteral(".") + info.fileName() + QStringLiteral(".papyra-lock"));
    fd_ = open_lock_file(path_);
    if (fd_ < 0) {
        const QByteArray key =
            QCryptographicHash::hash(file_name_bytes(folder), QCryptographicHash::Sha1).toHex();
        path_ = QDir(QDir::tempPath())
                    .filePath(QStringLiteral("papyra-inbox-%1.lock").arg(QString::fromLatin1(key)));
        fd_ = open_lock_file(path_);
    }
}

QString InboxLock::failed_record_path() const {
    return QDir(QFileInfo(path_).absolutePath()).filePath(QStringLiteral(".papyra-failed.json"));
}

InboxLock::~InboxLock() {
    if (fd_ >= 0) ::close(fd_);  // closing the descriptor lets the lock go
}

bool InboxLock::try_acquire() {
    if (held_) return true;
    if (fd_ < 0) return held_ = true;
    int rc;
    do rc = ::flock(fd_, LOCK_EX | LOCK_NB);
    while (rc != 0 && errno == EINTR);
    // A file system without such locks cannot share one either.
    held_ = rc == 0 || errno != EWOULDBLOCK;
    return held_;
}

}  // namespace papyra
