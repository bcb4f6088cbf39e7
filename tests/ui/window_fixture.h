#pragma once
// A window over a fresh temp layout. The random generator counts up, so every
// thread ID drawn in a test is different.
#include "base/clock.h"
#include "settings/settings.h"
#include "support/layout.h"
#include "ui_support.h"

#include <QTest>
#include <gtest/gtest.h>
#include <memory>

namespace papyra::testing {

class WindowTest : public ::testing::Test {
protected:
    void SetUp() override {
        set_random([this](std::uint32_t n) { return draws_++ % n; });
    }
    void TearDown() override {
        win.reset();
        // Pending single-shot timers of the window die with it.
        QCoreApplication::processEvents();
    }
    PapyraWindow& open() {
        win = std::make_unique<PapyraWindow>();
        return *win;
    }
    PapyraWindow& shown() {
        open();
        win->show();
        EXPECT_TRUE(QTest::qWaitForWindowExposed(win.get()));
        return *win;
    }
    // An .eml file outside the inbox, as a file manager would hand it over.
    QString eml_elsewhere(const QString& name, const char* subject = "Hi") {
        return layout.write(QStringLiteral("elsewhere/") + name, minimal_eml(subject));
    }

    TempLayout layout;
    std::unique_ptr<PapyraWindow> win;

private:
    std::uint32_t draws_ = 0;
};

}  // namespace papyra::testing
