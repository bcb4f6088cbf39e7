#pragma once
// A window over a fresh temp layout. The random generator counts up, so every
// thread ID drawn in a test is different. New files are taken as soon as the
// window sees them (no settle time) and unwatched folders are listed every
// 50 ms, unless a test sets the seams otherwise before opening the window.
#include "base/clock.h"
#include "convert/engine.h"
#include "settings/settings.h"
#include "support/layout.h"
#include "ui/strip_worker.h"
#include "ui_support.h"

#include <QDragEnterEvent>
#include <QDragLeaveEvent>
#include <QDragMoveEvent>
#include <QDropEvent>
#include <QMimeData>
#include <QTest>
#include <QThread>
#include <QWindow>
#include <gtest/gtest.h>
#include <chrono>
#include <condition_variable>
#include <memory>
#include <mutex>

namespace papyra::testing {

class WindowTest : public ::testing::Test {
protected:
    void SetUp() override {
        set_random([this](std::uint32_t n) { return draws_++ % n; });
        strip_seams() = StripSeams{};
        strip_seams().settle_ms = 0;
        strip_seams().poll_ms = 50;
    }
    void TearDown() override {
        win.reset();
        // Pending single-shot timers of the window die with it.
        QCoreApplication::processEvents();
        strip_seams() = StripSeams{};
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
    // A drag from another program brought over the drop zone, the way the
    // toolkit delivers it: to the window, which hands it on to the widget
    // under the pointer; the move starts out accepted when the entry was.
    // Gives whether the source was told it may drop. The window is shown.
    bool drag_over_zone(PapyraWindow& w, const QMimeData* mime) {
        QWindow* window = w.windowHandle();
        const QPoint at = w.drop_zone->mapTo(&w, w.drop_zone->rect().center());
        QDragEnterEvent enter(at, Qt::CopyAction, mime, Qt::LeftButton, Qt::NoModifier);
        enter.setAccepted(false);
        QCoreApplication::sendEvent(window, &enter);
        QDragMoveEvent move(at + QPoint(1, 1), Qt::CopyAction, mime, Qt::LeftButton, Qt::NoModifier);
        if (enter.isAccepted()) {
            move.setDropAction(enter.dropAction());
            move.accept();
        } else {
            move.ignore();
        }
        QCoreApplication::sendEvent(window, &move);
        return move.isAccepted();
    }
    void drag_away(PapyraWindow& w) {
        QDragLeaveEvent leave;
        QCoreApplication::sendEvent(w.windowHandle(), &leave);
    }
    // Over the zone and let go there.
    bool drop_onto_zone(PapyraWindow& w, const QMimeData* mime) {
        if (!drag_over_zone(w, mime)) return false;
        const QPoint at = w.drop_zone->mapTo(&w, w.drop_zone->rect().center());
        QDropEvent drop(QPointF(at), Qt::CopyAction, mime, Qt::LeftButton, Qt::NoModifier);
        QCoreApplication::sendEvent(w.windowHandle(), &drop);
        return true;
    }

    TempLayout layout;
    std::unique_ptr<PapyraWindow> win;

private:
    std::uint32_t draws_ = 0;
};

// Holds, on the worker thread, every job whose path ends with `suffix` just
// before it files anything, until release() or until the window closes.
// Create it before the window opens.
class Hold {
public:
    explicit Hold(const QString& suffix) : state_(std::make_shared<State>()) {
        std::shared_ptr<State> state = state_;
        strip_seams().before_filing = [state, suffix](const QString& path) {
            if (!path.endsWith(suffix)) return;
            std::unique_lock<std::mutex> lock(state->m);
            ++state->entered;
            while (!state->released && !ConversionEngine::current_stopping())
                state->cv.wait_for(lock, std::chrono::milliseconds(5));
        };
    }
    ~Hold() { release(); }
    Hold(const Hold&) = delete;
    Hold& operator=(const Hold&) = delete;

    // Whether `n` held jobs have reached the hold.
    bool entered(int n = 1) {
        return wait_for([&] {
            std::lock_guard<std::mutex> lock(state_->m);
            return state_->entered >= n;
        });
    }
    void release() {
        std::lock_guard<std::mutex> lock(state_->m);
        state_->released = true;
        state_->cv.notify_all();
    }

private:
    struct State {
        std::mutex m;
        std::condition_variable cv;
        int entered = 0;
        bool released = false;
    };
    std::shared_ptr<State> state_;
};

}  // namespace papyra::testing
