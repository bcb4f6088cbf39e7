// The window tests need one QApplication for the whole run, with the
// application style sheet set as the window start sets it.
#include "ui/palette.h"

#include <QApplication>
#include <gtest/gtest.h>

int main(int argc, char** argv) {
    // CTest sets the platform; test discovery and manual runs get it here.
    if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM")) qputenv("QT_QPA_PLATFORM", "offscreen");
    ::testing::InitGoogleTest(&argc, argv);
    QApplication app(argc, argv);
    app.setStyleSheet(papyra::STYLESHEET);
    return RUN_ALL_TESTS();
}
