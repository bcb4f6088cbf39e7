#pragma once
// Every call that only some systems have, in one place: Linux is what is built
// and tested; another system starts by giving these functions a body.
#include <QByteArray>
#include <QString>

#include <sys/stat.h>
#include <time.h>

namespace papyra::platform {

// Renames from to to unless something already has the name to, as one step.
// Gives 0, or the errno value (EEXIST when the name is taken). Where the file
// system cannot rename without replacing, a check just before the rename has
// to do.
int rename_no_replace(const QByteArray& from, const QByteArray& to);

// The absolute path of the running program; empty when the system cannot say.
QString executable_path();

// The access and modification times of a stat record, in the order futimens
// takes them.
struct FileTimes {
    timespec times[2];
};
FileTimes file_times(const struct stat& st);

// The real path (absolute, every link resolved) of the file open at fd, as
// bytes; empty when the system cannot say.
QByteArray open_file_path(int fd);

// Loads a shared module and finds a symbol in it. Null on failure, with the
// system's reason in *error.
void* load_module(const QByteArray& path, QString* error);
void* module_symbol(void* module, const char* name, QString* error);

}  // namespace papyra::platform
