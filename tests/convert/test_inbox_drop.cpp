// Messages handed to the inbox from outside a strip: the name a dropped
// message gets from its subject, and files that appear whole under a name of
// their own without replacing anything.
#include "convert/inbox_drop.h"

#include "base/error.h"
#include "settings/settings.h"
#include "support/layout.h"

#include <QDir>
#include <QFile>
#include <gtest/gtest.h>
#include <unistd.h>

using namespace papyra;
using papyra::testing::everything_in;
using papyra::testing::TempLayout;

TEST(InboxDrop, DroppedMessageIsNamedFromItsSubject) {
    struct Case {
        QByteArray message;
        const char* name;
    };
    const Case cases[] = {
        {"From: a@b.c\r\nSubject: Q3 budget review\r\n\r\nBody\r\n", "q3-budget-review.eml"},
        // Words encoded for the header are read; a folded subject is one.
        {"Subject: =?UTF-8?B?w5xiZXJibGljaw==?= der\r\n Zahlen\r\n\r\n",
         "\xc3\xbc"
         "berblick-der-zahlen.eml"},
        {"subject:Re: Fwd: plan\n\nSubject: not this one\n", "fwd-plan.eml"},  // the slug rule drops "Re:"
        // Only the header block counts: a Subject in the body is no subject.
        {"From: a@b.c\r\n\r\nSubject: in the body\r\n", "dropped-message.eml"},
        {"Subject: ???\r\n\r\n", "dropped-message.eml"},
        {"Subject: ../../etc/passwd\r\n\r\n", "etcpasswd.eml"},  // no folder part survives
        {"", "dropped-message.eml"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.message.toStdString());
        EXPECT_EQ(inbox_name_for_message(c.message), QString::fromUtf8(c.name));
    }
    // A long subject gives a slug of the usual length.
    const QByteArray long_subject = "Subject: " + QByteArray("word ").repeated(40) + "\r\n\r\n";
    EXPECT_LE(inbox_name_for_message(long_subject).size(), 50 + 4);
}

TEST(InboxDrop, MessagesAppearWholeUnderAFreeName) {
    TempLayout t;
    const QByteArray message = "Subject: Plans\r\n\r\nHello\r\n";
    const QString first = hand_bytes_to_inbox(message);
    const QString second = hand_bytes_to_inbox(message + "again\r\n");
    EXPECT_EQ(first, QDir(INBOX).filePath(QStringLiteral("plans.eml")));
    EXPECT_EQ(second, QDir(INBOX).filePath(QStringLiteral("plans (2).eml")));
    EXPECT_EQ(t.read(first), message);
    EXPECT_EQ(t.read(second), message + "again\r\n");
    // Nothing else is left in the inbox: no temporary file.
    EXPECT_EQ(everything_in(INBOX), (QStringList{"plans (2).eml", "plans.eml"}));
}

TEST(InboxDrop, FilesAreCopiedInOrLeftWhereTheyAre) {
    TempLayout t;
    const QString saved = t.write(QStringLiteral("mail/Saved.EML"), "Subject: A\r\n\r\nx\r\n");
    const QString copy = hand_file_to_inbox(saved);
    EXPECT_EQ(copy, QDir(INBOX).filePath(QStringLiteral("Saved.EML")));
    EXPECT_EQ(t.read(copy), t.read(saved));
    EXPECT_TRUE(QFile::exists(saved));
    // A link stands for its target; a file in the inbox stays as it is.
    const QString link = t.path(QStringLiteral("mail/link.msg"));
    ASSERT_EQ(::symlink(QFile::encodeName(saved).constData(), QFile::encodeName(link).constData()), 0);
    EXPECT_EQ(hand_file_to_inbox(link), QDir(INBOX).filePath(QStringLiteral("link.msg")));
    EXPECT_EQ(hand_file_to_inbox(copy), QFileInfo(copy).canonicalFilePath());
    EXPECT_EQ(everything_in(INBOX), (QStringList{"Saved.EML", "link.msg"}));
    // What is no mail file, or not there, is refused with its name.
    for (const QString& bad : {t.write(QStringLiteral("mail/notes.txt"), "x"),
                               t.path(QStringLiteral("mail/gone.eml")), t.path(QStringLiteral("mail"))}) {
        SCOPED_TRACE(bad.toStdString());
        try {
            hand_file_to_inbox(bad);
            ADD_FAILURE() << "taken";
        } catch (const Error& e) {
            EXPECT_TRUE(QString::fromUtf8(e.what()).startsWith(bad)) << e.what();
        }
    }
    EXPECT_EQ(everything_in(INBOX).size(), 2);
}
