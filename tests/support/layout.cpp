/*
 * Gives tests a temporary folder and points the program's global settings, clock and random source
 * at it. The constructor applies a Config whose inbox and outbox lie in that folder; the
 * destructor clears the clock and random source and deletes the tree. Because these are globals, a
 * layout made later takes over from an earlier one. The free functions supply message bytes,
 * fixtures and a runnable copy of the program.
 */
#include "support/layout.h"

#include <QDir>
#include <QDirIterator>
#include <QFile>
#include <QFileInfo>
#include <gtest/gtest.h>

#include <cstdio>
#include <ftw.h>

namespace papyra::testing {

LocalTime fixed_time() {
    LocalTime t;
    t.year = 2024;
    t.month = 3;
    t.day = 7;
    t.hour = 14;
    t.minute = 5;
    t.second = 9;
    t.microsecond = 250000;
    return t;
}

TempLayout::TempLayout() {
    EXPECT_TRUE(dir_.isValid());
    Config cfg;
    cfg.inbox = dir_.path() + QStringLiteral("/inbox");
    cfg.outbox = dir_.path() + QStringLiteral("/inbox/outbox");
    apply_config(cfg, dir_.path());
    set_clock(fixed_time);
    set_random([](std::uint32_t) { return 42u; });
}

TempLayout::~TempLayout() {
    set_clock({});
    set_random({});
    // By bytes, not through Qt: Qt cannot name a file whose name is not
    // UTF-8, and tests make such files on purpose.
    ::nftw(
        QFile::encodeName(dir_.path()).constData(),
        [](const char* path, const struct stat*, int, struct FTW*) {
            ::remove(path);  // NOLINT(cert-err33-c): what cannot go, QTemporaryDir reports
            // Zero keeps the walk going even when a removal failed. FTW_DEPTH visits a folder
            // after its contents, so it is empty by the time it is removed, and FTW_PHYS removes
            // links without following them.
            return 0;
        },
        16, FTW_DEPTH | FTW_PHYS);
}

void TempLayout::configure(const std::function<void(Config&)>& edit) const {
    // Starts from the current configuration, so changes from successive calls add up.
    Config cfg = CFG;
    edit(cfg);
    apply_config(cfg, dir_.path());
}

QString TempLayout::path(const QString& relative) const { return QDir(dir_.path()).filePath(relative); }

QString TempLayout::write(const QString& relative, const QByteArray& bytes) const {
    QString p = QFileInfo(relative).isAbsolute() ? relative : path(relative);
    QDir().mkpath(QFileInfo(p).absolutePath());
    QFile f(p);
    EXPECT_TRUE(f.open(QIODevice::WriteOnly | QIODevice::Truncate)) << p.toStdString();
    f.write(bytes);
    // The file is closed, and its bytes flushed, when f goes out of scope on return.
    return p;
}

QByteArray TempLayout::read(const QString& p) const {
    QFile f(QFileInfo(p).isAbsolute() ? p : path(p));
    EXPECT_TRUE(f.open(QIODevice::ReadOnly)) << p.toStdString();
    return f.readAll();
}

QStringList TempLayout::files_under(const QString& relative) const {
    QStringList out;
    const QDir base(dir_.path());
    QDirIterator it(path(relative), QDir::Files | QDir::Hidden | QDir::System, QDirIterator::Subdirectories);
    while (it.hasNext()) out << base.relativeFilePath(it.next());
    // The iterator promises no order, so sorting makes the result comparable with a fixed list.
    out.sort();
    return out;
}

QStringList everything_in(const QString& dir) {
    return QDir(dir).entryList(QDir::AllEntries | QDir::Hidden | QDir::System | QDir::NoDotAndDotDot,
                               QDir::Name);
}

QByteArray message_with_big_attachment(int lines) {
    QByteArray eml =
        "Subject: Plans\r\nContent-Type: multipart/mixed; boundary=b\r\n\r\n--b\r\n"
        "Content-Type: text/plain\r\n\r\nHello\r\n--b\r\nContent-Type: application/octet-stream\r\n"
        "Content-Disposition: attachment; filename=\"big.bin\"\r\n\r\n";
    // Each line adds 80 bytes, 78 letters and the line end, so 1000 lines make 80,000 bytes.
    for (int i = 0; i < lines; ++i) eml += QByteArray(78, 'x') + "\r\n";
    return eml + "--b--\r\n";
}

QByteArray fixture(const QString& name) {
    QFile f(QStringLiteral(PAPYRA_FIXTURES "/") + name);
    EXPECT_TRUE(f.open(QIODevice::ReadOnly)) << name.toStdString();
    return f.readAll();
}

}  // namespace papyra::testing

namespace papyra::testing {

QString install_program(const QString& dir) {
    QDir().mkpath(dir);
    QString program = QDir(dir).filePath(QStringLiteral("papyra"));
    const QString module = QStringLiteral(PAPYRA_WINDOW_MODULE);
    // QFile::copy does not overwrite, so dir must not already hold the program or the module.
    EXPECT_TRUE(QFile::copy(QStringLiteral(PAPYRA_BINARY), program));
    EXPECT_TRUE(QFile::copy(module, QDir(dir).filePath(QFileInfo(module).fileName())));
    // The attachment reader goes beside the program, as installed (again,
    // when a test installs a fresh program into the same folder).
    const QString reader = QDir(dir).filePath(QStringLiteral("papyra-read"));
    // The result is ignored because on a first install there is nothing to remove.
    QFile::remove(reader);
    EXPECT_TRUE(QFile::copy(QStringLiteral(PAPYRA_READER), reader));
    return program;
}

}  // namespace papyra::testing
