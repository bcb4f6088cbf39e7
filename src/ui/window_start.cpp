#include "ui/window_start.h"

#include "convert/inbox_drop.h"
#include "ui/palette.h"
#include "ui/papyra_window.h"

#include <QApplication>
#include <QFont>
#include <QFontDatabase>
#include <QFontInfo>
#include <QStringList>
#include <cstdio>
#include <exception>
#include <memory>

namespace papyra {

int run_window(int& argc, char** argv) {
    QApplication app(argc, argv);  // takes Qt's own options out of the list
    // The style sheet ends its font list with the generic family "monospace",
    // which Qt does not resolve by itself on every system (without Menlo,
    // Consolas, Cascadia Code or Monaco the text would come out in the
    // default proportional font). Point it at the system's fixed-width font.
    const QString fixed = QFontInfo(QFontDatabase::systemFont(QFontDatabase::FixedFont)).family();
    if (fixed != QLatin1String("monospace")) QFont::insertSubstitution(QStringLiteral("monospace"), fixed);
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
    // What the toolkit left of the arguments: files handed over by "Open
    // with Papyra" (the entry point passes only those), taken like a drop
    // once the window is up.
    QStringList files = QCoreApplication::arguments().mid(1);
    files.removeIf([](const QString& a) { return a.startsWith(u'-') || !is_mail_file_name(a); });
    if (!files.isEmpty()) window->take_files(files);
    return app.exec();
}

}  // namespace papyra
