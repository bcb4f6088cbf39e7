// What the strip writes is in the archive's index at once: found by the
// search command without any archiving step, archived with its attachments
// beside it, and one document however often the same message arrives.
#include "archive/search.h"
#include "base/files.h"
#include "window_fixture.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QLineEdit>
#include <QProcess>
#include <QPushButton>

using namespace papyra;
using namespace papyra::testing;

namespace {

// A message with one attachment, numbers.csv; `extra` goes into its header.
QByteArray message_with_attachment(const char* subject, const char* word, const QByteArray& extra = {}) {
    return QByteArray("From: Anna Berg <anna.berg@example.com>\r\nTo: Bob <bob@example.org>\r\nSubject: ") +
           subject + "\r\nDate: Tue, 05 Mar 2024 09:03:00 +0100\r\nMessage-ID: <budget-1@example.com>\r\n" +
           extra +
           "MIME-Version: 1.0\r\nContent-Type: multipart/mixed; boundary=b\r\n\r\n--b\r\n"
           "Content-Type: text/plain\r\n\r\nThe " +
           word +
           " figures are attached.\r\n--b\r\nContent-Type: text/csv\r\n"
           "Content-Disposition: attachment; filename=numbers.csv\r\n\r\nq,total\r\nq3,12\r\n--b--\r\n";
}

class ArchiveWindow : public WindowTest {
protected:
    QString in_inbox(const QString& name, const QByteArray& bytes) {
        return layout.write(QDir(INBOX).filePath(name), bytes);
    }
    bool counter_is(const PapyraWindow& w, const QString& text) {
        return wait_for([&] { return counter_text(w) == text; });
    }
    // The real program on the same folders, as a user would run it beside
    // the strip.
    QByteArray papyra(const QStringList& args) {
        const QString dir = layout.path("program");
        if (!QFileInfo::exists(QDir(dir).filePath("papyra"))) {
            install_program(dir);
            layout.write("program/papyra.toml",
                         ("[paths]\ninbox = \"" + INBOX + "\"\noutbox = \"" + OUTBOX + "\"\n").toUtf8());
        }
        QProcess p;
        QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
        env.remove("DISPLAY");
        env.remove("WAYLAND_DISPLAY");
        p.setProcessEnvironment(env);
        p.start(QDir(dir).filePath("papyra"), args);
        EXPECT_TRUE(p.waitForFinished(30000));
        EXPECT_EQ(p.exitCode(), 0) << p.readAllStandardError().toStdString();
        return p.readAllStandardOutput();
    }
    QStringList documents_in(const QString& dir) const {
        return QDir(dir).entryList({QStringLiteral("*.md")}, QDir::Files, QDir::Name);
    }
};

}  // namespace

TEST_F(ArchiveWindow, AConvertedMessageAndAStarterAreFoundBySearchWithoutArchiving) {
    PapyraWindow& w = open();
    in_inbox(QStringLiteral("budget.eml"), message_with_attachment("Q3 budget", "zanzibar"));
    ASSERT_TRUE(counter_is(w, QStringLiteral("1 email converted")));
    const QString doc = w._md_path;
    ASSERT_TRUE(doc.startsWith(OUTBOX)) << doc.toStdString();

    const QByteArray found = papyra({"search", "zanzibar"});
    EXPECT_TRUE(found.contains("  " + doc.toUtf8() + "\n")) << found.toStdString();
    EXPECT_TRUE(found.contains(">>>zanzibar<<<")) << found.toStdString();
    EXPECT_TRUE(found.endsWith("\n1 of 1\n")) << found.toStdString();
    // The filters know the message: its sender, its date, its attachment.
    EXPECT_TRUE(papyra({"search", "--from", "anna.berg@example.com", "--after", "2024-03-05", "--attachment",
                        "numbers", "zanzibar"})
                    .endsWith("\n1 of 1\n"));

    w._name_input->setText(QStringLiteral("Anna Berg"));
    w._topic_input->setText(QStringLiteral("quarterly plan"));
    for (QPushButton* b : w.findChildren<QPushButton*>())
        if (b->text().contains(QLatin1String("Tunnel"), Qt::CaseInsensitive)) b->click();
    ASSERT_TRUE(counter_is(w, QStringLiteral("Tunnel ready in outbox")));
    const QByteArray starter = papyra({"search", "--kind", "pattern", "--from", "Anna", "Tunnel"});
    EXPECT_TRUE(starter.contains("  " + w._md_path.toUtf8() + "\n")) << starter.toStdString();
    EXPECT_TRUE(starter.endsWith("\n1 of 1\n")) << starter.toStdString();
}

TEST_F(ArchiveWindow, ArchivingADocumentCarriesItsRowAndItsAttachmentFolder) {
    PapyraWindow& w = open();
    in_inbox(QStringLiteral("budget.eml"), message_with_attachment("Q3 budget", "zanzibar"));
    ASSERT_TRUE(counter_is(w, QStringLiteral("1 email converted")));
    const QString name = QFileInfo(w._md_path).fileName();
    const QString folder = name.chopped(3);
    ASSERT_TRUE(QFileInfo::exists(QDir(OUTBOX).filePath(folder + "/numbers.csv")));

    // The user moves the document, and only the document, into for_archive.
    ensure_dir(FOR_ARCHIVE);
    move_file(QDir(OUTBOX).filePath(name), QDir(FOR_ARCHIVE).filePath(name));
    ASSERT_TRUE(counter_is(w, QStringLiteral("Archived: ") + name));

    const QString month = ARCHIVE + QStringLiteral("/2024/03/");
    EXPECT_TRUE(QFileInfo::exists(month + name));
    EXPECT_EQ(layout.read(month + folder + "/numbers.csv"), "q,total\r\nq3,12");
    EXPECT_FALSE(QFileInfo::exists(QDir(OUTBOX).filePath(folder)));
    // The Attachments line is true of what lies beside the document.
    EXPECT_TRUE(QString::fromUtf8(layout.read(month + name)).contains("**Attachments:** `numbers.csv`"));

    // One row, which followed the document, message file and all.
    SearchOptions with_attachment;
    with_attachment.has_attachment = true;
    const SearchPage page = search_page(QStringLiteral("zanzibar"), with_attachment);
    ASSERT_EQ(page.rows.size(), 1u);
    EXPECT_EQ(page.total, 1);
    EXPECT_EQ(page.rows[0].path, month + name);
    EXPECT_EQ(page.rows[0].message_path, month + "budget.eml");
    EXPECT_EQ(page.rows[0].date, QStringLiteral("2024-03-05T08:03:00Z"));
}

TEST_F(ArchiveWindow, TheSameMessageSavedTwiceGivesOneDocument) {
    PapyraWindow& w = open();
    const QByteArray bytes = message_with_attachment("Q3 budget", "zanzibar");
    in_inbox(QStringLiteral("budget.eml"), bytes);
    ASSERT_TRUE(counter_is(w, QStringLiteral("1 email converted")));
    const QString first = w._md_path;
    const QString name = QFileInfo(first).fileName();

    // The same bytes under another name, and the same message as another
    // program saved it (a header line more, the same document below the
    // header block): each is filed, and names the first one's document.
    in_inbox(QStringLiteral("budget copy.eml"), bytes);
    ASSERT_TRUE(wait_for([&] { return w._count == 2; }));
    EXPECT_EQ(counter_text(w), QStringLiteral("Already converted: ") + name);
    EXPECT_EQ(w._md_path, first);
    in_inbox(QStringLiteral("resaved.eml"),
             message_with_attachment("Q3 budget", "zanzibar", "X-Mailer: other\r\n"));
    ASSERT_TRUE(wait_for([&] { return w._count == 3; }));
    EXPECT_EQ(counter_text(w), QStringLiteral("Already converted: ") + name);
    EXPECT_EQ(documents_in(OUTBOX), QStringList{name});
    EXPECT_EQ(search_page(QStringLiteral("zanzibar"), {}).total, 1);
    EXPECT_EQ(QDir(INBOX).entryList({QStringLiteral("*.eml")}, QDir::Files), QStringList());
    EXPECT_EQ(QDir(ARCHIVE + "/2024/03").entryList({QStringLiteral("*.eml")}, QDir::Files).size(), 3);

    // A different message under the same Message-ID is a message of its own,
    // and the strip says whose ID it reuses.
    in_inbox(QStringLiteral("other.eml"), message_with_attachment("Q3 budget", "mombasa"));
    ASSERT_TRUE(counter_is(
        w, QStringLiteral("4 emails converted; its Message-ID <budget-1@example.com> also names ") + name +
               QStringLiteral(", a different message")));
    EXPECT_EQ(documents_in(OUTBOX).size(), 2);
    EXPECT_EQ(search_page(QStringLiteral("mombasa"), {}).total, 1);
}
