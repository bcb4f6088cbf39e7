// The window through the accessibility interface that screen readers read
// (AT-SPI on Linux): what each control is called.
#include "window_fixture.h"

#include <QAccessible>
#include <QLineEdit>
#include <QPushButton>

#include <dlfcn.h>
#include <functional>

using namespace papyra;
using namespace papyra::testing;

namespace {

// What the window announces to a screen reader: the name-changed events sent
// for one object.
namespace announced {
QObject* watched = nullptr;
int names = 0;
void count(QAccessibleEvent* e) {
    if (e->type() == QAccessible::NameChanged && e->object() == watched) ++names;
}
}  // namespace announced

}  // namespace

// Offscreen there is no accessibility bridge, so Qt drops every event before
// an update handler would see it. This definition comes first in the lookup
// (the program's own symbols win over the library's), counts each event the
// window or its widgets send, and hands it on to Qt's own.
void QAccessible::updateAccessibility(QAccessibleEvent* event) {
    announced::count(event);
    using Next = void (*)(QAccessibleEvent*);
    static const Next next = reinterpret_cast<Next>(
        ::dlsym(RTLD_NEXT, "_ZN11QAccessible19updateAccessibilityEP16QAccessibleEvent"));
    if (next) next(event);
}

namespace {

// Offscreen there is no accessibility bridge, so what is announced cannot be
// heard here; what a screen reader reads from each control can.
class AccessibleWindow : public WindowTest {
protected:
    static QString name_of(QObject* o) {
        QAccessibleInterface* a = QAccessible::queryAccessibleInterface(o);
        return a ? a->text(QAccessible::Name) : QStringLiteral("<no interface>");
    }
    QPushButton* button(const PapyraWindow& w, const QString& caption) const {
        for (QPushButton* b : w.findChildren<QPushButton*>())
            if (b->text() == caption) return b;
        ADD_FAILURE() << "no button " << caption.toStdString();
        return nullptr;
    }
};

}  // namespace

TEST_F(AccessibleWindow, CounterLineIsReadAsItsMessage) {
    PapyraWindow& w = shown();
    QPushButton* tunnel = button(w, QStringLiteral("Tunnel"));
    ASSERT_NE(tunnel, nullptr);
    const QString missing = layout.path(QStringLiteral("elsewhere/missing.eml"));
    struct Step {
        const char* what;
        std::function<void()> act;
        QString expected;
    };
    const Step steps[] = {
        {"refused name",
         [&] {
             w._name_input->setText(QStringLiteral("Anonymous"));
             tunnel->click();
         },
         QStringLiteral("Change your name from Anonymous")},
        {"missing topic",
         [&] {
             w._name_input->setText(QStringLiteral("Ann"));
             w._topic_input->clear();
             tunnel->click();
         },
         QStringLiteral("Enter a topic first")},
        {"same refusal again", [&] { tunnel->click(); }, QStringLiteral("Enter a topic first")},
        {"starter",
         [&] {
             w._topic_input->setText(QStringLiteral("plan"));
             tunnel->click();
         },
         QStringLiteral("Tunnel ready in outbox")},
        {"first conversion", [&] { w.on_drop(eml_elsewhere(QStringLiteral("a.eml"))); },
         QStringLiteral("1 email converted")},
        {"second conversion", [&] { w.on_drop(eml_elsewhere(QStringLiteral("b.eml"), "Another")); },
         QStringLiteral("2 emails converted")},
        {"failure", [&] { w.on_drop(missing); }, QStringLiteral("Not converted: missing.eml")},
    };
    // Every report is announced, the same message again included: a screen
    // reader user would otherwise not know that the second click did anything.
    announced::watched = w._counter;
    for (const Step& step : steps) {
        SCOPED_TRACE(step.what);
        announced::names = 0;
        step.act();
        const QString text = counter_text(w);
        EXPECT_EQ(text, step.expected);
        EXPECT_EQ(name_of(w._counter), text);
        EXPECT_GE(announced::names, 1);
    }
    announced::watched = nullptr;
}

TEST_F(AccessibleWindow, InformationLabelsAndButtonsReadAsTheyShow) {
    PapyraWindow& w = shown();
    w.on_drop(eml_elsewhere(QStringLiteral("m.eml"), "Q3 budget review"));
    ASSERT_FALSE(w._results->isHidden());
    EXPECT_EQ(name_of(w._subj), QStringLiteral("Q3 budget review"));
    EXPECT_EQ(name_of(w._path), w._md_path);  // whole, though the label shows it cut to fit
    // Every button is read by its caption, the die by words.
    for (QAbstractButton* b : w.findChildren<QAbstractButton*>()) {
        SCOPED_TRACE(b->text().toStdString());
        EXPECT_EQ(name_of(b), b == w._dice_btn ? QStringLiteral("Random topic") : b->text());
    }
    EXPECT_EQ(name_of(w._name_input), QStringLiteral("Name"));
    EXPECT_EQ(name_of(w._topic_input), QStringLiteral("Topic"));
    // A flashed caption is what is read while it shows.
    w._copy_path();
    EXPECT_EQ(name_of(w._cp_path), QStringLiteral("Copied!"));
}
