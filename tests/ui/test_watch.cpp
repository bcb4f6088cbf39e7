// Folder watching with the real watcher on real temp folders: what counts as
// new, in which order, and what is left alone.
#include "archive/search.h"
#include "base/files.h"
#include "ui/palette.h"
#include "window_fixture.h"

#include <QDir>
#include <QDirIterator>
#include <QElapsedTimer>
#include <QFile>
#include <QFileInfo>
#include <QSignalSpy>
#include <QTextEdit>
#include <QTimer>

#include <atomic>
#include <thread>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

using namespace papyra;
using namespace papyra::testing;

namespace {

class WatchTest : public WindowTest {
protected:
    // Subjects in the order the results panel showed them.
    QStringList shown_subjects;
    void record_results(PapyraWindow& w) {
        QObject::connect(w._preview, &QTextEdit::textChanged, [this, &w] {
            if (shown_subjects.isEmpty() || shown_subjects.last() != w._subj->text())
                shown_subjects << w._subj->text();
        });
    }
    QString in_inbox(const QString& name, const char* subject = "Hi") {
        return layout.write(QDir(INBOX).filePath(name), minimal_eml(subject));
    }
    QString in_for_archive(const QString& name, const QByteArray& bytes) {
        return layout.write(QDir(FOR_ARCHIVE).filePath(name), bytes);
    }
    bool counter_is(const PapyraWindow& w, const QString& text) {
        return wait_for([&] { return counter_text(w) == text; });
    }
    // Notifications arrive in the order the changes happened, so once a
    // message written afterwards is converted, every earlier change has been
    // handled: what did not happen by then does not happen.
    void settle(PapyraWindow& w, const QString& name = QStringLiteral("zz-settle.eml")) {
        const long long before = w._count;
        in_inbox(name, "settled");
        ASSERT_TRUE(wait_for([&] { return w._count == before + 1; }));
        ASSERT_EQ(w._subj->text(), QStringLiteral("settled"));
    }
    // Names of the files handed to the engine, in the order they were taken
    // (several convert at once, so they may finish in another order).
    QStringList taken;
    void record_takes(PapyraWindow& w) {
        QObject::connect(&w, &PapyraWindow::job_taken,
                         [this](quint64, const QString& path) { taken << QFileInfo(path).fileName(); });
    }
    // Subjects of the converted documents, sorted: each document's first line is "# " subject.
    QStringList converted_subjects() const {
        QStringList names = QDir(OUTBOX).entryList({QStringLiteral("*.md")}, QDir::Files, QDir::Name);
        QStringList subjects;
        for (const QString& name : names)
            subjects
                << QString::fromUtf8(layout.read(QDir(OUTBOX).filePath(name)).split('\n').first()).mid(2);
        subjects.sort();
        return subjects;
    }
};

}  // namespace

TEST_F(WatchTest, DocumentsPresentAtStartAreLeftAlone) {
    const QString old_md = in_for_archive(QStringLiteral("old.md"), "# Old\n");
    PapyraWindow& w = open();
    EXPECT_EQ(w._seen_archive, QSet<QString>{QStringLiteral("old.md")});

    in_inbox(QStringLiteral("offer.EML"), "Offer");
    ASSERT_TRUE(counter_is(w, QStringLiteral("1 email converted")));
    EXPECT_EQ(w._subj->text(), QStringLiteral("Offer"));
    // The converted file has left the inbox; the next listing forgets it.
    EXPECT_TRUE(wait_for([&] { return !w._seen_files.contains(QStringLiteral("offer.EML")); }));
    EXPECT_TRUE(QFileInfo::exists(old_md));
}

TEST_F(WatchTest, NewNamesInCodePointOrder) {
    // Without events: only listings tell of new files.
    strip_seams().add_watches = [](const QStringList& paths) { return paths; };
    PapyraWindow& w = open();
    record_results(w);
    record_takes(w);
    // Written without running the event loop, so one listing holds them all.
    in_inbox(QStringLiteral("a.eml"), "a");
    in_inbox(QStringLiteral("\U0001F600.eml"), "emoji");
    in_inbox(QStringLiteral("B.eml"), "B");
    in_inbox(QStringLiteral("\uFF21.eml"), "fullwidth");  // U+FF21 sorts before U+1F600
    in_inbox(QStringLiteral("notes.eml.part"), "part");
    in_inbox(QStringLiteral(".eml"), "dot");
    ASSERT_TRUE(counter_is(w, QStringLiteral("4 emails converted")));
    // Where the files are found by one listing, their names give the order.
    EXPECT_EQ(taken, (QStringList{"B.eml", "a.eml", "\uFF21.eml", "\U0001F600.eml"}));
    // Taken as one batch: only its last result was ever put on the screen.
    EXPECT_EQ(shown_subjects, QStringList{"emoji"});
    settle(w);
    EXPECT_EQ(w._count, 5);
}

TEST_F(WatchTest, RenamedPartFileIsConverted) {
    PapyraWindow& w = open();
    const QString part = in_inbox(QStringLiteral("x.eml.part"), "Renamed");
    settle(w);
    EXPECT_EQ(w._count, 1);
    ASSERT_TRUE(QFile::rename(part, QDir(INBOX).filePath(QStringLiteral("x.eml"))));
    ASSERT_TRUE(counter_is(w, QStringLiteral("2 emails converted")));
    EXPECT_EQ(w._subj->text(), QStringLiteral("Renamed"));

    // Gone from one listing, back in a later one: converted again.
    ASSERT_TRUE(wait_for([&] { return !w._seen_files.contains(QStringLiteral("x.eml")); }));
    in_inbox(QStringLiteral("x.eml"), "Again");
    ASSERT_TRUE(counter_is(w, QStringLiteral("3 emails converted")));
    EXPECT_EQ(w._subj->text(), QStringLiteral("Again"));
}

TEST_F(WatchTest, SubFolderNamedLikeAMessageIsReportedNotFatal) {
    PapyraWindow& w = open();
    ASSERT_TRUE(QDir().mkpath(QDir(INBOX).filePath(QStringLiteral("old.eml"))));
    ASSERT_TRUE(wait_for([&] { return counter_text(w).startsWith(QStringLiteral("Not converted: ")); }));
    EXPECT_EQ(w._counter->styleSheet(), ERROR_STATUS_STYLE);
    EXPECT_EQ(w._count, 0);
    // A file inside a sub-folder is never seen.
    layout.write(QDir(INBOX).filePath(QStringLiteral("sub/deep.eml")), minimal_eml());
    settle(w);
    EXPECT_EQ(w._count, 1);
}

TEST_F(WatchTest, ForArchiveFilesAreArchivedAndCounted) {
    PapyraWindow& w = open();
    const QString pattern = QStringLiteral("TID_20250101_123456_PULSE_x.md");
    in_for_archive(pattern, "# Pulse Check-In\n\nzebrapattern\n");
    ASSERT_TRUE(counter_is(w, QStringLiteral("Archived: ") + pattern));
    EXPECT_EQ(w._counter->styleSheet(), SUCCESS_STATUS_STYLE);
    in_for_archive(QStringLiteral("notes.md"), "# Notes\n\nzebranotes\n");
    ASSERT_TRUE(counter_is(w, QStringLiteral("Archived: notes.md")));
    EXPECT_FALSE(QFileInfo::exists(QDir(FOR_ARCHIVE).filePath(pattern)));
    EXPECT_TRUE(w._results->isHidden());  // archiving never shows a result

    const auto typed = [](const char* word) {
        const auto rows = search_archive(QString::fromLatin1(word));
        return rows.size() == 1 ? rows.front().content_type : QStringLiteral("<%1 rows>").arg(rows.size());
    };
    EXPECT_EQ(typed("zebrapattern"), QStringLiteral("pattern"));
    EXPECT_EQ(typed("zebranotes"), QStringLiteral("email"));

    // One count for conversions and archivings together.
    in_inbox(QStringLiteral("m.eml"));
    EXPECT_TRUE(counter_is(w, QStringLiteral("3 emails converted")));
}

TEST_F(WatchTest, UnreadableMarkdownStaysInPlace) {
    PapyraWindow& w = open();
    const QString bad = in_for_archive(QStringLiteral("latin1.md"), "# Caf\xe9\n");
    ASSERT_TRUE(wait_for([&] { return counter_text(w).startsWith(QStringLiteral("Not archived: ")); }));
    EXPECT_EQ(w._counter->styleSheet(), ERROR_STATUS_STYLE);
    EXPECT_EQ(w._count, 0);
    EXPECT_TRUE(QFileInfo::exists(bad));
    // Not tried again while it stays there unchanged.
    in_for_archive(QStringLiteral("good.md"), "# Good\n");
    ASSERT_TRUE(counter_is(w, QStringLiteral("Archived: good.md")));
    settle(w);
    EXPECT_EQ(counter_text(w), QStringLiteral("2 emails converted"));
    EXPECT_TRUE(QFileInfo::exists(bad));
    // Written again (the writer had not finished), it is tried again.
    in_for_archive(QStringLiteral("latin1.md"), "# Caf\xc3\xa9\n");
    ASSERT_TRUE(counter_is(w, QStringLiteral("Archived: latin1.md")));
    EXPECT_FALSE(QFileInfo::exists(bad));
}

TEST_F(WatchTest, NotificationInsideConversionHandsNoNameOnTwice) {
    strip_seams().events_trusted = [](const QString&) { return false; };
    PapyraWindow& w = open();
    record_takes(w);
    in_inbox(QStringLiteral("B.eml"), "B");
    in_inbox(QStringLiteral("a.eml"), "a");
    // c.eml arrives while B is converted: its notification, and those of the
    // files the conversions move out, come in the event pumps of the batch.
    QTimer::singleShot(0, [this] { in_inbox(QStringLiteral("c.eml"), "c"); });
    w._on_dir_changed(INBOX);  // before the watcher's own notification
    ASSERT_TRUE(wait_for([&] { return w._count == 3 && w._seen_files.isEmpty(); }));
    // The first listing's names first, then the newcomer; nobody twice.
    EXPECT_EQ(taken, (QStringList{"B.eml", "a.eml", "c.eml"}));
    EXPECT_EQ(converted_subjects(), (QStringList{"B", "a", "c"}));
    EXPECT_EQ(counter_text(w), QStringLiteral("3 emails converted"));
    EXPECT_EQ(w._subj->text(), QStringLiteral("c"));
}

TEST_F(WatchTest, BurstShowsTheLastResultOnceAndCountsEveryMessage) {
    PapyraWindow& w = shown();
    record_results(w);
    record_takes(w);
    int previews = 0;
    QObject::connect(w._preview, &QTextEdit::textChanged, [&] { ++previews; });
    QStringList expected;
    for (int i = 0; i < 50; ++i) {
        const QString subject = QStringLiteral("m%1").arg(i, 2, 10, QChar(u'0'));
        in_inbox(subject + QStringLiteral(".eml"), subject.toLatin1().constData());
        expected << subject;
    }
    QElapsedTimer batch;
    batch.start();
    ASSERT_TRUE(counter_is(w, QStringLiteral("50 emails converted")));
    const qint64 batch_ms = batch.elapsed();
    EXPECT_EQ(w._count, 50);
    EXPECT_EQ(w._counter->styleSheet(), SUCCESS_STATUS_STYLE);
    QStringList taken_subjects;
    for (const QString& name : taken) taken_subjects << QFileInfo(name).completeBaseName();
    EXPECT_EQ(taken_subjects, expected);
    EXPECT_EQ(converted_subjects(), expected);
    // The panel shows the last message taken, whole, though workers finish
    // in any order; during the batch it was set at most about once a second.
    EXPECT_EQ(w._subj->text(), QStringLiteral("m49"));
    EXPECT_EQ(w._path->toolTip(), w._md_path);
    EXPECT_TRUE(w._md_path.endsWith(QStringLiteral("_m49.md"))) << w._md_path.toStdString();
    EXPECT_EQ(w._preview->toPlainText(), w._markdown);
    EXPECT_TRUE(w._markdown.startsWith(QStringLiteral("# m49")));
    EXPECT_FALSE(w._results->isHidden());
    EXPECT_GE(previews, 1);
    EXPECT_LE(previews, 1 + batch_ms / 1000);
    // The batch's last timer brings the idle look back.
    EXPECT_TRUE(wait_for([&] { return w.drop_zone->styleSheet() == DROP_IDLE; }));
}

TEST_F(WatchTest, NameUsedAgainWithinABatchIsConvertedAgain) {
    // x.eml is saved again under its old name just after its conversion has
    // moved it out, while y.eml, of the same batch, is converted: no
    // listing of the window ever finds the name missing.
    const QString x = QDir(INBOX).filePath(QStringLiteral("x.eml"));
    std::atomic<bool> saved{false};
    strip_seams().before_filing = [x, &saved](const QString& path) {
        if (!path.endsWith(QStringLiteral("y.eml")) || saved.exchange(true)) return;
        // Another worker may still be converting the first x.
        while (QFileInfo::exists(x) && !ConversionEngine::current_stopping()) std::this_thread::yield();
        write_bytes(x, minimal_eml("x again"));
    };
    PapyraWindow& w = open();
    record_takes(w);
    in_inbox(QStringLiteral("x.eml"), "x first");
    in_inbox(QStringLiteral("y.eml"), "y");
    ASSERT_TRUE(wait_for([&] { return w._count == 3; }));
    EXPECT_TRUE(saved);
    EXPECT_FALSE(QFileInfo::exists(x));
    EXPECT_EQ(taken, (QStringList{"x.eml", "y.eml", "x.eml"}));
    EXPECT_EQ(converted_subjects(), (QStringList{"x again", "x first", "y"}));
}

TEST_F(WatchTest, SecondWindowOnOneInboxConvertsNothing) {
    PapyraWindow& first = open();
    PapyraWindow second;
    EXPECT_TRUE(first.watching_inbox());
    EXPECT_FALSE(second.watching_inbox());
    const QString told = QStringLiteral("Another strip is watching this inbox; this one converts nothing");
    EXPECT_EQ(counter_text(second), told);
    for (int i = 0; i < 20; ++i)
        in_inbox(QStringLiteral("m%1.eml").arg(i, 2, 10, QChar(u'0')),
                 QByteArray("m" + QByteArray::number(i)).constData());
    ASSERT_TRUE(counter_is(first, QStringLiteral("20 emails converted")));
    // A drop onto the second would put a copy into the first one's inbox.
    second.on_drop(eml_elsewhere(QStringLiteral("dropped.eml")));
    settle(first);
    EXPECT_EQ(second._count, 0);
    EXPECT_EQ(counter_text(second), told);
    EXPECT_EQ(QDir(OUTBOX).entryList({QStringLiteral("*.md")}, QDir::Files).size(), 21);

    // Once the first has closed, the second takes over.
    win.reset();
    ASSERT_TRUE(wait_for([&] { return second.watching_inbox(); }));
    EXPECT_TRUE(counter_text(second).isEmpty());
    in_inbox(QStringLiteral("late.eml"), "Late");
    ASSERT_TRUE(counter_is(second, QStringLiteral("1 email converted")));
    // The lock lies outside the inbox.
    EXPECT_TRUE(QDir(INBOX).entryList({QStringLiteral("*lock*")}, QDir::AllEntries | QDir::Hidden).isEmpty());
}

TEST_F(WatchTest, FoldersTheWatcherRefusesAreListedOnATimer) {
    QStringList offered;
    strip_seams().add_watches = [&](const QStringList& paths) {
        offered += paths;
        return paths;  // as at the system's limit on watches
    };
    PapyraWindow& w = open();
    EXPECT_TRUE(offered.contains(INBOX) && offered.contains(FOR_ARCHIVE));
    EXPECT_TRUE(counter_text(w).startsWith(QStringLiteral("Cannot watch "))) << counter_text(w).toStdString();
    EXPECT_EQ(w._counter->styleSheet(), ERROR_STATUS_STYLE);
    in_inbox(QStringLiteral("m.eml"), "Polled");
    ASSERT_TRUE(counter_is(w, QStringLiteral("1 email converted")));
    in_for_archive(QStringLiteral("n.md"), "# N\n");
    ASSERT_TRUE(counter_is(w, QStringLiteral("Archived: n.md")));
}

TEST_F(WatchTest, RecreatedFoldersAreWatchedAgain) {
    in_for_archive(QStringLiteral("late.md"), "# Old\n");
    PapyraWindow& w = open();
    EXPECT_EQ(w.watched_folders().size(), 2);
    // The inbox goes with everything in it (for_archive and the outbox too).
    ASSERT_TRUE(QDir(INBOX).removeRecursively());
    ASSERT_TRUE(wait_for([&] { return w.watched_folders().isEmpty(); }));
    EXPECT_TRUE(counter_text(w).isEmpty());
    ensure_dir(FOR_ARCHIVE);
    in_for_archive(QStringLiteral("late.md"), "# Late\n");
    ASSERT_TRUE(counter_is(w, QStringLiteral("Archived: late.md")));
    ASSERT_TRUE(wait_for([&] { return w.watched_folders().size() == 2; }))
        << w.watched_folders().join(u' ').toStdString();
    in_inbox(QStringLiteral("new.eml"), "New");
    ASSERT_TRUE(counter_is(w, QStringLiteral("2 emails converted")));
    EXPECT_EQ(w._subj->text(), QStringLiteral("New"));
}

TEST_F(WatchTest, LinksInWatchedFoldersAreRefusedAndLeftInPlace) {
    PapyraWindow& w = open();
    const QString target = layout.write(QStringLiteral("private/secret.md"), "# root:x:0:0\n");
    struct Case {
        QString link;
        QString told;
    } cases[] = {
        {QDir(INBOX).filePath(QStringLiteral("x.eml")), QStringLiteral("Not converted: ")},
        {QDir(FOR_ARCHIVE).filePath(QStringLiteral("passwd.md")), QStringLiteral("Not archived: ")},
    };
    for (const Case& c : cases) {
        ASSERT_EQ(::symlink(QFile::encodeName(target).constData(), QFile::encodeName(c.link).constData()), 0);
        EXPECT_TRUE(counter_is(w, c.told + QFileInfo(c.link).fileName())) << counter_text(w).toStdString();
        EXPECT_TRUE(
            w._preview->toPlainText().startsWith(c.link + QStringLiteral(": is a symbolic link, not a file")))
            << w._preview->toPlainText().toStdString();
        EXPECT_TRUE(QFileInfo(c.link).isSymLink());
    }
    EXPECT_EQ(w._count, 0);
    EXPECT_FALSE(QFileInfo::exists(ARCHIVE + QStringLiteral("/2024")));
    EXPECT_EQ(layout.read(target), "# root:x:0:0\n");
}

TEST_F(WatchTest, NamesThatAreNotUtf8AreProcessed) {
    PapyraWindow& w = open();
    struct Case {
        QString dir;
        QByteArray name, bytes;
        QString told;
    } cases[] = {
        {INBOX, "e\xff.eml", minimal_eml("Odd"), QStringLiteral("1 email converted")},
        {FOR_ARCHIVE, "d\xff.md", "# Odd\n", QStringLiteral("Archived: d\uFFFD.md")},
    };
    for (const Case& c : cases) {
        const QByteArray raw = QFile::encodeName(c.dir) + "/" + c.name;
        const int fd = ::open(raw.constData(), O_WRONLY | O_CREAT | O_EXCL, 0644);
        ASSERT_GE(fd, 0);
        ASSERT_EQ(::write(fd, c.bytes.constData(), size_t(c.bytes.size())), c.bytes.size());
        ::close(fd);
        EXPECT_TRUE(counter_is(w, c.told)) << counter_text(w).toStdString();
        struct stat st;
        EXPECT_NE(::lstat(raw.constData(), &st), 0) << "still waiting: " << raw.constData();
    }
    EXPECT_EQ(w._count, 2);
}

// An Outlook .msg saved into the inbox is converted like an .eml and the .msg
// itself is filed into the dated archive.
TEST_F(WatchTest, OutlookMessageSavedIntoTheInboxIsConvertedAndFiled) {
    PapyraWindow& w = open();
    const QByteArray msg = read_bytes(QStringLiteral(PAPYRA_FIXTURES "/outlook/kickoff.msg"));
    const QString path = layout.write(QDir(INBOX).filePath(QStringLiteral("kickoff.msg")), msg);
    ASSERT_TRUE(counter_is(w, QStringLiteral("1 email converted")));
    EXPECT_EQ(w._subj->text(), QStringLiteral("Project kickoff"));
    EXPECT_TRUE(wait_for([&] { return !QFileInfo::exists(path); }));
    bool found = false;
    QDirIterator it(ARCHIVE, {QStringLiteral("kickoff.msg")}, QDir::Files, QDirIterator::Subdirectories);
    while (it.hasNext()) found = layout.read(it.next()) == msg || found;
    EXPECT_TRUE(found) << "the .msg is filed into the dated archive";
}
