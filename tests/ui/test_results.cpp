// The results panel as a user meets it: the result or failure on show and the
// buttons that act on exactly that one, during a batch too; the counter line;
// buttons that stay where they are; and the strip's size, kept between starts.
#include "ui/palette.h"
#include "window_fixture.h"

#include <QClipboard>
#include <QDir>
#include <QFileInfo>
#include <QGuiApplication>
#include <QLabel>
#include <QLayout>
#include <QLineEdit>
#include <QPushButton>
#include <QScrollArea>
#include <QScrollBar>
#include <QSignalSpy>
#include <QTextEdit>
#include <QUrl>

using namespace papyra;
using namespace papyra::testing;

namespace {

// Where a widget is in the window: what the pointer would find there.
QRect in_window(const PapyraWindow& w, const QWidget* widget) {
    return QRect(widget->mapTo(&w, QPoint(0, 0)), widget->size());
}

}  // namespace

TEST_F(WindowTest, ConversionShowsResultAndFailureWhereTheResultIs) {
    PapyraWindow& w = shown();
    w.on_drop(eml_elsewhere(QStringLiteral("first.eml"), "Hi"));
    ASSERT_EQ(counter_text(w), QStringLiteral("1 email converted"));
    EXPECT_EQ(w._counter->styleSheet(), SUCCESS_STATUS_STYLE);
    EXPECT_FALSE(w._results->isHidden());
    EXPECT_EQ(w._subj->text(), QStringLiteral("Hi"));
    EXPECT_EQ(w._path->toolTip(), w._md_path);
    EXPECT_EQ(QFileInfo(w._md_path).absolutePath(), QFileInfo(OUTBOX).absoluteFilePath());
    EXPECT_TRUE(QFileInfo::exists(w._md_path));
    EXPECT_EQ(w._folder, OUTBOX);
    EXPECT_EQ(w._preview->toPlainText(), w._markdown);
    EXPECT_TRUE(w._markdown.contains(QStringLiteral("Body")));
    EXPECT_TRUE(w._cp_md->isEnabled());
    // Working look until the 500 ms timer has run.
    EXPECT_EQ(w.drop_zone->_label->text(), QStringLiteral("Converting..."));
    EXPECT_TRUE(wait_for([&] { return w.drop_zone->styleSheet() == DROP_IDLE; }));

    w.on_drop(eml_elsewhere(QStringLiteral("second.eml"), "Second"));
    EXPECT_EQ(counter_text(w), QStringLiteral("2 emails converted"));

    // A failure takes the result's place: it names the file and says what to
    // do, and the buttons act on it (no Markdown to copy, its folder to open).
    const QString inbox_file = layout.write(QDir(INBOX).filePath(QStringLiteral("bad.eml")), "");
    QFile::remove(inbox_file);
    struct Case {
        const char* what;
        QString path;
        QString counter, advice, folder;
    };
    const QString missing = layout.path(QStringLiteral("elsewhere/missing.eml"));
    const QString folder_eml = layout.path(QStringLiteral("elsewhere/folder.eml"));
    ASSERT_TRUE(QDir().mkpath(folder_eml));
    const Case cases[] = {
        {"gone", missing, QStringLiteral("Not converted: missing.eml"), QStringLiteral("not there any more"),
         layout.path(QStringLiteral("elsewhere"))},
        {"unreadable", folder_eml, QStringLiteral("Not converted: folder.eml"),
         QStringLiteral("Nothing was copied into the inbox"), layout.path(QStringLiteral("elsewhere"))},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        w.on_drop(c.path);
        EXPECT_EQ(counter_text(w), c.counter);
        EXPECT_EQ(w._counter->styleSheet(), ERROR_STATUS_STYLE);
        EXPECT_EQ(w._subj->text(), c.counter);
        EXPECT_EQ(w._subj->styleSheet(), FAILURE_SUBJECT_STYLE);
        EXPECT_TRUE(w._preview->toPlainText().contains(c.advice)) << w._preview->toPlainText().toStdString();
        EXPECT_TRUE(w._preview->toPlainText().startsWith(c.path)) << w._preview->toPlainText().toStdString();
        EXPECT_EQ(w._md_path, c.path);
        EXPECT_EQ(w._folder, c.folder);
        EXPECT_TRUE(w._markdown.isEmpty());
        EXPECT_FALSE(w._cp_md->isEnabled());
        EXPECT_EQ(w._count, 2);
    }
    w._copy_path();
    EXPECT_EQ(QGuiApplication::clipboard()->text(), folder_eml);
    // The next success is shown as ever.
    w.on_drop(eml_elsewhere(QStringLiteral("third.eml"), "Third"));
    EXPECT_EQ(w._subj->text(), QStringLiteral("Third"));
    EXPECT_EQ(w._subj->styleSheet(), SUBJECT_STYLE);
    EXPECT_TRUE(w._cp_md->isEnabled());
}

// A message saved into the inbox that cannot be converted stays there; the
// failure says so and Open Folder opens the inbox.
TEST_F(WindowTest, FailureInTheInboxSaysItIsTriedAgain) {
    PapyraWindow& w = shown();
    ASSERT_TRUE(QDir().mkpath(QDir(INBOX).filePath(QStringLiteral("old.eml"))));  // a folder: unreadable
    ASSERT_TRUE(wait_for([&] { return counter_text(w) == QStringLiteral("Not converted: old.eml"); }));
    EXPECT_TRUE(w._preview->toPlainText().contains(
        QStringLiteral("The file stays in the inbox and is tried again when it changes")))
        << w._preview->toPlainText().toStdString();
    EXPECT_EQ(QDir(w._folder).canonicalPath(), QDir(INBOX).canonicalPath());
}

// During a burst the result on show, the path, the preview and what Copy
// Path and Copy Markdown put on the clipboard are one message at every step.
TEST_F(WindowTest, DuringABurstShownAndCopiedAreTheSameMessage) {
    Hold hold(QStringLiteral("m00.eml"));
    PapyraWindow& w = shown();
    int steps = 0;
    const auto check = [&] {
        ++steps;
        if (w._results->isHidden()) {
            EXPECT_TRUE(w._markdown.isEmpty() && w._md_path.isEmpty());
            return;
        }
        const QString subject = w._subj->accessibleName();
        EXPECT_EQ(w._path->accessibleName(), w._md_path);
        EXPECT_EQ(w._preview->toPlainText(), w._markdown);
        EXPECT_TRUE(w._markdown.startsWith(QStringLiteral("# ") + subject + u'\n')) << subject.toStdString();
        EXPECT_TRUE(w._md_path.endsWith(QStringLiteral("_") + subject + QStringLiteral(".md")))
            << w._md_path.toStdString();
        w._copy_md();
        EXPECT_EQ(QGuiApplication::clipboard()->text(), w._markdown);
        w._copy_path();
        EXPECT_EQ(QGuiApplication::clipboard()->text(), w._md_path);
    };
    QObject::connect(&w, &PapyraWindow::job_finished, &w, check);
    for (int i = 0; i < 12; ++i)
        w._take_drop(eml_elsewhere(QStringLiteral("m%1.eml").arg(i, 2, 10, QChar(u'0')),
                                   QStringLiteral("m%1").arg(i, 2, 10, QChar(u'0')).toLatin1().constData()));
    ASSERT_TRUE(hold.entered());
    // The counter line counts the batch while messages wait.
    // The held one keeps its worker; the others go on past it where there are more.
    const QString counted = QStringLiteral("%1 of 12").arg(default_workers() > 1 ? 11 : 0);
    ASSERT_TRUE(wait_for([&] { return counter_text(w) == counted; })) << counter_text(w).toStdString();
    hold.release();
    ASSERT_TRUE(wait_for([&] { return counter_text(w) == QStringLiteral("12 emails converted"); }));
    EXPECT_EQ(steps, 12);
    check();
    EXPECT_EQ(w._subj->text(), QStringLiteral("m11"));
}

// The batch counter starts again once the queue has been empty.
TEST_F(WindowTest, CounterCountsSinceTheQueueWasLastEmpty) {
    PapyraWindow& w = shown();
    w.on_drop(eml_elsewhere(QStringLiteral("a.eml"), "A"));
    ASSERT_EQ(counter_text(w), QStringLiteral("1 email converted"));
    {
        Hold hold(QStringLiteral("c.eml"));
        for (const char* name : {"b", "c", "d"})
            w._take_drop(eml_elsewhere(QString::fromLatin1(name) + QStringLiteral(".eml"), name));
        ASSERT_TRUE(hold.entered());
        // b is done, c is held, d waits for c's worker or is done beside it.
        const QString counted = QStringLiteral("%1 of 3").arg(default_workers() > 1 ? 2 : 1);
        EXPECT_TRUE(wait_for([&] { return counter_text(w) == counted; })) << counter_text(w).toStdString();
    }
    ASSERT_TRUE(wait_for([&] { return counter_text(w) == QStringLiteral("4 emails converted"); }));
    // A failure in a batch stays on show, and the counter line says so.
    {
        Hold hold(QStringLiteral("f.eml"));
        w._take_drop(layout.path(QStringLiteral("elsewhere/gone.eml")));
        w._take_drop(eml_elsewhere(QStringLiteral("f.eml"), "F"));
        ASSERT_TRUE(hold.entered());
        EXPECT_TRUE(wait_for([&] { return counter_text(w) == QStringLiteral("1 of 2"); }))
            << counter_text(w).toStdString();
    }
    ASSERT_TRUE(wait_for([&] { return counter_text(w) == QStringLiteral("5 emails converted, 1 failed"); }))
        << counter_text(w).toStdString();
    EXPECT_EQ(w._subj->text(), QStringLiteral("Not converted: gone.eml"));
    EXPECT_EQ(w._counter->styleSheet(), ERROR_STATUS_STYLE);
}

// Nothing moves under the pointer: not with a subject or path of any length,
// nor when the drop zone changes its look.
TEST_F(WindowTest, ButtonsStayWhereTheyAre) {
    PapyraWindow& w = shown();
    w.on_drop(eml_elsewhere(QStringLiteral("short.eml"), "Hi"));
    QApplication::processEvents();
    const QRect copy_md = in_window(w, w._cp_md);
    const QRect copy_path = in_window(w, w._cp_path);
    const QRect preview = in_window(w, w._preview);
    const QByteArray subjects[] = {
        QByteArray("A subject long enough to wrap onto a second line and then onto a third and a fourth one"),
        QByteArray("Budget ").repeated(40),
    };
    for (const QByteArray& subject : subjects) {
        SCOPED_TRACE(subject.toStdString());
        w.on_drop(eml_elsewhere(QStringLiteral("long.eml"), subject.constData()));
        QApplication::processEvents();
        EXPECT_EQ(in_window(w, w._cp_md), copy_md);
        EXPECT_EQ(in_window(w, w._cp_path), copy_path);
        EXPECT_EQ(in_window(w, w._preview), preview);
        // Cut to fit, whole in the tool tip and for a screen reader.
        EXPECT_EQ(w._subj->toolTip(), QString::fromUtf8(subject));
        EXPECT_LE(w._subj->text().count(u'\n'), 1);
        EXPECT_LE(w._path->text().count(u'\n'), 2);
    }
    w.drop_zone->show_working();
    QApplication::processEvents();
    EXPECT_EQ(in_window(w, w._cp_md), copy_md);
    w.drop_zone->show_idle();
    QApplication::processEvents();
    EXPECT_EQ(in_window(w, w._cp_md), copy_md);
}

// At its least height the strip shows a result, the initiate panel and the
// counter line without scrolling; a taller strip gives its height to the
// preview.
TEST_F(WindowTest, LeastHeightShowsEverythingAndThePreviewGrows) {
    PapyraWindow& w = shown();
    w.on_drop(eml_elsewhere(QStringLiteral("m.eml"), "Q3 budget review"));
    auto* scroll = qobject_cast<QScrollArea*>(w.centralWidget());
    ASSERT_NE(scroll, nullptr);
    w.resize(w.width(), w.minimumHeight());
    ASSERT_TRUE(wait_for([&] { return w.height() == w.minimumHeight(); }));
    QApplication::processEvents();
    EXPECT_EQ(scroll->verticalScrollBar()->maximum(), 0)
        << scroll->widget()->width() << " " << scroll->widget()->height() << " "
        << scroll->viewport()->height() << " " << scroll->widget()->layout()->totalHeightForWidth(340) << " "
        << scroll->widget()->layout()->totalHeightForWidth(scroll->widget()->width()) << " min "
        << w.minimumHeight();
    for (QWidget* widget : QList<QWidget*>{w._counter, w._topic_input, w._cp_md}) {
        const QRect where(widget->mapTo(scroll->viewport(), QPoint(0, 0)), widget->size());
        EXPECT_TRUE(scroll->viewport()->rect().contains(where)) << widget->metaObject()->className();
    }
    const int preview = w._preview->height();
    w.resize(w.width(), w.minimumHeight() + 200);
    ASSERT_TRUE(wait_for([&] { return w._preview->height() == preview + 200; }))
        << preview << " -> " << w._preview->height();
}

// The strip opens at the size (and where the system lets it, the place) it
// had when it was closed; the name and topic saved are kept beside them.
TEST_F(WindowTest, SizeAndPlaceAreRememberedBetweenStarts) {
    layout.write(STATE_FILE, R"({"name": "Anna Berg", "topic": "plan"})");
    PapyraWindow& w = shown();
    w.resize(w.minimumWidth() + 80, w.minimumHeight() + 40);
    ASSERT_TRUE(wait_for([&] { return w.width() == w.minimumWidth() + 80; }));
    const QSize size = w.size();
    w.move(30, 40);
    const QPoint place = w.pos();
    w.close();
    const SavedState saved = read_state_file(STATE_FILE);
    EXPECT_EQ(saved.name, std::optional<QString>(QStringLiteral("Anna Berg")));
    EXPECT_EQ(saved.size, std::optional<QSize>(size));
    EXPECT_EQ(saved.position, std::optional<QPoint>(place));
    win.reset();
    PapyraWindow& again = shown();
    EXPECT_EQ(again.size(), size);
    EXPECT_EQ(again.pos(), place);
    EXPECT_EQ(again._name_input->text(), QStringLiteral("Anna Berg"));
}

// Scroll bars wear the palette, not the desktop's light theme.
TEST_F(WindowTest, ScrollBarsFollowThePalette) {
    PapyraWindow& w = shown();
    w.on_drop(eml_elsewhere(QStringLiteral("m.eml")));
    w._preview->setPlainText(QString(QStringLiteral("line\n")).repeated(400));
    QApplication::processEvents();
    QScrollBar* bar = w._preview->verticalScrollBar();
    ASSERT_TRUE(bar->isVisible());
    // The groove below the handle shows the window's background.
    EXPECT_EQ(painted(bar, QPoint(bar->width() / 2, bar->height() - 3)), QColor(DARK_BG));
}
