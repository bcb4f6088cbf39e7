#pragma once
// What "papyra --help" and "papyra --version" print, and the usage line an
// unknown command prints: all from one list of commands, so that a new
// command is one row of it. Both options run before the settings are read
// into use, so that they work while papyra.toml is broken.
#include <QByteArray>
#include <QString>

namespace papyra {

// "Usage: papyra [search [--json] <query> | reindex | ...]", line-feed ended.
QByteArray usage_line();

// The usage, each command with what it does, the window, the folders and
// where papyra.toml is read from (settings_dir, the program's folder).
// `settings_error` empty: the settings are applied and the folders named are
// INBOX, OUTBOX, ARCHIVE, FOR_ARCHIVE and STATE_FILE. Otherwise it says why
// papyra.toml cannot be used, and the help says so in place of the folders.
// UTF-8, line-feed ended.
QByteArray help_text(const QString& settings_dir, const QString& settings_error = QString());

// "papyra " and the project version, line-feed ended.
QByteArray version_line();

}  // namespace papyra
