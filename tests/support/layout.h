#pragma once
// A throw-away folder layout for tests: INBOX, OUTBOX and the state file live
// in a fresh temp folder, and the clock and random generator are fixed so that
// thread IDs, dated folders and archive times are known in advance.
#include "base/clock.h"
#include "settings/settings.h"

#include <QByteArray>
#include <QString>
#include <QTemporaryDir>

#include <functional>
#include <ostream>

// Readable QString values in assertion messages.
inline void PrintTo(const QString& s, std::ostream* os) { *os << '"' << s.toStdString() << '"'; }

namespace papyra::testing {

// 2024-03-07 14:05:09.250000; random draws give 42 unless a test says otherwise.
LocalTime fixed_time();

class TempLayout {
public:
    TempLayout();
    ~TempLayout();
    QString root() const { return dir_.path(); }
    QString path(const QString& relative) const;  // root()/relative
    // Applies the current configuration changed by edit, so every derived
    // folder follows (the state file stays in root()).
    void configure(const std::function<void(Config&)>& edit) const;
    // Writes bytes to root()/relative, creating parent folders.
    QString write(const QString& relative, const QByteArray& bytes) const;
    QByteArray read(const QString& path_or_relative) const;
    QStringList files_under(const QString& relative) const;  // sorted, relative to root
private:
    QTemporaryDir dir_;
};

QByteArray fixture(const QString& name);  // tests/fixtures/<name>

// Every entry of a folder, hidden ones included, by name: a temporary file
// left behind by a failed write counts too.
QStringList everything_in(const QString& dir);

// A message whose one attachment, "big.bin", is `lines` lines of 78 letters.
QByteArray message_with_big_attachment(int lines);

// Copies the built program and its window module into dir, where it then
// reads its settings from; gives the program's path.
QString install_program(const QString& dir);

}  // namespace papyra::testing
