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
    EXPECT_EQ(shown_subjects, (QStringList{"B", "a", "fullwidth", "emoji"}));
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
    record_results(w);
    bool added = false;
    // While the first message is being shown, another arrives; it is handled
    // in the event pump of the next conversion, before that one runs.
    QObject::connect(w._preview, &QTextEdit::textChanged, [&] {
        if (!added && w._subj->text() == QStringLiteral("B")) {
            added = true;
            in_inbox(QStringLiteral("c.eml"), "c");
        }
    });
    in_inbox(QStringLiteral("B.eml"), "B");
    in_inbox(QStringLiteral("a.eml"), "a");
    w._on_dir_changed(INBOX);  // before the watcher's own notification
    EXPECT_EQ(shown_subjects, (QStringList{"B", "c", "a"}));
    EXPECT_EQ(w._count, 3);
    settle(w);  // the watcher's own notifications find nothing new
    EXPECT_EQ(counter_text(w), QStringLiteral("4 emails converted"));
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
