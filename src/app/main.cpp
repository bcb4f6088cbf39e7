// Entry point: settings first, then either one command or the strip window.
#include "app/commands.h"
#include "settings/settings.h"
#include "ui/window_start.h"

#include <QString>
#include <QStringList>
#include <cstdio>
#include <exception>

int main(int argc, char** argv) {
    try {
        papyra::apply_config(papyra::_load_config(), papyra::_app_dir());
    } catch (const std::exception& e) {
        std::fprintf(stderr, "Error: %s\n", e.what());
        return 1;
    }
    // No argument, or a toolkit option such as "-platform": the window. Only
    // this path creates a GUI application; the commands run without a display.
    if (argc < 2 || argv[1][0] == '-') return papyra::run_window(argc, argv);

    QStringList args;
    for (int i = 1; i < argc; ++i) args << QString::fromLocal8Bit(argv[i]);
    try {
        return papyra::run_command(args);
    } catch (const std::exception& e) {
        std::fprintf(stderr, "Error: %s\n", e.what());
        return 1;
    }
}
