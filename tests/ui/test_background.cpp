// The strip converting off the thread that draws it: a slow conversion holds
// neither painting nor drops, results come in the order the work was handed
// over, and closing the window waits for the conversion under way.
#include "base/clock.h"
#include "convert/engine.h"
#include "ui/palette.h"
#include "window_fixture.h"

#include <QDir>
#include <QDropEvent>
#include <QFileInfo>
#include <QLineEdit>
#include <QMimeData>
#include <QSignalSpy>
#include <QTextEdit>
#include <QUrl>

#include <atomic>
#include <thread>

using namespace papyra;
using namespace papyra::testing;

namespace {

class BackgroundTest : public WindowTest {
protected:
    void drop_onto(PapyraWindow& w, const QString& path) {
        QMimeData mime;
        mime.setUrls({QUrl::fromLocalFile(path)});
        QDragEnterEvent enter(QPoint(5, 5), Qt::CopyAction, &mime, Qt::LeftButton, Qt::NoModifier);
        QCoreApplication::sendEvent(w.drop_zone, &enter);
        ASSERT_TRUE(enter.isAccepted());
        QDropEvent drop(QPointF(5, 5), Qt::CopyAction, &mime, Qt::LeftButton, Qt::NoModifier);
        QCoreApplication::sendEvent(w.drop_zone, &drop);
    }
    QStringList outbox_documents() const {
        return QDir(OUTBOX).entryList({QStringLiteral("*.md")}, QDir::Files, QDir::Name);
    }
    QStringList inbox_messages() const {
        return QDir(INBOX).entryList({QStringLiteral("*.eml")}, QDir::Files, QDir::Name);
    }
};

// Counts the paint events a widget receives.
class PaintCounter : public QObject {
public:
    int paints = 0;

protected:
    bool eventFilter(QObject*, QEvent* e) override {
        if (e->type() == QEvent::Paint) ++paints;
        return false;
    }
};

}  // namespace

TEST_F(BackgroundTest, SlowConversionNeitherStopsPaintingNorDrops) {
    Hold hold(QStringLiteral("slow.eml"));
    PapyraWindow& w = shown();
    QSignalSpy finished(&w, &PapyraWindow::job_finished);
    drop_onto(w, eml_elsewhere(QStringLiteral("slow.eml"), "Slow"));
    ASSERT_TRUE(hold.entered());

    // Held in the middle of its conversion, the window still paints...
    PaintCounter counter;
    w._counter->installEventFilter(&counter);
    w._counter->setText(QStringLiteral("repaint me"));
    EXPECT_TRUE(wait_for([&] { return counter.paints > 0; }));
    // ...and takes the next drop, which the slow one does not hold up
    // where there is a second worker.
    drop_onto(w, eml_elsewhere(QStringLiteral("quick.eml"), "Quick"));
    EXPECT_EQ(w.drop_zone->styleSheet(), DROP_WORKING);
    if (default_workers() > 1) {
        ASSERT_TRUE(wait_for([&] { return finished.count() == 1; }));
        EXPECT_EQ(w._count, 1);
        // Shown within the batch's redraw time, the slow one still held.
        EXPECT_TRUE(wait_for([&] { return w._md_path.endsWith(QStringLiteral("_quick.md")); }))
            << w._md_path.toStdString();
        EXPECT_EQ(w.waiting_messages(), 1);
    }

    hold.release();
    ASSERT_TRUE(wait_for([&] { return finished.count() == 2; }));
    EXPECT_EQ(counter_text(w), QStringLiteral("2 emails converted"));
    EXPECT_EQ(w.waiting_messages(), 0);
    // The slow one finished last but was taken first: the newer result stays.
    EXPECT_EQ(w._subj->text(), QStringLiteral("Quick"));
    EXPECT_TRUE(w._md_path.endsWith(QStringLiteral("_quick.md"))) << w._md_path.toStdString();
    const QStringList docs = outbox_documents();
    ASSERT_EQ(docs.size(), 2);
}

TEST_F(BackgroundTest, StartersAreWrittenWhileAConversionIsHeld) {
    Hold hold(QStringLiteral("slow.eml"));
    PapyraWindow& w = shown();
    drop_onto(w, eml_elsewhere(QStringLiteral("slow.eml"), "Slow"));
    ASSERT_TRUE(hold.entered());
    w._name_input->setText(QStringLiteral("Ann"));
    w._topic_input->setText(QStringLiteral("plan"));
    w._initiate_pattern(QStringLiteral("pulse"));
    // Shown at once, though the batch keeps its own result for its end.
    EXPECT_EQ(counter_text(w), QStringLiteral("Pulse ready in outbox"));
    EXPECT_EQ(w._subj->text(), QStringLiteral("Pulse initiated"));
    hold.release();
    ASSERT_TRUE(wait_for([&] { return w._count == 1; }));
    EXPECT_EQ(counter_text(w), QStringLiteral("1 email converted"));
    // Two documents, two thread IDs.
    EXPECT_EQ(outbox_documents().size(), 2);
}

TEST_F(BackgroundTest, MessageChangedDuringItsConversionIsTakenAgainWhole) {
    Hold hold(QStringLiteral("x.eml"));
    PapyraWindow& w = open();
    const QString path = layout.write(QDir(INBOX).filePath(QStringLiteral("x.eml")), minimal_eml("First"));
    ASSERT_TRUE(hold.entered());
    // The writer was not done: the rest comes while the conversion runs.
    layout.write(path, minimal_eml("Second") + "More body\r\n");
    hold.release();
    ASSERT_TRUE(wait_for([&] { return w._count == 1 && inbox_messages().isEmpty(); }));
    EXPECT_EQ(counter_text(w), QStringLiteral("1 email converted"));
    EXPECT_EQ(w._subj->text(), QStringLiteral("Second"));
    EXPECT_TRUE(w._markdown.contains(QStringLiteral("More body")));
    // The first attempt left nothing behind.
    EXPECT_EQ(outbox_documents().size(), 1);
}

TEST_F(BackgroundTest, DroppedFileIsConvertedOnceThoughItsCopyLandsInTheInbox) {
    Hold hold(QStringLiteral("d.eml"));
    PapyraWindow& w = open();
    QSignalSpy finished(&w, &PapyraWindow::job_finished);
    w._take_drop(eml_elsewhere(QStringLiteral("d.eml"), "Dropped"));
    ASSERT_TRUE(hold.entered());
    // The copy sits complete in the inbox while the conversion is held;
    // the window lists the inbox and passes it over.
    ASSERT_EQ(inbox_messages(), QStringList{QStringLiteral("d.eml")});
    QSignalSpy listed(&w, &PapyraWindow::folder_listed);
    w._on_dir_changed(INBOX);
    ASSERT_TRUE(listed.wait());
    hold.release();
    ASSERT_TRUE(wait_for([&] { return finished.count() == 1; }));
    // Anything taken twice would have finished by the time a later file has.
    layout.write(QDir(INBOX).filePath(QStringLiteral("later.eml")), minimal_eml("Later"));
    ASSERT_TRUE(wait_for([&] { return w._count == 2; }));
    EXPECT_EQ(finished.count(), 2);
    EXPECT_EQ(outbox_documents().size(), 2);
    EXPECT_EQ(counter_text(w), QStringLiteral("2 emails converted"));
}

TEST_F(BackgroundTest, ClosingWaitsForTheConversionsUnderWay) {
    // Every worker held until the window closes, and one message more.
    Hold hold(QStringLiteral(".eml"));
    PapyraWindow& w = open();
    QStringList names;
    QObject::connect(&w, &PapyraWindow::job_taken,
                     [&](quint64, const QString& path) { names << QFileInfo(path).fileName(); });
    const int workers = default_workers();
    // Each its own message: copies of one would wait for each other.
    const auto message = [](int i) {
        return minimal_eml(QByteArray("M" + QByteArray::number(i)).constData());
    };
    for (int i = 0; i <= workers; ++i)
        layout.write(QDir(INBOX).filePath(QStringLiteral("m%1.eml").arg(i)), message(i));
    ASSERT_TRUE(hold.entered(workers));
    ASSERT_TRUE(wait_for([&] { return names.size() == workers + 1; }));
    win.reset();
    // Those under way were finished and filed; the last, not begun, stays in
    // the inbox untouched.
    EXPECT_EQ(outbox_documents().size(), workers);
    EXPECT_EQ(inbox_messages(), QStringList{names.last()});
    EXPECT_EQ(layout.read(QDir(INBOX).filePath(names.last())),
              message(QFileInfo(names.last()).completeBaseName().mid(1).toInt()));
}

TEST(ClockSeam, DrawsFromTwoThreadsAreNeitherLostNorTorn) {
    // A counting generator as the window's tests use it: unguarded, two
    // threads drawing at once would lose counts or run it concurrently.
    long long calls = 0;
    std::atomic<int> inside{0};
    bool overlapped = false;
    set_random([&](std::uint32_t n) {
        if (inside.fetch_add(1) != 0) overlapped = true;
        ++calls;
        inside.fetch_sub(1);
        return std::uint32_t(calls % n);
    });
    const auto draw = [] {
        for (int i = 0; i < 20000; ++i) random_below(7);
    };
    std::thread other(draw);
    draw();
    other.join();
    set_random({});
    EXPECT_EQ(calls, 40000);
    EXPECT_FALSE(overlapped);
}
