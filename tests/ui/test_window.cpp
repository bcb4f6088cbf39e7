// The strip window: frame, widget tree, conversion results and their buttons.
#include "base/error.h"
#include "ui/palette.h"
#include "window_fixture.h"

#include <QAbstractButton>
#include <QClipboard>
#include <QDropEvent>
#include <QFile>
#include <QFileInfo>
#include <QGuiApplication>
#include <QHBoxLayout>
#include <QLineEdit>
#include <QMimeData>
#include <QProcess>
#include <QPushButton>
#include <QScreen>
#include <QScrollArea>
#include <QScrollBar>
#include <QSet>
#include <QSignalSpy>
#include <QTextEdit>
#include <QUrl>

#include <algorithm>

#include <functional>

using namespace papyra;
using namespace papyra::testing;

namespace {

// A null item, an item that holds a layout or spacer, and a widget that is not a label all give
// the marker text, so a tree that has shifted fails with a readable comparison instead of a null
// dereference.
QString label_text(QLayoutItem* item) {
    auto* label = item && item->widget() ? qobject_cast<QLabel*>(item->widget()) : nullptr;
    return label ? label->text() : QStringLiteral("<not a label>");
}

QStringList captions(QLayoutItem* item) {
    QStringList out;
    if (!item || !item->layout()) return out;
    for (int i = 0; i < item->layout()->count(); ++i) {
        // widget() is null for a spacer or a nested layout. qobject_cast passes null through, so
        // such an item falls to the last branch and still takes its place in the list as "~".
        QWidget* w = item->layout()->itemAt(i)->widget();
        if (auto* b = qobject_cast<QAbstractButton*>(w)) out << b->text();
        else if (auto* l = qobject_cast<QLabel*>(w)) out << l->text();
        else if (auto* e = qobject_cast<QLineEdit*>(w))
            out << QStringLiteral("[%1]").arg(e->accessibleName());
        else out << QStringLiteral("~");
    }
    return out;
}

}  // namespace

TEST_F(WindowTest, FrameFollowsSettings) {
    struct Case {
        int width, min_height;
        bool on_top;
    };
    // The second case changes the width and drops the on-top flag. The third asks for a least
    // height above the usual 800, so that the minimum has to win.
    for (const Case c : {Case{340, 580, true}, Case{400, 580, false}, Case{340, 900, true}}) {
        SCOPED_TRACE(c.width);
        // The settings have to be in place before shown(), since the checks are on the frame the
        // window starts with.
        layout.configure([&](Config& cfg) {
            cfg.width = c.width;
            cfg.min_height = c.min_height;
            cfg.always_on_top = c.on_top;
        });
        PapyraWindow& w = shown();
        EXPECT_EQ(w.windowTitle(), QStringLiteral("Papyra"));
        // The width setting is the first width and the least; wider is the user's choice.
        EXPECT_EQ(w.width(), c.width);
        EXPECT_EQ(w.minimumWidth(), c.width);
        // Going 120 wider shows that the configured width is a floor and not a fixed size.
        w.resize(c.width + 120, w.height());
        EXPECT_EQ(w.width(), c.width + 120);
        // 800 high, or what the screen has room for, never under the least
        // height (which holds at least a whole result and the panels below).
        EXPECT_GE(w.minimumHeight(), c.min_height);
        const int room = w.screen()->availableGeometry().height();
        // With a least height of 580 and a screen of 1000 the inner min gives 800. With 900
        // configured, min(800, room) is at most 800 and the outer max picks minimumHeight(), which
        // is 900 or more.
        EXPECT_EQ(w.height(), std::max(std::min(800, room), w.minimumHeight()));
        EXPECT_EQ(bool(w.windowFlags() & Qt::WindowStaysOnTopHint), c.on_top);
        // The window of this pass goes before the next pass changes the settings, so two windows
        // with different settings are not alive together.
        win.reset();
    }
}

TEST_F(WindowTest, WidgetTreeInOrder) {
    PapyraWindow& w = open();
    auto* scroll = qobject_cast<QScrollArea*>(w.centralWidget());
    ASSERT_NE(scroll, nullptr);
    EXPECT_TRUE(scroll->widgetResizable());
    EXPECT_EQ(scroll->styleSheet(), SCROLL_AREA_STYLE);
    QLayout* l = scroll->widget()->layout();
    // Fatal on purpose: the lines below dereference itemAt(i) by fixed index, and itemAt() returns
    // null past the end.
    ASSERT_EQ(l->count(), 12);
    EXPECT_EQ(l->contentsMargins(), QMargins(12, 12, 12, 12));
    EXPECT_EQ(l->spacing(), 8);
    // The "~" entries stand for items without a caption of their own. They are listed too, so one
    // added or removed in the header shows up here.
    EXPECT_EQ(captions(l->itemAt(0)), (QStringList{"~", "Papyra", "~", "v2.7"}));
    EXPECT_EQ(label_text(l->itemAt(1)), QStringLiteral("EML \u2192 Clean Markdown \u2192 Your LLM"));
    EXPECT_EQ(l->itemAt(2)->widget(), w.drop_zone);
    EXPECT_EQ(l->itemAt(3)->widget(), w._results);
    // isHidden() reads the widget's own state. isVisible() would also be false just because a
    // parent is not on the screen, and would prove nothing here.
    EXPECT_TRUE(w._results->isHidden());
    EXPECT_EQ(label_text(l->itemAt(4)), QStringLiteral("Initiate:"));
    EXPECT_EQ(captions(l->itemAt(5)), (QStringList{"Name:", "[Name]"}));
    EXPECT_EQ(captions(l->itemAt(6)), (QStringList{"Topic:", "[Topic]", "\u2684"}));
    EXPECT_EQ(captions(l->itemAt(7)), (QStringList{"Tunnel", "Pulse"}));
    EXPECT_EQ(captions(l->itemAt(8)), (QStringList{"Forge", "Senate"}));
    EXPECT_EQ(l->itemAt(9)->widget(), w._counter);
    EXPECT_TRUE(w._counter->text().isEmpty());
    EXPECT_EQ(w._counter->styleSheet(), FINE_PRINT_STYLE);
    EXPECT_EQ(label_text(l->itemAt(10)), QStringLiteral("inbox: %1\noutbox: %2").arg(INBOX, OUTBOX));
    EXPECT_NE(l->itemAt(11)->spacerItem(), nullptr);

    QLayout* results = w._results->layout();
    // Guards the fixed indices into the results panel in the same way as the count of the outer
    // layout.
    ASSERT_EQ(results->count(), 5);
    EXPECT_EQ(results->spacing(), 6);
    EXPECT_EQ(results->itemAt(0)->widget(), w._subj);
    // The empty first entry is a real widget whose text is still empty because there is no result
    // yet; a missing one would shorten the list.
    EXPECT_EQ(captions(results->itemAt(1)), (QStringList{"", "Copy Path"}));
    EXPECT_EQ(label_text(results->itemAt(2)), QStringLiteral("Preview:"));
    EXPECT_EQ(results->itemAt(3)->widget(), w._preview);
    EXPECT_TRUE(w._preview->isReadOnly());
    EXPECT_EQ(captions(results->itemAt(4)), (QStringList{"Copy Markdown", "Open Folder", "OK"}));
    // Given sizes are floors; the captions decide beyond them.
    EXPECT_EQ(w._cp_path->minimumWidth(), 76);
    EXPECT_EQ(w._reset_btn->minimumWidth(), 40);
    EXPECT_EQ(w._reset_btn->styleSheet(), DISMISS_BUTTON_STYLE);
    EXPECT_FALSE(DISMISS_BUTTON_STYLE.contains(ERROR));  // dismissing is no warning
    EXPECT_EQ(w._dice_btn->minimumSize(), QSize(28, 28));
    EXPECT_EQ(w._dice_btn->toolTip(), QStringLiteral("Random topic"));
    EXPECT_EQ(w._topic_input->placeholderText(), QStringLiteral("e.g. migration plan"));
    // Each pattern button says in one line what its format is for.
    QSet<QString> tips;
    for (const char* caption : {"Tunnel", "Pulse", "Forge", "Senate"}) {
        SCOPED_TRACE(caption);
        QPushButton* b = nullptr;
        // findChildren searches the whole tree, so the buttons are found by caption wherever their
        // rows nest them.
        for (QPushButton* candidate : w.findChildren<QPushButton*>())
            if (candidate->text() == QLatin1String(caption)) b = candidate;
        ASSERT_NE(b, nullptr);
        EXPECT_FALSE(b->toolTip().isEmpty());
        EXPECT_FALSE(b->toolTip().contains(u'\n'));
        tips.insert(b->toolTip());
    }
    // A set keeps equal strings once, so two buttons sharing a tip would leave fewer than four.
    EXPECT_EQ(tips.size(), 4);
}

// Every caption fits its widget with the platform's font, and the strip keeps
// its width: nothing needs a horizontal scroll bar, a long error included.
TEST_F(WindowTest, EveryCaptionFitsAndNothingScrollsSideways) {
    PapyraWindow& w = shown();
    auto* scroll = qobject_cast<QScrollArea*>(w.centralWidget());
    ASSERT_NE(scroll, nullptr);
    // The repeated part is 26 characters, so four of them make over a hundred without a space to
    // break at. Nothing writes this file, which is what makes the drop fail.
    const QString deep = QStringLiteral("elsewhere/%1/missing.eml")
                             .arg(QString(QStringLiteral("a-folder-with-a-long-name/")).repeated(4));
    // std::function lets lambdas of different types sit in one array. The phases run in order on
    // the same window, so each starts from the state the one before it left.
    struct Phase {
        const char* what;
        std::function<void()> act;
    };
    const Phase phases[] = {
        {"a result shown", [&] { w.on_drop(eml_elsewhere(QStringLiteral("m.eml"), "Q3 budget review")); }},
        {"copied",
         [&] {
             // Relies on the result of the first phase, as copying does nothing without one. Both
             // captions then read "Copied!" and are measured before they change back.
             w._copy_path();
             w._copy_md();
         }},
        {"a long error", [&] { w.on_drop(layout.path(deep)); }},
        {"a long subject",
         [&] {
             // 30 times "Budget " is 210 characters, far wider than the strip, but with spaces
             // where it can wrap. The temporary byte array behind constData() lives until the
             // whole call has returned.
             w.on_drop(eml_elsewhere(QStringLiteral("long.eml"),
                                     QString(QStringLiteral("Budget ")).repeated(30).toUtf8().constData()));
         }},
    };
    for (const Phase& phase : phases) {
        SCOPED_TRACE(phase.what);
        phase.act();
        QApplication::processEvents();  // lets the layout settle
        // The loops below skip invisible widgets, so with the panel hidden they would pass without
        // having measured anything in it. The error phase needs the panel as well.
        ASSERT_FALSE(w._results->isHidden());
        for (QAbstractButton* b : w.findChildren<QAbstractButton*>()) {
            if (!b->isVisible()) continue;
            SCOPED_TRACE(b->text().toStdString());
            EXPECT_GE(b->width(), b->sizeHint().width());
            EXPECT_GE(b->height(), b->sizeHint().height());
        }
        for (QLabel* l : w.findChildren<QLabel*>()) {
            if (!l->isVisible() || l->text().isEmpty()) continue;
            SCOPED_TRACE(l->text().toStdString());
            // A wrapped label takes the width it is given, so what can go wrong is its height: it
            // must hold all the lines the text needs at that width. Labels without wrapping are
            // held to their size hint both ways.
            if (l->wordWrap()) {
                EXPECT_GE(l->height(), l->heightForWidth(l->width()));
            } else {
                EXPECT_GE(l->width(), l->sizeHint().width());
                EXPECT_GE(l->height(), l->sizeHint().height());
            }
        }
        EXPECT_EQ(w.width(), int(STRIP_WIDTH));
        EXPECT_FALSE(scroll->horizontalScrollBar()->isVisible());
        // A scroll bar can be absent while the content is still cut off at the side, so the widths
        // are compared as well.
        EXPECT_LE(scroll->widget()->width(), scroll->viewport()->width());
    }
}

TEST_F(WindowTest, SubjectIsShownAsPlainText) {
    PapyraWindow& w = open();
    w.on_drop(eml_elsewhere(QStringLiteral("html.eml"), "<b>bold</b> & <img src=x>"));
    // Read without waiting: on_drop() has the outcome in place when it returns, unlike a drop
    // event on the zone.
    ASSERT_EQ(counter_text(w), QStringLiteral("1 email converted"));
    // text() returns the string as it was set, whatever the format, so only the format tells that
    // the tags are shown and not rendered.
    EXPECT_EQ(w._subj->textFormat(), Qt::PlainText);
    EXPECT_EQ(w._subj->text(), QStringLiteral("<b>bold</b> & <img src=x>"));
}

// Four files go in and three documents come out: the .txt is passed over without stopping the
// others, and the upper-case .EML counts as a message.
TEST_F(WindowTest, SeveralFilesInOneDropGiveSeveralDocumentsInOrder) {
    PapyraWindow& w = shown();
    const QString a = layout.write(QStringLiteral("elsewhere/a.txt"), "text");
    const QString b = eml_elsewhere(QStringLiteral("b.eml"), "Bee");
    const QString c = eml_elsewhere(QStringLiteral("c.eml"), "Sea");
    const QString d = eml_elsewhere(QStringLiteral("D.EML"), "Dee");
    QMimeData mime;
    mime.setUrls(
        {QUrl::fromLocalFile(a), QUrl::fromLocalFile(b), QUrl::fromLocalFile(c), QUrl::fromLocalFile(d)});
    // A spy records only what is emitted after it is made, so both are set up before the drop.
    QSignalSpy finished(&w, &PapyraWindow::job_finished);
    QSignalSpy taken(&w, &PapyraWindow::job_taken);
    ASSERT_TRUE(drop_onto_zone(w, &mime));
    // The drop returns at once; the conversions' outcomes come later.
    EXPECT_EQ(w.drop_zone->styleSheet(), DROP_WORKING);
    ASSERT_TRUE(wait_for([&] { return counter_text(w) == QStringLiteral("3 emails converted"); }));
    EXPECT_EQ(finished.count(), 3);
    EXPECT_EQ(w._subj->text(), QStringLiteral("Dee"));  // the last one is on show
    // Handed to the workers in the drop's order (they may end in another).
    ASSERT_EQ(taken.count(), 3);
    // The second argument of job_taken is the path. Only file names are compared, since the file
    // handed over need not lie in the folder it was dropped from.
    for (int i = 0; i < 3; ++i)
        EXPECT_EQ(QFileInfo(taken.at(i).at(1).toString()).fileName(),
                  QFileInfo(QStringList{b, c, d}.at(i)).fileName());
    QStringList docs = QDir(OUTBOX).entryList({QStringLiteral("*.md")}, QDir::Files);
    // Keeps what follows the last underscore, which leaves "bee.md" of a name ending in "_bee.md".
    for (QString& doc : docs) doc = doc.section(u'_', -1);
    // The listing was ordered by the full names, so the shortened ones are sorted again before
    // comparing.
    docs.sort();
    EXPECT_EQ(docs, QStringList({"bee.md", "dee.md", "sea.md"}));
    EXPECT_TRUE(QFileInfo::exists(a) && QFileInfo::exists(b));  // the source keeps its files
}

// A mail program on Linux drags a message's data, not a file: it is saved
// into the inbox under its subject and converted there.
TEST_F(WindowTest, MessageDataDroppedGivesADocument) {
    PapyraWindow& w = shown();
    QMimeData mime;
    mime.setData(QStringLiteral("message/rfc822"),
                 "From: a@b.c\r\nSubject: =?UTF-8?Q?Q3_budget_=C3=BCberblick?=\r\n\r\nBody\r\n");
    // A second format offered by the same drag, with an address that is no local file. The message
    // data has to be used regardless.
    mime.setData(QStringLiteral("text/x-moz-url"), "imap://mail.example.com/INBOX/42");
    QSignalSpy finished(&w, &PapyraWindow::job_finished);
    QSignalSpy taken(&w, &PapyraWindow::job_taken);
    ASSERT_TRUE(drop_onto_zone(w, &mime));
    ASSERT_TRUE(wait_for([&] { return finished.count() == 1; }));
    EXPECT_EQ(counter_text(w), QStringLiteral("1 email converted"));
    // The header's encoded word is decoded: underscores become spaces and =C3=BC, the two UTF-8
    // bytes, becomes one letter. The file names below are made from this text in lower case with
    // hyphens.
    EXPECT_EQ(w._subj->text(), QStringLiteral("Q3 budget \u00fcberblick"));
    EXPECT_TRUE(w._md_path.endsWith(QStringLiteral("_EMAIL_q3-budget-\u00fcberblick.md")))
        << w._md_path.toStdString();
    // Filed like a message saved into the inbox, under the name it was given.
    const QStringList filed = layout.files_under(QDir(layout.root()).relativeFilePath(ARCHIVE));
    // files_under() is given the archive folder relative to the layout's root, hence
    // relativeFilePath() above.
    EXPECT_TRUE(filed.filter(QStringLiteral("q3-budget-\u00fcberblick.eml")).size() == 1)
        << filed.join(u' ').toStdString();
    EXPECT_TRUE(QDir(INBOX).entryList({QStringLiteral("*.eml")}, QDir::Files).isEmpty());

    // Over the size a drop takes: refused where a result is shown, nothing saved.
    QMimeData huge;
    // One byte more than 64 MiB, 67,108,865 in all, so the smallest size that is refused.
    huge.setData(QStringLiteral("message/rfc822"), QByteArray(64 * 1024 * 1024 + 1, 'x'));
    // The zone still accepts the drop event; the refusal shows in the results panel. It is there
    // at once, so the checks that follow need no wait.
    ASSERT_TRUE(drop_onto_zone(w, &huge));
    EXPECT_EQ(w._subj->toolTip(), QStringLiteral("Not converted: the dropped message"));
    EXPECT_TRUE(w._preview->toPlainText().contains(QStringLiteral("larger than 64 MiB")));
    EXPECT_TRUE(QDir(INBOX).entryList({QStringLiteral("*.eml")}, QDir::Files).isEmpty());
    // Still the one from the first message: the oversized one is turned down before it becomes a
    // job.
    EXPECT_EQ(finished.count(), 1);
}

// What is not mail is refused over the zone, and the zone says what it takes
// while the drag is there.
TEST_F(WindowTest, ADragOfOtherFilesIsRefusedWithAHint) {
    PapyraWindow& w = shown();
    const QString pdf = layout.write(QStringLiteral("elsewhere/report.pdf"), "%PDF-1.4");
    QMimeData mime;
    mime.setUrls({QUrl::fromLocalFile(pdf)});
    // The result is whether the zone accepted the drag. A refused drag changes the hint but not
    // the style, so the zone never looks ready to take it.
    EXPECT_FALSE(drag_over_zone(w, &mime));
    EXPECT_EQ(w.drop_zone->_hint->text(), QStringLiteral("Only .eml and .msg messages can be dropped here"));
    EXPECT_EQ(w.drop_zone->styleSheet(), DROP_IDLE);
    // Leaving the zone is what brings the usual hint back, so the drag is ended before the next
    // one starts.
    drag_away(w);
    EXPECT_EQ(w.drop_zone->_hint->text(), DropZone::idle_hint());
    QMimeData mail;
    mail.setUrls({QUrl::fromLocalFile(eml_elsewhere(QStringLiteral("m.eml")))});
    EXPECT_TRUE(drag_over_zone(w, &mail));
    EXPECT_EQ(w.drop_zone->styleSheet(), DROP_HOVER);
    drag_away(w);
    EXPECT_EQ(w.drop_zone->styleSheet(), DROP_IDLE);
}

// "Open with Papyra": files named on the command line are taken like a drop.
TEST_F(WindowTest, FilesHandedOverAreConverted) {
    PapyraWindow& w = shown();
    QSignalSpy finished(&w, &PapyraWindow::job_finished);
    w.take_files(
        {eml_elsewhere(QStringLiteral("one.eml"), "One"), eml_elsewhere(QStringLiteral("Two.EML"), "Two")});
    ASSERT_TRUE(wait_for([&] { return finished.count() == 2; }));
    EXPECT_EQ(counter_text(w), QStringLiteral("2 emails converted"));
    EXPECT_EQ(w._subj->text(), QStringLiteral("Two"));
}

TEST_F(WindowTest, CopyButtonsFlashAndComeBack) {
    PapyraWindow& w = shown();
    // Without a result the buttons do nothing.
    QGuiApplication::clipboard()->setText(QStringLiteral("untouched"));
    // Called directly, since the panel that holds the buttons is hidden until there is a result.
    w._copy_path();
    w._copy_md();
    EXPECT_EQ(QGuiApplication::clipboard()->text(), QStringLiteral("untouched"));
    EXPECT_EQ(w._cp_path->text(), QStringLiteral("Copy Path"));

    w.on_drop(eml_elsewhere(QStringLiteral("m.eml")));
    ASSERT_FALSE(w._md_path.isEmpty());
    QTest::mouseClick(w._cp_path, Qt::LeftButton);
    // Compared with the stored path and not the label's text, so that what is copied is the full
    // path whatever the label shows.
    EXPECT_EQ(QGuiApplication::clipboard()->text(), w._md_path);
    EXPECT_EQ(w._cp_path->text(), QStringLiteral("Copied!"));
    EXPECT_TRUE(wait_for([&] { return w._cp_path->text() == QStringLiteral("Copy Path"); }));

    // A second click while "Copied!" is up must not make "Copied!" the caption.
    QTest::mouseClick(w._cp_md, Qt::LeftButton);
    QTest::mouseClick(w._cp_md, Qt::LeftButton);
    EXPECT_EQ(QGuiApplication::clipboard()->text(), w._markdown);
    EXPECT_EQ(w._cp_md->text(), QStringLiteral("Copied!"));
    EXPECT_TRUE(wait_for([&] { return w._cp_md->text() == QStringLiteral("Copy Markdown"); }));
    QTest::qWait(300);  // the later timer sets the own caption once more
    EXPECT_EQ(w._cp_md->text(), QStringLiteral("Copy Markdown"));
}

TEST_F(WindowTest, OkDismissesTheResultOnly) {
    PapyraWindow& w = shown();
    w._name_input->setText(QStringLiteral("Ann"));
    w._topic_input->setText(QStringLiteral("plan"));
    w.on_drop(eml_elsewhere(QStringLiteral("m.eml")));
    ASSERT_FALSE(w._results->isHidden());
    QTest::mouseClick(w._reset_btn, Qt::LeftButton);
    EXPECT_TRUE(w._results->isHidden());
    // All three fields must be emptied together: the copy buttons and Open Folder act on them and
    // do nothing once they are empty.
    EXPECT_TRUE(w._md_path.isEmpty() && w._folder.isEmpty() && w._markdown.isEmpty());
    // The initiate panel is not the result's: both fields stay.
    EXPECT_EQ(w._topic_input->text(), QStringLiteral("plan"));
    EXPECT_EQ(w._name_input->text(), QStringLiteral("Ann"));
    EXPECT_TRUE(counter_text(w).isEmpty());
    EXPECT_EQ(w._counter->styleSheet(), SUCCESS_STATUS_STYLE);
    EXPECT_EQ(w.drop_zone->styleSheet(), DROP_IDLE);  // at once, not after 500 ms
    EXPECT_EQ(w.drop_zone->_label->text(), QStringLiteral("Drop .eml or .msg here"));
    // OK clears the status line but not the running total behind it.
    EXPECT_EQ(w._count, 1);
    // Neither filling in the two fields nor dismissing a result writes the state file.
    EXPECT_FALSE(QFileInfo::exists(STATE_FILE));
}

TEST_F(WindowTest, OpenFolderRunsOpenerWithOneArgumentNoShell) {
    PapyraWindow& w = open();
    const QString bin = layout.path(QStringLiteral("bin"));
    const QString record = layout.path(QStringLiteral("opened.txt"));
    layout.write(
        QStringLiteral("bin/xdg-open"),
        QStringLiteral("#!/bin/sh\nprintf '%s\\n' \"$#\" \"$1\" > '%1.tmp' && /bin/mv '%1.tmp' '%1'\n")
            .arg(record)
            .toUtf8());
    QFile::setPermissions(QDir(bin).filePath(QStringLiteral("xdg-open")),
                          QFileDevice::ReadOwner | QFileDevice::WriteOwner | QFileDevice::ExeOwner);
    const QByteArray old_path = qgetenv("PATH");
    // PATH is narrowed to the one folder, so a desktop opener installed on the machine cannot be
    // started by the test.
    qputenv("PATH", bin.toUtf8());

    w._open_folder();  // no result: nothing runs
    // Spaces, a semicolon, a command substitution and quotes would be split or run by a shell.
    // Passed as one argument, the record reads "1" and then exactly this text. The folder need not
    // exist, as the opener only writes down its name.
    w._folder = layout.path(QStringLiteral("out box; $(touch pwned) 'q'"));
    w._open_folder();
    // Kept in a variable and checked without ASSERT, because an early return would leave the
    // changed PATH to the tests that follow.
    const bool opened = wait_for([&] { return QFileInfo::exists(record); });
    EXPECT_TRUE(opened);
    if (opened) {
        EXPECT_EQ(layout.read(record), QByteArray("1\n") + w._folder.toUtf8() + "\n");
    }
    EXPECT_FALSE(QFileInfo::exists(layout.path(QStringLiteral("pwned"))));

    // No opener at all: the window carries on.
    qputenv("PATH", layout.path(QStringLiteral("empty")).toUtf8());
    w._open_folder();
    // Put back before the last drop, so the rest of the process runs with its own PATH again.
    qputenv("PATH", old_path);
    w.on_drop(eml_elsewhere(QStringLiteral("after.eml")));
    EXPECT_EQ(counter_text(w), QStringLiteral("1 email converted"));
}

TEST_F(WindowTest, FolderThatCannotBeCreatedStopsConstruction) {
    const QString blocker = layout.write(QStringLiteral("plain-file"), "x");
    // No folder can be made below a plain file, whoever runs the test, so this fails even for a
    // user whom permissions would not stop.
    layout.configure([&](Config& cfg) { cfg.inbox = blocker + QStringLiteral("/inbox"); });
    EXPECT_THROW(open(), Error);
}

TEST_F(WindowTest, ButtonLooksPaint) {
    PapyraWindow& w = shown();
    // The panel is shown without a result so that the OK button has a size and can be hovered and
    // painted further down.
    w._results->setVisible(true);
    QApplication::processEvents();
    QPushButton* tunnel = nullptr;
    for (QPushButton* b : w.findChildren<QPushButton*>())
        if (b->text() == QStringLiteral("Tunnel")) tunnel = b;
    ASSERT_NE(tunnel, nullptr);
    const QPoint inside(6, 6);
    EXPECT_EQ(painted(tunnel, inside), QColor(DARK_CARD));
    // Hover arrives through events, so underMouse() is waited for before the colour is read.
    QTest::mouseMove(tunnel, QPoint(10, 10));
    EXPECT_TRUE(wait_for([&] { return tunnel->underMouse(); }));
    EXPECT_EQ(painted(tunnel, inside), QColor(ACCENT));
    // setDown() gives the pressed look without a click, so the button's action does not run. The
    // mouse is still over it, which shows that the pressed colour wins over the hover colour.
    tunnel->setDown(true);
    EXPECT_EQ(painted(tunnel, inside), QColor(QStringLiteral("#3aa3d7")));
    tunnel->setDown(false);
    QTest::mouseMove(w._reset_btn, QPoint(10, 10));
    EXPECT_TRUE(wait_for([&] { return w._reset_btn->underMouse(); }));
    EXPECT_EQ(painted(w._reset_btn, inside), QColor(DARK_CARD));  // no hover variant either
    w._reset_btn->setDown(true);                                  // its own sheet has no pressed variant
    EXPECT_EQ(painted(w._reset_btn, inside), QColor(DARK_CARD));
    w._reset_btn->setDown(false);
    EXPECT_EQ(painted(w._name_input, inside), QColor(DARK_CARD));
    // Labels show the window's background through their own.
    EXPECT_EQ(painted(&w, w._counter->mapTo(&w, QPoint(1, 1))), QColor(DARK_BG));
}

TEST_F(WindowTest, WindowStartEndsWithErrorWhenFoldersCannotBeMade) {
    // The real program in a folder of its own, with settings whose inbox lies
    // under a plain file: no window, the error on stderr, status 1.
    const QString binary = QStringLiteral(PAPYRA_BINARY);
    if (!QFileInfo::exists(binary)) GTEST_SKIP() << "papyra not built";
    // The program runs from a folder inside the layout, next to the papyra.toml written below, and
    // not from the build folder.
    const QString app = papyra::testing::install_program(layout.path(QStringLiteral("app")));
    const QString blocker = layout.write(QStringLiteral("plain-file"), "x");
    layout.write(QStringLiteral("app/papyra.toml"),
                 QStringLiteral("[paths]\ninbox = \"%1/inbox\"\n").arg(blocker).toUtf8());
    QProcess p;
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    // Lets the program start on a machine without a display.
    env.insert(QStringLiteral("QT_QPA_PLATFORM"), QStringLiteral("offscreen"));
    p.setProcessEnvironment(env);
    p.start(app, {});
    const bool ended = p.waitForFinished(30000);
    // If the window did open, its event loop would keep the process running, so it is ended before
    // the assertion leaves the test.
    if (!ended) p.kill();
    ASSERT_TRUE(ended) << "the window was shown";
    EXPECT_EQ(p.exitCode(), 1);
    const QString err = QString::fromUtf8(p.readAllStandardError());
    // The message has to name the path that failed, not just say that something did.
    EXPECT_TRUE(err.contains(QStringLiteral("Error: ")) && err.contains(blocker)) << err.toStdString();
}
