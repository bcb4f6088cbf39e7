// When a watched file is taken: on its writer's close or its rename into the
// folder, never from half a file, with the settle time set to an hour so that
// a file taken at all was taken on its event; what a second version of a file
// gives; and the settle rule where events cannot be trusted.
#include "archive/search.h"
#include "attach/runner.h"
#include "convert/engine.h"
#include "base/files.h"
#include "window_fixture.h"

#include <QDir>
#include <QDirIterator>
#include <QFile>
#include <QFileInfo>
#include <QSignalSpy>
#include <QTextEdit>

using namespace papyra;
using namespace papyra::testing;

namespace {

constexpr int AN_HOUR_MS = 3600 * 1000;

class TakingTest : public WindowTest {
protected:
    void SetUp() override {
        WindowTest::SetUp();
        strip_seams().settle_ms = AN_HOUR_MS;
    }
    QStringList outbox_documents() const {
        return QDir(OUTBOX).entryList({QStringLiteral("*.md")}, QDir::Files, QDir::Name);
    }
    // Every file of that name under the archive.
    QStringList archived(const QString& name) const {
        QStringList found;
        QDirIterator it(ARCHIVE, {name}, QDir::Files, QDirIterator::Subdirectories);
        while (it.hasNext()) found << it.next();
        return found;
    }
    // Writes `first`, lets the window hear of it, then writes `rest` and
    // closes; checks the file was not taken in between.
    void write_in_two_pieces(PapyraWindow& w, const QString& path, const QByteArray& first,
                             const QByteArray& rest) {
        QFile f(path);
        ASSERT_TRUE(f.open(QIODevice::WriteOnly));
        QSignalSpy heard(&w, &PapyraWindow::events_heard);
        QSignalSpy listed(&w, &PapyraWindow::folder_listed);
        QSignalSpy taken(&w, &PapyraWindow::job_taken);
        ASSERT_EQ(f.write(first), first.size());
        ASSERT_TRUE(f.flush());
        ASSERT_TRUE(heard.wait());
        // The writer pauses; a listing in the pause does not take it either.
        w._on_dir_changed(QFileInfo(path).absolutePath());
        ASSERT_TRUE(listed.wait());
        EXPECT_EQ(taken.count(), 0);
        ASSERT_EQ(f.write(rest), rest.size());
        f.close();
    }
};

QByteArray message(const char* id, const char* subject, const QByteArray& body) {
    QByteArray m = "From: a@b.c\r\nSubject: " + QByteArray(subject) + "\r\n";
    if (id) m += "Message-ID: " + QByteArray(id) + "\r\n";
    return m + "\r\n" + body;
}

}  // namespace

TEST_F(TakingTest, MessageWrittenInTwoPiecesGivesTheWholeMessage) {
    PapyraWindow& w = open();
    write_in_two_pieces(w, QDir(INBOX).filePath(QStringLiteral("slow.eml")),
                        message("<s@x>", "Slow writer", "First half\r\n"), "Second half\r\n");
    ASSERT_TRUE(wait_for([&] { return w._count == 1; }));
    EXPECT_TRUE(w._markdown.contains(QStringLiteral("First half"))) << w._markdown.toStdString();
    EXPECT_TRUE(w._markdown.contains(QStringLiteral("Second half"))) << w._markdown.toStdString();
    EXPECT_EQ(outbox_documents().size(), 1);
}

TEST_F(TakingTest, DocumentWrittenInTwoPiecesIsArchivedWhole) {
    PapyraWindow& w = open();
    const QByteArray first = "# Minutes\n\nWe agreed on the plan.\n";
    const QByteArray rest = "Late addition: zanzibarword\n";
    write_in_two_pieces(w, QDir(FOR_ARCHIVE).filePath(QStringLiteral("minutes.md")), first, rest);
    ASSERT_TRUE(wait_for([&] { return counter_text(w) == QStringLiteral("Archived: minutes.md"); }));
    const QStringList files = archived(QStringLiteral("minutes.md"));
    ASSERT_EQ(files.size(), 1);
    EXPECT_EQ(layout.read(files.front()), first + rest);
    // Found by its last word.
    EXPECT_EQ(search_archive(QStringLiteral("zanzibarword")).size(), 1u);
}

TEST_F(TakingTest, RenamedInAndWrittenInPlaceAreBothTaken) {
    PapyraWindow& w = open();
    const QString aside = layout.write(QDir(INBOX).filePath(QStringLiteral(".renamed.eml.part")),
                                       message(nullptr, "Renamed", "r\r\n"));
    ASSERT_TRUE(QFile::rename(aside, QDir(INBOX).filePath(QStringLiteral("renamed.eml"))));
    layout.write(QDir(INBOX).filePath(QStringLiteral("in-place.eml")), message(nullptr, "In place", "p\r\n"));
    ASSERT_TRUE(wait_for([&] { return w._count == 2; }));
    EXPECT_TRUE(QDir(INBOX).entryList({QStringLiteral("*.eml")}, QDir::Files).isEmpty());
}

TEST_F(TakingTest, SecondVersionOfATakenFile) {
    // Saved under one name, then saved there again once the first was taken.
    struct Case {
        const char* name;
        QByteArray first, second;
        int documents;      // in the outbox after both
        const char* shows;  // in the newest document
    } cases[] = {
        {"same Message-ID", message("<m1@x>", "Draft", "Short\r\n"),
         message("<m1@x>", "Draft", "Short, then rewritten\r\n"), 1, "then rewritten"},
        {"first version's bytes begin the second", message(nullptr, "Grown", "Short\r\n"),
         message(nullptr, "Grown", "Short\r\nand more\r\n"), 1, "and more"},
        {"different messages", message("<a@x>", "One", "first\r\n"), message("<b@x>", "Two", "second\r\n"), 2,
         "second"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        QDir(OUTBOX).removeRecursively();
        QDir(ARCHIVE).removeRecursively();
        PapyraWindow& w = open();
        const QString path = QDir(INBOX).filePath(QStringLiteral("message.eml"));
        layout.write(path, c.first);
        ASSERT_TRUE(wait_for([&] { return w._count == 1 && !QFileInfo::exists(path); }));
        layout.write(path, c.second);
        ASSERT_TRUE(wait_for([&] { return w._count == 2 && !QFileInfo::exists(path); }));
        const QStringList docs = outbox_documents();
        ASSERT_EQ(docs.size(), c.documents) << docs.join(u' ').toStdString();
        // The newest document always matches the last complete version.
        const QString newest = QString::fromUtf8(layout.read(w._md_path));
        EXPECT_EQ(newest, w._markdown);
        EXPECT_TRUE(newest.contains(QString::fromUtf8(c.shows))) << newest.toStdString();
        // The filed message is the last version, beside the first only when
        // they are two messages.
        const QStringList filed = archived(QStringLiteral("message*.eml"));
        ASSERT_EQ(filed.size(), c.documents);
        if (c.documents == 1) {
            EXPECT_EQ(layout.read(filed.front()), c.second);
        }
        win.reset();
    }
}

TEST_F(TakingTest, UntrustworthyEventsFallBackOnTheSettleRule) {
    strip_seams().settle_ms = 200;
    strip_seams().events_trusted = [](const QString&) { return false; };
    PapyraWindow& w = open();
    // A writer on another machine: the file is there, nobody here closes it.
    QFile f(QDir(INBOX).filePath(QStringLiteral("remote.eml")));
    ASSERT_TRUE(f.open(QIODevice::WriteOnly));
    const QByteArray bytes = message(nullptr, "Remote", "from afar\r\n");
    ASSERT_EQ(f.write(bytes), bytes.size());
    ASSERT_TRUE(f.flush());
    ASSERT_TRUE(wait_for([&] { return w._count == 1; }));
    EXPECT_EQ(w._subj->text(), QStringLiteral("Remote"));
}

TEST_F(TakingTest, TrustedEventsWaitForTheWriterWhateverTheSettleTime) {
    // The same open file where events are trusted, with no settle time at
    // all: a listing passes it over while its writer holds it.
    strip_seams().settle_ms = 0;
    PapyraWindow& w = open();
    QFile f(QDir(INBOX).filePath(QStringLiteral("local.eml")));
    ASSERT_TRUE(f.open(QIODevice::WriteOnly));
    const QByteArray bytes = message(nullptr, "Local", "here\r\n");
    QSignalSpy heard(&w, &PapyraWindow::events_heard);
    QSignalSpy listed(&w, &PapyraWindow::folder_listed);
    QSignalSpy taken(&w, &PapyraWindow::job_taken);
    ASSERT_EQ(f.write(bytes), bytes.size());
    ASSERT_TRUE(f.flush());
    ASSERT_TRUE(heard.wait());
    w._on_dir_changed(INBOX);
    ASSERT_TRUE(listed.wait());
    EXPECT_EQ(taken.count(), 0);
    f.close();
    ASSERT_TRUE(wait_for([&] { return w._count == 1; }));
    EXPECT_EQ(taken.count(), 1);
}

TEST_F(TakingTest, MessagesSavedWhileClosedAreConvertedAtStartAndFailuresRemembered) {
    strip_seams().settle_ms = 0;
    layout.write(QDir(INBOX).filePath(QStringLiteral("one.eml")), message(nullptr, "One", "1\r\n"));
    layout.write(QDir(INBOX).filePath(QStringLiteral("two.eml")), message(nullptr, "Two", "2\r\n"));
    // Cannot be converted: a folder named like a message.
    const QString bad = QDir(INBOX).filePath(QStringLiteral("bad.eml"));
    ASSERT_TRUE(QDir().mkpath(bad));
    {
        PapyraWindow& w = open();
        EXPECT_EQ(counter_text(w), QStringLiteral("Converting 3 messages saved while the strip was closed"));
        ASSERT_TRUE(wait_for([&] { return w._count == 2 && w.waiting_messages() == 0; }));
        EXPECT_TRUE(QFileInfo(bad).isDir());
        win.reset();
    }
    // Recorded beside the lock file, outside the inbox.
    const QString record =
        QDir(QFileInfo(INBOX).absolutePath()).filePath(QStringLiteral(".papyra-failed.json"));
    ASSERT_TRUE(QFileInfo::exists(record));
    EXPECT_TRUE(layout.read(record).contains(QFile::encodeName(QStringLiteral("bad.eml")).toHex()));
    {
        // Unchanged since it failed: not tried again at the next start.
        layout.write(QDir(INBOX).filePath(QStringLiteral("three.eml")), message(nullptr, "Three", "3\r\n"));
        PapyraWindow& w = open();
        EXPECT_EQ(counter_text(w), QStringLiteral("Converting 1 message saved while the strip was closed"));
        ASSERT_TRUE(wait_for([&] { return w._count == 1 && w.waiting_messages() == 0; }));
        EXPECT_EQ(counter_text(w), QStringLiteral("1 email converted"));
        win.reset();
    }
    {
        // Changed since (here: made a message), it is taken again.
        ASSERT_TRUE(QDir(bad).removeRecursively());
        layout.write(bad, message(nullptr, "Mended", "ok\r\n"));
        PapyraWindow& w = open();
        ASSERT_TRUE(wait_for([&] { return w._count == 1; }));
        EXPECT_EQ(w._subj->text(), QStringLiteral("Mended"));
    }
}

TEST_F(TakingTest, ABurstWithASlowAttachmentFilesEveryMessageOnceAndHoldsNoneBack) {
    // The stand-in reader blocks on "hang" attachments until the per-file
    // limit, a second here: the slow message's own time.
    attach::ReaderLimits limits;
    limits.ms_per_file = 1000;
    attach::set_reader_limits(limits);
    attach::set_reader_program(QStringLiteral(PAPYRA_FAKE_READER));
    struct Restore {
        ~Restore() {
            attach::set_reader_program(QString());
            attach::set_reader_limits(attach::ReaderLimits());
        }
    } restore;
    PapyraWindow& w = open();
    const QByteArray slow =
        "From: a@b.c\r\nSubject: Slow\r\nContent-Type: multipart/mixed; boundary=XX\r\n\r\n--XX\r\n"
        "Content-Type: text/plain\r\n\r\nSee attached.\r\n--XX\r\nContent-Type: application/pdf\r\n"
        "Content-Transfer-Encoding: base64\r\nContent-Disposition: attachment; filename=\"hang.pdf\"\r\n\r\n" +
        QByteArray("%PDF-1.4\n").toBase64() + "\r\n--XX--\r\n";
    layout.write(QDir(INBOX).filePath(QStringLiteral("a-slow.eml")), slow);
    const int quick = 20;
    for (int i = 0; i < quick; ++i)
        layout.write(
            QDir(INBOX).filePath(QStringLiteral("q%1.eml").arg(i, 2, 10, QChar(u'0'))),
            message(nullptr, "Quick", "q" + QByteArray::number(i) + "\r\n"));  // each its own message
    if (default_workers() > 1) {
        // Every quick one is done while the slow one still waits for its reader.
        ASSERT_TRUE(wait_for([&] { return w._count == quick; }));
        EXPECT_TRUE(QFileInfo::exists(QDir(INBOX).filePath(QStringLiteral("a-slow.eml"))));
        EXPECT_EQ(w.waiting_messages(), 1);
    }
    ASSERT_TRUE(wait_for([&] { return w._count == quick + 1 && w.waiting_messages() == 0; }));
    EXPECT_EQ(outbox_documents().size(), size_t(quick + 1));
    EXPECT_EQ(archived(QStringLiteral("*.eml")).size(), quick + 1);
    // The slow one says why its attachment has no text.
    bool said = false;
    for (const QString& doc : outbox_documents())
        said = said || layout.read(QDir(OUTBOX).filePath(doc)).contains("the reader took longer than 1 s");
    EXPECT_TRUE(said);
}

TEST_F(TakingTest, AFileDroppedFromTheInboxIsWatchedLikeATakenOne) {
    Hold hold(QStringLiteral("dropped.eml"));
    PapyraWindow& w = open();
    const QString path = QDir(INBOX).filePath(QStringLiteral("dropped.eml"));
    QDir().mkpath(INBOX);
    {
        // Written while the window does not run its loop: no event is heard yet.
        QFile f(path);
        ASSERT_TRUE(f.open(QIODevice::WriteOnly));
        f.write(message(nullptr, "First", "first\r\n"));
    }
    // Dropped from the inbox itself before the window has taken it.
    w._take_drop(path);
    ASSERT_TRUE(hold.entered());
    // Its writer was not done: the rest comes while it is converted.
    layout.write(path, message(nullptr, "Second", "whole now\r\n"));
    hold.release();
    ASSERT_TRUE(wait_for([&] { return w._count == 1 && !QFileInfo::exists(path); }));
    EXPECT_EQ(w._subj->text(), QStringLiteral("Second"));
    EXPECT_EQ(outbox_documents().size(), 1);
}
