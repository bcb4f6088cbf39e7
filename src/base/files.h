#pragma once
// File-system helpers shared by the intake, the archive and the starters.
// Invariants: none of them replaces an existing file silently (where a name is
// taken they either fail or choose a free name, as each function says); none
// reads through a symbolic link; a new file appears under its name only when
// it is complete. Failures are FileError, whose kind says what went wrong.
#include "base/error.h"
#include "base/fd.h"

#include <QByteArray>
#include <QString>

#include <sys/stat.h>
#include <vector>

namespace papyra {

// File names are bytes. A name that is not valid UTF-8 is kept as a text in
// which every byte that does not decode stands for itself as the code unit
// U+DC00 + byte (a lone surrogate, which no valid name holds), so the same
// file is found again from the text. Every helper here takes paths in that
// form; readable() gives the form to show or to index.
QByteArray file_name_bytes(const QString& path);
QString name_from_bytes(const QByteArray& bytes);
// Each byte that did not decode shown as U+FFFD.
QString readable(const QString& path);

// Whether anything (a link included, even a broken one) has the name; "." and
// ".." always count as taken.
bool name_taken(const QString& dir, const QString& name);

// Creates the folder with every missing parent; an existing folder is fine.
void ensure_dir(const QString& dir);

// A name in dir that nothing occupies: name itself, else "stem (2).ext",
// "stem (3).ext", ... ("." and ".." always count as taken).
QString free_name(const QString& dir, const QString& name);

// Copies a regular file keeping permission bits and access/modification
// times. Fails when dst exists, or when the bits or the times cannot be set
// (the copy would not be what it promises); never leaves a partial dst.
void copy_with_metadata(const QString& src, const QString& dst);

// Renames, or copies with metadata and deletes the source where a rename is
// impossible (another file system). Fails when dst exists.
void move_file(const QString& src, const QString& dst);

// Moves src over dst, replacing it: in one step where both lie on one file
// system (a reader sees the old file or the new), else by copy. For a new
// version of a file filed moments ago.
void move_replacing(const QString& src, const QString& dst);
// Moves the folder src to dst, a name nothing occupies: a rename, or where
// that is impossible (another file system) dst made anew with every entry
// moved into it, the emptied src removed. Links inside are moved as links.
// Fails when dst exists; entries moved before a failure stay moved.
void move_folder(const QString& src, const QString& dst);

// Moves the regular file src into dir under its own name. A file of that name
// already there is first renamed aside to a free name, so the newcomer keeps
// its name and the older file is kept; `aside`, when given, receives that
// file's new path (or stays empty). Gives the new path. A link is refused.
// When the newcomer cannot be moved, the older file takes its name back; only
// if that fails too does it stay aside, and `aside` then still names it.
QString move_into_keeping_older(const QString& src, const QString& dir, QString* aside = nullptr);

// The whole regular file; a link, a folder or anything else is refused.
QByteArray read_bytes(const QString& path);

// Opening a file to read. A named pipe never blocks the open (and gives no
// bytes when nobody writes to it), and the descriptor reads normally after.
struct OpenRead {
    bool follow_link = false;  // a link at the name is followed rather than refused
    bool regular_only = true;  // anything but a regular file is refused (a folder always is)
};
Fd open_for_reading(const QString& path, OpenRead how, struct stat* st);
// Everything left to read at fd; more than `limit` bytes (when not negative)
// is refused as TooLarge without reading further. `path` names the file in errors.
QByteArray read_to_end(int fd, const QString& path, qint64 size_hint, qint64 limit = -1);
// A file the user named: a link is followed, a pipe or device such as
// /dev/stdin is read to its end; a folder is refused.
QByteArray read_named_file(const QString& path);
// Writes the bytes to a temporary file beside path and renames it into place
// when complete: without overwrite, failing (Taken) when the name exists.
void write_bytes(const QString& path, const QByteArray& bytes, bool overwrite = false);
// UTF-8 with the platform's line ending.
void write_text(const QString& path, const QString& text, bool overwrite = false);
// Removes a file this process has just written; a failure is ignored, since
// the caller is already reporting the failure that made it clean up.
void remove_quietly(const QString& path);

// For tests: a fault injected before the system calls that rename files and
// set a copy's permission bits and times. It is called with the call's name
// ("rename", "fchmod", "futimens") and the path concerned (the source of a
// rename); a nonzero result is taken as the call's errno. Null removes it.
using SystemFault = int (*)(const char* call, const QByteArray& path);
void set_system_fault(SystemFault fault);

struct DirEntry {
    enum class Type { File, Folder, Link, Other };
    QString name;  // in the form of name_from_bytes
    Type type;
};
// The direct entries of dir without "." and "..", in no particular order;
// links are reported as links, never followed.
std::vector<DirEntry> list_dir(const QString& dir);

}  // namespace papyra
