#pragma once
// The three terminal commands: search, reindex, backfill. Each prints UTF-8
// text to standard output and gives the exit status; a failure prints
// "Error: " and its message to standard error, with nothing on standard output.
#include <QString>
#include <QStringList>

namespace papyra {

// args are the arguments after the program's name; args[0] is the command.
int run_command(const QStringList& args);

}  // namespace papyra
