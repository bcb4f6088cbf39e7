#pragma once
// File-system helpers shared by the intake, the archive and the starters.
// Invariant: none of them replaces an existing file silently; where a name is
// taken they either fail or choose a free name, as each function says.
#include <QByteArray>
#include <QString>

namespace papyra {

// Creates the folder with every missing parent; an existing folder is fine.
void ensure_dir(const QString& dir);

// A name in dir that nothing occupies: name itself, else "stem (2).ext",
// "stem (3).ext", ... ("." and ".." always count as taken).
QString free_name(const QString& dir, const QString& name);

// Copies keeping permission bits and access/modification times. Fails when
// dst exists.
void copy_with_metadata(const QString& src, const QString& dst);

// Renames, or copies with metadata and deletes the source where a rename is
// impossible (another file system). Fails when dst exists.
void move_file(const QString& src, const QString& dst);

// Moves src into dir under its own name. A file of that name already there is
// first renamed aside to a free name, so the newcomer keeps its name and the
// older file is kept; `aside`, when given, receives that file's new path (or
// stays empty). Gives the new path.
QString move_into_keeping_older(const QString& src, const QString& dir, QString* aside = nullptr);

// The whole file; a failure (missing, unreadable, a folder) names the file.
QByteArray read_bytes(const QString& path);
// Writes the bytes, failing when the file exists unless overwrite is set.
void write_bytes(const QString& path, const QByteArray& bytes, bool overwrite = false);
// UTF-8 with the platform's line ending.
void write_text(const QString& path, const QString& text, bool overwrite = false);

}  // namespace papyra
