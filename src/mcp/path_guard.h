#pragma once
// Which files the assistant may read: those whose real path (absolute, every
// link followed, "." and ".." gone) lies inside the inbox tree or the outbox.
// The file is opened first and what was opened is checked (the real path of
// the open descriptor, its type), then read from that descriptor: a name
// swapped for a link or a pipe between a check and an open cannot lead
// elsewhere or block. Real paths are compared folder by folder, never as text
// prefixes, so "<inbox>/archive/../../x" and "<inbox>-old/x" stay outside.
#include "base/fd.h"

#include <QByteArray>
#include <QString>
#include <sys/stat.h>

namespace papyra {

struct GuardedFile {
    Fd fd;              // open for reading, blocking reads
    struct stat st {};  // of the open file
    QByteArray real;    // its real path, as bytes
};

// The open regular file at path when it lies inside INBOX or OUTBOX. Throws
// Error saying why otherwise (a NUL in the path, missing, outside the
// folders, not a regular file, unreadable).
GuardedFile open_guarded(const QString& path);

}  // namespace papyra
