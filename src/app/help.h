#pragma once
// What "papyra --help" and "papyra --version" print. Both run before the
// settings are read, so that they work while papyra.toml is broken.
#include <QByteArray>
#include <QString>

namespace papyra {

// The usage: the commands, what the window does, where papyra.toml is read
// from (settings_dir, the program's folder). UTF-8, line-feed ended.
QByteArray help_text(const QString& settings_dir);

// "papyra " and the project version, line-feed ended.
QByteArray version_line();

}  // namespace papyra
