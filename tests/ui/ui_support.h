#pragma once
// Small helpers shared by the window tests.
#include "support/layout.h"  // also gives PrintTo for QString
#include "ui/papyra_window.h"

#include <QColor>
#include <QLabel>
#include <QString>
#include <QTest>
#include <QWidget>
#include <functional>

namespace papyra::testing {

// The smallest message the intake takes.
inline QByteArray minimal_eml(const char* subject = "Hi") {
    return QByteArray("From: a@b.c\r\nSubject: ") + subject + "\r\n\r\nBody\r\n";
}

// Painted colour of one pixel of the widget as it looks now.
inline QColor painted(QWidget* w, QPoint at) {
    w->ensurePolished();
    return w->grab().toImage().pixelColor(at);
}

// Waits for a real event (watcher, timer) with a generous bound; the bound is
// there to end a broken test, not to measure anything.
inline bool wait_for(const std::function<bool()>& done, int ms = 5000) { return QTest::qWaitFor(done, ms); }

inline QString counter_text(const PapyraWindow& w) { return w._counter->text(); }

}  // namespace papyra::testing
