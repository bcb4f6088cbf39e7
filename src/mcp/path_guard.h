#pragma once
// Which files the assistant may read: those whose real path (absolute, every
// link followed, "." and ".." gone) lies inside the inbox tree or the outbox.
// Real paths are compared folder by folder, never as text prefixes, so
// "<inbox>/archive/../../x" and "<inbox>-old/x" stay outside.
#include <QString>

namespace papyra {

// The real path of an existing regular file inside INBOX or OUTBOX. Throws
// Error saying why otherwise (missing, outside the folders, not a file).
QString guarded_file(const QString& path);

}  // namespace papyra
