// `papyra import` of an mbox, a Maildir and a folder, run twice, and stopped
// and started again; backfill converting what the inbox holds first.
#include "cli_fixture.h"

#include "base/files.h"
#include "base/inbox_lock.h"

#include <QRegularExpression>
#include <QThread>

#include <QDir>
#include <QDirIterator>
#include <QFile>

using namespace papyra;
using namespace papyra::testing;

namespace {

QByteArray msg(const char* subject, const char* date, const char* body, const char* eol = "\n") {
    QByteArray m = QByteArray("From: a@b.c") + eol + "Subject: " + subject + eol;
    if (date) m += QByteArray("Date: ") + date + eol;
    return m + eol + body + eol;
}

class Import : public Cli {
protected:
    // Every file of the archive, relative to it, documents and messages,
    // leaving out the database and the import's own record.
    QStringList archive_files() const {
        QStringList out;
        QDirIterator it(ARCHIVE, QDir::Files, QDirIterator::Subdirectories);
        while (it.hasNext()) {
            const QString f = it.next();
            const QString rel = QDir(ARCHIVE).relativeFilePath(f);
            if (!rel.startsWith(u'.') && !rel.startsWith(QLatin1String("papyra.db"))) out << rel;
        }
        out.sort();
        return out;
    }
    QStringList documents() const {
        return archive_files().filter(QRegularExpression(QStringLiteral("\\.md$")));
    }
    QString mbox() {
        // mboxrd: a body line that began "From " was written ">From "; CR LF
        // in the second; a Content-Length that lies, ignored.
        QByteArray box = "From a@b.c Thu Jan  1 00:00:00 2020\n" +
                         msg("March", "Tue, 05 Mar 2019 09:03:00 +0000",
                             "Hello\n>From the start\n>>From deeper") +
                         "\nFrom b@b.c Thu Jan  1 00:00:00 2020\r\n" +
                         msg("No date", nullptr, "Second", "\r\n") +
                         "\r\nFrom c@b.c Thu Jan  1 00:00:00 2020\n" + "Content-Length: 3\n" +
                         msg("June", "Sat, 01 Jun 2024 12:00:00 +0000", "Third\n\nparagraph");
        return layout.write(QStringLiteral("mail/box.mbox"), box);
    }
};

}  // namespace

TEST_F(Import, MboxMessagesAreFiledIntoTheMonthOfTheirDateOnceWhateverTheRuns) {
    const QString box = mbox();
    const Outcome first = run({"import", box});
    ASSERT_EQ(first.status, 0) << first.err.toStdString();
    EXPECT_TRUE(first.out.contains("3 converted, 0 already present, 0 failed")) << first.out.toStdString();
    const QStringList docs = documents();
    ASSERT_EQ(docs.size(), 3) << archive_files().join(u' ').toStdString();
    EXPECT_EQ(docs.filter(QStringLiteral("2019/03/")).size(), 1);
    EXPECT_EQ(docs.filter(QStringLiteral("2024/06/")).size(), 1);
    // Beside each document, its message.
    EXPECT_EQ(archive_files().filter(QRegularExpression(QStringLiteral("\\.eml$"))).size(), 3);
    // The quoted line is the message's own again; the Content-Length cut nothing.
    const QString march = ARCHIVE + u'/' + docs.filter(QStringLiteral("2019/03/")).front();
    const QString text = QString::fromUtf8(layout.read(march));
    EXPECT_TRUE(text.contains(QStringLiteral("From the start"))) << text.toStdString();
    EXPECT_TRUE(text.contains(QStringLiteral(">From deeper"))) << text.toStdString();
    EXPECT_FALSE(text.contains(QStringLiteral(">From the start")));
    const QStringList june = documents().filter(QStringLiteral("2024/06/"));
    EXPECT_TRUE(layout.read(ARCHIVE + u'/' + june.front()).contains("paragraph"));
    // Nothing passed through the inbox or the outbox; the box is untouched.
    EXPECT_TRUE(QDir(OUTBOX).entryList({QStringLiteral("*.md")}, QDir::Files).isEmpty());

    const Outcome second = run({"import", box});
    ASSERT_EQ(second.status, 0);
    EXPECT_TRUE(second.out.contains("0 converted, 3 already present, 0 failed")) << second.out.toStdString();
    EXPECT_EQ(documents(), docs);
}

TEST_F(Import, MaildirAndFolderTakeTheirMessages) {
    // Maildir: new/ and cur/, never tmp/ (a delivery under way).
    layout.write(QStringLiteral("md/new/1.host"), msg("New one", "Mon, 06 Jan 2020 10:00:00 +0000", "n"));
    layout.write(QStringLiteral("md/cur/2.host:2,S"),
                 msg("Seen one", "Mon, 06 Jan 2020 10:00:00 +0000", "s"));
    layout.write(QStringLiteral("md/tmp/3.host"), msg("Half delivered", nullptr, "t"));
    // A folder of .eml files, one in a sub-folder, and a file that is no message file.
    layout.write(QStringLiteral("folder/a.eml"), msg("Folder A", "Tue, 07 Jan 2020 10:00:00 +0000", "a"));
    layout.write(QStringLiteral("folder/sub/b.eml"), msg("Folder B", "Tue, 07 Jan 2020 10:00:00 +0000", "b"));
    layout.write(QStringLiteral("folder/notes.txt"), "not mail");

    const Outcome maildir = run({"import", layout.path(QStringLiteral("md"))});
    ASSERT_EQ(maildir.status, 0) << maildir.err.toStdString();
    EXPECT_TRUE(maildir.out.contains("2 converted")) << maildir.out.toStdString();
    const Outcome folder = run({"import", layout.path(QStringLiteral("folder"))});
    EXPECT_EQ(folder.status, 0) << folder.err.toStdString();
    EXPECT_TRUE(folder.out.contains("2 converted, 0 already present, 0 failed")) << folder.out.toStdString();
    const QStringList files = archive_files();
    EXPECT_EQ(documents().size(), 4) << files.join(u' ').toStdString();
    // A folder's messages keep their names.
    EXPECT_TRUE(files.contains(QStringLiteral("2020/01/a.eml"))) << files.join(u' ').toStdString();
    EXPECT_TRUE(files.contains(QStringLiteral("2020/01/b.eml")));
    const Outcome again = run({"import", layout.path(QStringLiteral("folder"))});
    EXPECT_TRUE(again.out.contains("0 converted, 2 already present, 0 failed")) << again.out.toStdString();
    EXPECT_EQ(documents().size(), 4);
}

TEST_F(Import, AStoppedRunGoesOnWhereItStopped) {
    // A box large enough to be stopped part-way.
    QByteArray box;
    for (int i = 0; i < 400; ++i)
        box += "From x Thu Jan  1 00:00:00 2020\n" +
               msg(QByteArray("Message " + QByteArray::number(i)).constData(),
                   "Mon, 06 Jan 2020 10:00:00 +0000",
                   QByteArray("Body " + QByteArray::number(i)).constData()) +
               "\n";
    const QString path = layout.write(QStringLiteral("big.mbox"), box);
    std::unique_ptr<QProcess> p(start({"import", path}));
    // Stopped once some messages have been filed: waits on the program's
    // own progress, not on a clock.
    while (documents().size() < 20 && p->state() != QProcess::NotRunning) p->waitForFinished(5);
    ASSERT_EQ(p->state(), QProcess::Running) << "the run ended before it could be stopped";
    p->kill();
    p->waitForFinished();
    const int filed_before = int(documents().size());
    const Outcome rest = run({"import", path});
    ASSERT_EQ(rest.status, 0) << rest.err.toStdString();
    const QRegularExpression counts(QStringLiteral("(\\d+) converted, (\\d+) already present, 0 failed"));
    const QRegularExpressionMatch m = counts.match(QString::fromUtf8(rest.out));
    ASSERT_TRUE(m.hasMatch()) << rest.out.toStdString();
    EXPECT_EQ(m.captured(1).toInt() + m.captured(2).toInt(), 400);
    // Every message has one document; at most the few under way at the stop
    // (converted, not yet recorded) were converted again.
    EXPECT_GE(int(documents().size()), 400);
    EXPECT_LE(int(documents().size()), 400 + 16);
    EXPECT_GE(m.captured(2).toInt(), filed_before - 16);
}

TEST_F(Import, BackfillConvertsTheInboxFirstAndNamesWhatItCannot) {
    layout.write(QDir(INBOX).filePath(QStringLiteral("waiting.eml")), msg("Waiting", nullptr, "w"));
    const QString bad = QDir(INBOX).filePath(QStringLiteral("bad.eml"));
    ASSERT_TRUE(QDir().mkpath(bad));
    const Outcome r = run({"backfill"});
    EXPECT_EQ(r.status, 1);
    EXPECT_TRUE(r.err.contains("bad.eml")) << r.err.toStdString();
    EXPECT_TRUE(r.out.contains("Converted 1 message from inbox")) << r.out.toStdString();
    // Its document was filed with the outbox's.
    EXPECT_TRUE(r.out.contains("Archived 1 file from outbox")) << r.out.toStdString();
    const QStringList files = archive_files();
    EXPECT_EQ(files.filter(QStringLiteral("waiting.eml")).size(), 1) << files.join(u' ').toStdString();
    EXPECT_EQ(documents().size(), 1);
    // What could not be converted stays in the inbox, with no document.
    EXPECT_TRUE(QFileInfo(bad).isDir());
    EXPECT_TRUE(files.filter(QStringLiteral("bad.eml")).isEmpty());
}

// Copies of one message saved side by side are converted on several
// workers at once; they still give one document, with or without a Message-ID.
TEST_F(Import, CopiesConvertedAtOnceGiveOneDocument) {
    const QByteArray with_id = "Message-ID: <copy@example.com>\n" + msg("Copied", nullptr, "same");
    for (int i = 0; i < 8; ++i) {
        layout.write(QDir(INBOX).filePath(QStringLiteral("id-%1.eml").arg(i)), with_id);
        layout.write(QDir(INBOX).filePath(QStringLiteral("bare-%1.eml").arg(i)),
                     msg("Bare", nullptr, "same"));
    }
    const Outcome r = run({"backfill"});
    EXPECT_EQ(r.status, 0) << r.err.toStdString();
    EXPECT_EQ(documents().size(), 2) << documents().join(u' ').toStdString();
    EXPECT_EQ(archive_files().filter(QStringLiteral(".eml")).size(), 16) << "every copy is filed";
}

TEST_F(Import, BackfillLeavesTheInboxToAStripHoldingIt) {
    const QString waiting = layout.write(QDir(INBOX).filePath(QStringLiteral("waiting.eml")),
                                         msg("W", nullptr, "w"));
    InboxLock strip(INBOX);
    ASSERT_TRUE(strip.try_acquire());
    const Outcome r = run({"backfill"});
    EXPECT_EQ(r.status, 0) << r.err.toStdString();
    EXPECT_TRUE(r.err.contains("A strip is watching the inbox")) << r.err.toStdString();
    EXPECT_TRUE(QFileInfo::exists(waiting));
    EXPECT_TRUE(documents().isEmpty());
}
