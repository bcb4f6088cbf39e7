#pragma once
// The terminal commands: search (also as JSON Lines with --json), thread
// (a conversation read once), reindex, backfill, import, convert, and mcp
// (the assistant's server on standard input and output). Each prints UTF-8 text to standard output and gives the exit
// status; a failure prints "Error: " and its message to standard error.
#include <QString>
#include <QStringList>

namespace papyra {

// args are the arguments after the program's name; args[0] is the command.
int run_command(const QStringList& args);

}  // namespace papyra
