#pragma once
// The three terminal commands: search, reindex, backfill. Each prints UTF-8
// text to standard output and gives the exit status; a failure prints
// "Error: " and its message to standard error, with nothing on standard output.
#include <QString>
#include <QStringList>

namespace papyra {

// args are the arguments after the program's name; args[0] is the command.
int run_command(const QStringList& args);

// The query with every word that FTS5 would read as syntax put in double
// quotes (a hyphenated word, an address, a dotted name, "x:y" where x is no
// column), and an unclosed quote closed.
QString quoted_query(const QString& query);

}  // namespace papyra
