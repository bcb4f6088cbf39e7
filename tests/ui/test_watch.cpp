// Folder watching with the real watcher on real temp folders: what counts as
// new, in which order, and what is left alone.
#include "archive/search.h"
#include "base/files.h"
#include "ui/palette.h"
#include "window_fixture.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QFileSystemWatcher>
#include <QTextEdit>
#include <QTimer>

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
        const int before = w._count;
        in_inbox(name, "settled");
        ASSERT_TRUE(wait_for([&] { return w._count == before + 1; }));
        ASSERT_EQ(w._subj->text(), QStringLiteral("settled"));
    }
    // Subjects of the converted messages in the order they were converted:
    // thread IDs take the fixture's counting draws, so the outbox's file
    // names sort in that order; each document's first line is "# " subject.
    QStringList converted_in_order() const {
        QStringList names = QDir(OUTBOX).entryList({QStringLiteral("*.md")}, QDir::Files, QDir::Name);
        QStringList subjects;
        for (const QString& name : names)
            subjects << QString::fromUtf8(layout.read(QDir(OUTBOX).filePath(name)).split('\n').first()).mid(2);
        return subjects;
    }
};

}  // namespace

TEST_F(WatchTest, FilesPresentAtStartAreLeftAlone) {
    const QString old_eml = in_inbox(QStringLiteral("old.eml"));
    const QString old_md = in_for_archive(QStringLiteral("old.md"), "# Old\n");
    PapyraWindow& w = open();
    EXPECT_EQ(w._seen_files, QSet<QString>{QStringLiteral("old.eml")});
    EXPECT_EQ(w._seen_archive, QSet<QString>{QStringLiteral("old.md")});

    in_inbox(QStringLiteral("offer.EML"), "Offer");
    ASSERT_TRUE(counter_is(w, QStringLiteral("1 email converted")));
    EXPECT_EQ(w._subj->text(), QStringLiteral("Offer"));
    // The converted file has left the inbox; the next listing forgets it.
    EXPECT_TRUE(wait_for([&] { return !w._seen_files.contains(QStringLiteral("offer.EML")); }));
    EXPECT_TRUE(QFileInfo::exists(old_eml));
    EXPECT_TRUE(QFileInfo::exists(old_md));

    // Dropping a file that was there at start converts it.
    w.on_drop(old_eml);
    EXPECT_EQ(counter_text(w), QStringLiteral("2 emails converted"));
}

TEST_F(WatchTest, NewNamesInCodePointOrder) {
    PapyraWindow& w = open();
    record_results(w);
    // Written without running the event loop, so one listing holds them all.
    in_inbox(QStringLiteral("a.eml"), "a");
    in_inbox(QStringLiteral("\U0001F600.eml"), "emoji");
    in_inbox(QStringLiteral("B.eml"), "B");
    in_inbox(QStringLiteral("\uFF21.eml"), "fullwidth");  // U+FF21 sorts before U+1F600
    in_inbox(QStringLiteral("notes.eml.part"), "part");
    in_inbox(QStringLiteral(".eml"), "dot");
    ASSERT_TRUE(counter_is(w, QStringLiteral("4 emails converted")));
    EXPECT_EQ(converted_in_order(), (QStringList{"B", "a", "fullwidth", "emoji"}));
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
    ASSERT_TRUE(wait_for([&] { return counter_text(w).startsWith(QStringLiteral("Error: ")); }));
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
    ASSERT_TRUE(wait_for([&] { return counter_text(w).startsWith(QStringLiteral("Archive error: ")); }));
    EXPECT_EQ(w._counter->styleSheet(), ERROR_STATUS_STYLE);
    EXPECT_EQ(w._count, 0);
    EXPECT_TRUE(QFileInfo::exists(bad));
    // Not tried again while it stays there.
    in_for_archive(QStringLiteral("good.md"), "# Good\n");
    ASSERT_TRUE(counter_is(w, QStringLiteral("Archived: good.md")));
    settle(w);
    EXPECT_EQ(counter_text(w), QStringLiteral("2 emails converted"));
    EXPECT_TRUE(QFileInfo::exists(bad));
}

TEST_F(WatchTest, NotificationInsideConversionHandsNoNameOnTwice) {
    PapyraWindow& w = open();
    in_inbox(QStringLiteral("B.eml"), "B");
    in_inbox(QStringLiteral("a.eml"), "a");
    // c.eml arrives while B is converted: its notification, and those of the
    // files the conversions move out, come in the event pumps of the batch.
    QTimer::singleShot(0, [this] { in_inbox(QStringLiteral("c.eml"), "c"); });
    w._on_dir_changed(INBOX);  // before the watcher's own notification
    ASSERT_TRUE(wait_for([&] { return w._count == 3 && w._seen_files.isEmpty(); }));
    // The first listing's names first, then the newcomer; nobody twice.
    EXPECT_EQ(converted_in_order(), (QStringList{"B", "a", "c"}));
    EXPECT_EQ(counter_text(w), QStringLiteral("3 emails converted"));
    EXPECT_EQ(w._subj->text(), QStringLiteral("c"));
}

TEST_F(WatchTest, BurstShowsTheLastResultOnceAndCountsEveryMessage) {
    PapyraWindow& w = shown();
    record_results(w);
    int previews = 0;
    QObject::connect(w._preview, &QTextEdit::textChanged, [&] { ++previews; });
    QStringList expected;
    for (int i = 0; i < 50; ++i) {
        const QString subject = QStringLiteral("m%1").arg(i, 2, 10, QChar(u'0'));
        in_inbox(subject + QStringLiteral(".eml"), subject.toLatin1().constData());
        expected << subject;
    }
    ASSERT_TRUE(counter_is(w, QStringLiteral("50 emails converted")));
    EXPECT_EQ(w._count, 50);
    EXPECT_EQ(w._counter->styleSheet(), SUCCESS_STATUS_STYLE);
    EXPECT_EQ(converted_in_order(), expected);
    // The panel shows the last message, whole, and it was set once.
    EXPECT_EQ(w._subj->text(), QStringLiteral("m49"));
    EXPECT_EQ(w._path->text(), w._md_path);
    EXPECT_TRUE(w._md_path.endsWith(QStringLiteral("_m49.md"))) << w._md_path.toStdString();
    EXPECT_EQ(w._preview->toPlainText(), w._markdown);
    EXPECT_TRUE(w._markdown.startsWith(QStringLiteral("# m49")));
    EXPECT_FALSE(w._results->isHidden());
    EXPECT_EQ(previews, 1);
    // The batch's last timer brings the idle look back.
    EXPECT_TRUE(wait_for([&] { return w.drop_zone->styleSheet() == DROP_IDLE; }));
}

TEST_F(WatchTest, SingleFileIsShownAfterOneRoundOfEvents) {
    PapyraWindow& w = shown();
    for (const char* subject : {"One", "Two"}) {
        SCOPED_TRACE(subject);
        const long long before = w._count;
        in_inbox(QString::fromLatin1(subject) + QStringLiteral(".eml"), subject);
        // The watcher's notification is pending at once; handling it converts
        // and shows, with no timer between.
        QCoreApplication::processEvents();
        EXPECT_EQ(w._count, before + 1);
        EXPECT_EQ(w._subj->text(), QString::fromLatin1(subject));
        EXPECT_EQ(w._preview->toPlainText(), w._markdown);
        EXPECT_FALSE(w._results->isHidden());
        EXPECT_EQ(counter_text(w), QStringLiteral("%1 email%2 converted").arg(w._count).arg(w._count == 1 ? "" : "s"));
    }
}

TEST_F(WatchTest, VanishedFolderIsIgnoredAndNotWatchedAgain) {
    PapyraWindow& w = open();
    ASSERT_TRUE(QDir(FOR_ARCHIVE).removeRecursively());
    w._on_dir_changed(FOR_ARCHIVE);  // cannot be listed: no effect
    // The watcher's own notification of the removal comes too, and drops the folder.
    ASSERT_TRUE(wait_for([&] { return !w._watcher->directories().contains(FOR_ARCHIVE); }));
    EXPECT_TRUE(counter_text(w).isEmpty());
    ensure_dir(FOR_ARCHIVE);
    const QString md = in_for_archive(QStringLiteral("late.md"), "# Late\n");
    // The inbox is still watched; the re-created folder is not.
    settle(w);
    EXPECT_EQ(counter_text(w), QStringLiteral("1 email converted"));
    EXPECT_TRUE(QFileInfo::exists(md));
}

TEST_F(WatchTest, LinksInWatchedFoldersAreRefusedAndLeftInPlace) {
    PapyraWindow& w = open();
    const QString target = layout.write(QStringLiteral("private/secret.md"), "# root:x:0:0\n");
    struct Case {
        QString link;
        QString told;
    } cases[] = {
        {QDir(INBOX).filePath(QStringLiteral("x.eml")), QStringLiteral("Error: ")},
        {QDir(FOR_ARCHIVE).filePath(QStringLiteral("passwd.md")), QStringLiteral("Archive error: ")},
    };
    for (const Case& c : cases) {
        ASSERT_EQ(::symlink(QFile::encodeName(target).constData(), QFile::encodeName(c.link).constData()), 0);
        const QString expected = c.told + c.link + QStringLiteral(": is a symbolic link, not a file");
        EXPECT_TRUE(counter_is(w, expected)) << counter_text(w).toStdString();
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
