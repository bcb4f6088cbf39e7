#include "ui/window_start.h"

#include "ui/palette.h"
#include "ui/papyra_window.h"

#include <QApplication>
#include <cstdio>
#include <exception>
#include <memory>

namespace papyra {

int run_window(int& argc, char** argv) {
    QApplication app(argc, argv);  // takes Qt's own options out of the list
    app.setStyleSheet(STYLESHEET);
    std::unique_ptr<PapyraWindow> window;
    try {
        window = std::make_unique<PapyraWindow>();
    } catch (const std::exception& e) {
        // A folder that cannot be created or listed: no window.
        std::fprintf(stderr, "Error: %s\n", e.what());
        return 1;
    }
    window->show();
    return app.exec();
}

}  // namespace papyra
