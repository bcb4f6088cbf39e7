// `papyra FILE...` ("Open with Papyra"): with a strip on the inbox the files
// are written into the inbox for it; without one, the window is started.
// And what the settings file cannot use is named on standard error.
#include "app/cli_fixture.h"
#include "base/inbox_lock.h"

#include <QDir>
#include <QFileInfo>
#include <gtest/gtest.h>

using namespace papyra;
using namespace papyra::testing;

namespace {

QStringList inbox_entries() {
    return QDir(INBOX).entryList(QDir::Files | QDir::Hidden | QDir::System, QDir::Name);
}

}  // namespace

TEST_F(Cli, FilesAreHandedToTheStripThatHasTheInbox) {
    const QString one = layout.write("mail/one.eml", "Subject: One\r\n\r\nBody\r\n");
    const QString two = layout.write("mail/Two.MSG", "not really outlook");
    const QString taken = layout.write("inbox/one.eml", "already here");  // the name is taken
    const QString text = layout.write("mail/notes.txt", "no mail");
    InboxLock strip(INBOX);
    ASSERT_TRUE(strip.try_acquire());  // a strip is open on the inbox

    const Outcome r = run({one, two, text, layout.path("mail/gone.eml")});
    EXPECT_EQ(r.status, 1);  // two arguments could not be handed over
    EXPECT_EQ(r.out, "2 messages handed to the strip that watches " + INBOX.toUtf8() + "\n");
    EXPECT_TRUE(r.err.contains("Skipped: " + text.toUtf8() + ": not an .eml or .msg file\n"))
        << r.err.toStdString();
    EXPECT_TRUE(r.err.contains("Skipped: " + layout.path("mail/gone.eml").toUtf8() + ": no such file\n"))
        << r.err.toStdString();
    // Each whole under a name of its own (no temporary file is left), the
    // one already there kept.
    EXPECT_EQ(inbox_entries(), (QStringList{"Two.MSG", "one (2).eml", "one.eml"}));
    EXPECT_EQ(layout.read(taken), "already here");
    EXPECT_EQ(layout.read(QDir(INBOX).filePath("one (2).eml")), layout.read(one));
    EXPECT_TRUE(QFileInfo::exists(one));  // copied, never moved
}

TEST_F(Cli, FilesStartTheWindowWhenNoStripHasTheInbox) {
    // No display here: reaching the window's start is what shows it was asked for.
    const QString one = layout.write("mail/one.eml", "Subject: One\r\n\r\nBody\r\n");
    const Outcome r = run({one});
    EXPECT_EQ(r.status, 1);
    EXPECT_TRUE(r.err.startsWith("Error: no display")) << r.err.toStdString();
    EXPECT_TRUE(inbox_entries().isEmpty());
    // A first argument that is no mail file is a command as before.
    const Outcome unknown = run({layout.write("mail/notes.txt", "x")});
    EXPECT_TRUE(unknown.out.startsWith("Unknown command: ")) << unknown.out.toStdString();
}

TEST_F(Cli, UnknownSettingsAreNamedOnStandardError) {
    write_settings("[paths]\ninbox = " + toml_string(INBOX) + "\noutbox = " + toml_string(OUTBOX) +
                   "\n[windows]\nwidth = 500\n");
    const Outcome r = run({"reindex"});
    EXPECT_EQ(r.status, 0);
    // The settings' warning first; the folder the reindex creates is said after it.
    EXPECT_TRUE(
        r.err.startsWith("Warning: papyra.toml: unknown table [windows] is ignored; did you mean "
                         "[window]?\n"))
        << r.err.toStdString();
}
