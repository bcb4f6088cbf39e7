// Entry point: settings first, then either one command or the strip window.
#include "app/commands.h"
#include "base/files.h"
#include "base/platform.h"
#include "settings/settings.h"

#include <QDir>
#include <QString>
#include <QStringList>
#include <cstdio>
#include <exception>

namespace {

// Loads the window module from the program's own folder and runs the window.
int start_window(int argc, char** argv) {
    const QByteArray module = papyra::file_name_bytes(
        QDir(papyra::_app_dir()).filePath(QStringLiteral(PAPYRA_WINDOW_MODULE)));
    QString why;
    void* handle = papyra::platform::load_module(module, &why);
    using Entry = int (*)(int*, char**);
    const auto entry =
        handle ? reinterpret_cast<Entry>(papyra::platform::module_symbol(handle, "papyra_window_main", &why))
               : nullptr;
    if (!entry) {
        std::fprintf(stderr, "Error: cannot load the window: %s\n", why.toLocal8Bit().constData());
        return 1;
    }
    return entry(&argc, argv);  // the module stays loaded until the process ends
}

}  // namespace

int main(int argc, char** argv) {
    try {
        papyra::apply_config(papyra::_load_config(), papyra::_app_dir());
    } catch (const std::exception& e) {
        std::fprintf(stderr, "Error: %s\n", e.what());
        return 1;
    }
    // No argument, or a toolkit option such as "-platform": the window. Only
    // this path creates a GUI application; the commands run without a display.
    if (argc < 2 || argv[1][0] == '-') return start_window(argc, argv);

    QStringList args;
    for (int i = 1; i < argc; ++i) args << QString::fromLocal8Bit(argv[i]);
    try {
        return papyra::run_command(args);
    } catch (const std::exception& e) {
        std::fprintf(stderr, "Error: %s\n", e.what());
        return 1;
    }
}
