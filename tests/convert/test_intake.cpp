/*
 * Runs process_eml against a temporary folder tree and checks what lies on disk afterwards: the
 * document and its attachment folder in the outbox, the message in the archive by year and month,
 * and, after a failure, that nothing half done remains. Each test creates a TempLayout before it
 * uses INBOX, OUTBOX or ARCHIVE, which are then paths inside that tree. Expected names rest on a
 * fixed day and on a drawn number; tests that need other draws install their own generator with
 * set_random after the layout exists. File contents are compared as well as names, so a swapped or
 * overwritten file shows.
 */
#include "convert/intake.h"
#include "base/error.h"
#include "base/files.h"
#include "settings/settings.h"
#include "support/faults.h"
#include "support/layout.h"

#include <QDir>
#include <QFileInfo>
#include <gtest/gtest.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

using namespace papyra;
using papyra::testing::everything_in;
using papyra::testing::message_with_big_attachment;
using papyra::testing::TempLayout;

namespace {

// There is no Date field, so the day in the thread ID and the 2024/03 archive folder do not come
// from the message. The "Re:" is kept in the subject but is absent from the slug in kTid.
const QByteArray kMessage = "From: a@b.c\r\nSubject: Re: Plans\r\n\r\nHello\r\n";
// The document's name without ".md", and also the name of its attachment folder: the day, the
// drawn number padded to six digits, and the slug. Number 42 gives 000042; a draw of 43 gives
// 000043. Messages from with_attachments have the subject "Plans" and so get the same ID.
const QString kTid = "TID_20240307_000042_EMAIL_plans";

// Builds a message with a text body and one attachment for each name. The attachments contain
// data1, data2 and so on in the order of the names, which lets a test tell which of them ended up
// under which file name. Names go into a quoted string as they are, so a backslash meant for the
// name must reach the header doubled.
QByteArray with_attachments(const QStringList& names) {
    QByteArray eml =
        "Subject: Plans\r\nContent-Type: multipart/mixed; boundary=b\r\n\r\n--b\r\n"
        "Content-Type: text/plain\r\n\r\nHello\r\n";
    // Raised before use, so the first attachment is data1. The line break before the next boundary
    // belongs to the boundary and is not part of the saved bytes.
    int i = 0;
    for (const QString& n : names)
        eml +=
            "--b\r\nContent-Type: application/octet-stream\r\nContent-Disposition: attachment; "
            "filename=\"" +
            n.toUtf8() + "\"\r\n\r\ndata" + QByteArray::number(++i) + "\r\n";
    // The closing "--b--" ends the last attachment; with an empty list it directly follows the
    // body.
    return eml + "--b--\r\n";
}

}  // namespace

TEST(Intake, MessageInInboxIsConvertedAndFiled) {
    TempLayout t;
    const QString eml = t.write("inbox/mail.eml", kMessage);
    const IntakeResult r = process_eml(eml);
    EXPECT_EQ(r.md_path, OUTBOX + "/" + kTid + ".md");
    EXPECT_EQ(r.subject, "Re: Plans");
    EXPECT_EQ(QString::fromUtf8(t.read(r.md_path)), r.markdown);
    // The separator is followed by the body without its final line break.
    EXPECT_TRUE(r.markdown.endsWith("---\n\nHello"));
    // The list is complete, so it also proves that mail.eml was moved out of the inbox and not
    // copied.
    EXPECT_EQ(t.files_under("inbox"),
              QStringList({"inbox/archive/2024/03/mail.eml", "inbox/outbox/" + kTid + ".md"}));
}

// A message from outside the inbox is copied: the original keeps its place and content, and the
// archive gets a file with the same bytes, time and permissions.
TEST(Intake, DroppedFileStaysWhereItWas) {
    TempLayout t;
    const QString eml = t.write("desktop/mail.eml", kMessage);
    ::chmod(QFile::encodeName(eml).constData(), 0640);
    process_eml(eml);
    EXPECT_EQ(t.read(eml), kMessage);
    const QString filed = t.path("inbox/archive/2024/03/mail.eml");
    EXPECT_EQ(t.read(filed), kMessage);
    // The time is compared with that of the original, so the filed copy must be given it
    // explicitly; a plain write would carry the time of the conversion.
    EXPECT_EQ(QFileInfo(filed).lastModified(), QFileInfo(eml).lastModified());
    EXPECT_EQ(QFileInfo(filed).permissions(), QFileInfo(eml).permissions());
    // The message may pass through the inbox on its way to the archive, but must not stay there,
    // or it would wait as if it were new mail.
    EXPECT_FALSE(QFileInfo::exists(t.path("inbox/mail.eml")));
}

// Each of the eleven names must end as one file in the message's own folder, whatever path,
// control character or repetition it contains.
TEST(Intake, AttachmentNamesNeverClobberOrEscape) {
    TempLayout t;
    // Lies in the outbox itself and not in the message's folder, so the attachment of that name is
    // no clash and needs no prefix.
    t.write("inbox/outbox/taken.bin", "older");
    const QStringList names = {"image.png",
                               "image.png",
                               "image.png",
                               "taken.bin",
                               "../../escape.txt",
                               "C:\\\\Users\\\\me\\\\win.txt",
                               "..",
                               QString::fromUtf8("invoice\u202Efdp.exe"),
                               "trail. . ",
                               "ctl\x01name.txt",
                               QString(300, 'x') + ".pdf"};
    process_eml(t.write("inbox/m.eml", with_attachments(names)));
    // The attachments have a folder of their own beside the document.
    const QString D = "inbox/outbox/" + kTid + "/";
    // A repeated name gets the thread ID in front, and only if that is taken too a number: the
    // three image.png become image.png, then the prefixed image.png, then the prefixed "image
    // (2).png".
    const QString T = D + kTid + "_";
    // What is left of each name: only the last path component, after "/" as after "\", without
    // control characters or the direction override U+202E, and without dots and blanks at the end.
    // ".." leaves nothing and falls back to "attachment". The name of 300 x's is cut before its
    // extension, to 236 + 4 = 240 characters.
    const QStringList want = {"inbox/archive/2024/03/m.eml",
                              "inbox/outbox/" + kTid + ".md",
                              "inbox/outbox/taken.bin",
                              D + "attachment",
                              D + "ctlname.txt",
                              D + "escape.txt",
                              D + "image.png",
                              QString::fromUtf8("inbox/outbox/") + kTid + "/invoicefdp.exe",
                              D + "taken.bin",
                              D + "trail",
                              D + "win.txt",
                              D + QString(236, 'x') + ".pdf",
                              T + "image (2).png",
                              T + "image.png"};
    QStringList got = t.files_under("inbox");
    QStringList expected = want;
    // The wanted names are grouped for reading and sorted only here; got is compared as
    // files_under returns it, so that order has to be the sorted one.
    expected.sort();
    EXPECT_EQ(got, expected);
    EXPECT_EQ(t.read("inbox/outbox/taken.bin"), "older");
    // data4 because taken.bin is fourth in the list. Contents tie each file to its attachment,
    // which the list of names alone cannot do.
    EXPECT_EQ(t.read(D + "taken.bin"), "data4");
    EXPECT_EQ(t.read(D + "image.png"), "data1");
    EXPECT_EQ(t.read(T + "image.png"), "data2");
    EXPECT_EQ(t.read(T + "image (2).png"), "data3");
    // Seen from the outbox, "../../escape.txt" is the root of the layout, which the listing of the
    // inbox does not cover. Seen from the message's folder it would be the inbox, which the
    // listing does cover.
    EXPECT_FALSE(QFileInfo::exists(t.path("escape.txt")));
}

TEST(Intake, OlderFilesOfTheSameNameAreKept) {
    TempLayout t;
    // A different message of that name waits in the inbox, and the first thread
    // ID drawn names an existing document.
    t.write("inbox/mail.eml", "waiting");
    t.write("inbox/outbox/" + kTid + ".md", "older document");
    std::uint32_t draws = 42;
    // The first draw is 42, whose document exists, and the second is 43. The counter is captured
    // by reference so that it moves on between draws.
    set_random([&](std::uint32_t) { return draws++; });
    const IntakeResult r = process_eml(t.write("elsewhere/mail.eml", kMessage));
    EXPECT_EQ(r.md_path, OUTBOX + "/TID_20240307_000043_EMAIL_plans.md");
    EXPECT_EQ(t.read("inbox/outbox/" + kTid + ".md"), "older document");
    EXPECT_EQ(t.read("inbox/mail.eml"), "waiting");
    // The archive was empty, so the number comes from the clash in the inbox: the waiting mail.eml
    // keeps its name and the newcomer is taken in, and then filed, as "mail (2).eml".
    EXPECT_EQ(t.read("inbox/archive/2024/03/mail (2).eml"), kMessage);
}

// In the archive the newcomer takes the plain name and the file already there moves to "(2)", the
// reverse of what happens in the inbox.
TEST(Intake, FilingKeepsTheOlderArchivedFileAside) {
    TempLayout t;
    t.write("inbox/archive/2024/03/mail.eml", "filed earlier");
    process_eml(t.write("inbox/mail.eml", kMessage));
    EXPECT_EQ(t.read("inbox/archive/2024/03/mail.eml"), kMessage);
    EXPECT_EQ(t.read("inbox/archive/2024/03/mail (2).eml"), "filed earlier");
}

// A file that is not there is an empty result and no exception, and the archive folder is not
// created for it.
TEST(Intake, ArchiveEmlWithoutFileGivesNothing) {
    TempLayout t;
    EXPECT_FALSE(_archive_eml(t.path("inbox/none.eml")).has_value());
    EXPECT_FALSE(QFileInfo::exists(ARCHIVE));
}

TEST(Intake, UnreadableMessageLeavesOnlyTheFolders) {
    TempLayout t;
    // A folder with the extension of a message, so the name alone cannot give it away.
    QDir().mkpath(t.path("dir.eml"));
    // A named pipe must be refused at once, not block until a writer comes.
    ASSERT_EQ(::mkfifo(QFile::encodeName(t.path("pipe.eml")).constData(), 0600), 0);
    // A path to nothing, a folder and a pipe fail alike with an Error. The loop ends only if
    // opening the pipe does not wait for a writer.
    for (const QString& p : {t.path("missing.eml"), t.path("dir.eml"), t.path("pipe.eml")}) {
        EXPECT_THROW(process_eml(p), Error) << p.toStdString();
    }
    // The folders exist even though each call failed, so they are made before the message is read.
    // The empty listing shows that no document or archived file came with them.
    EXPECT_TRUE(QFileInfo(INBOX).isDir());
    EXPECT_TRUE(QFileInfo(OUTBOX).isDir());
    EXPECT_EQ(t.files_under("inbox"), QStringList());
}

TEST(Intake, StuckGeneratorFailsInsteadOfLooping) {
    TempLayout t;
    process_eml(t.write("inbox/a.eml", kMessage));
    const QString second = t.write("inbox/b.eml", kMessage);
    int draws = 0;
    // Installed after the first conversion, which took number 42. From here on each draw names a
    // document that exists, so only a limit on the attempts ends the search.
    set_random([&](std::uint32_t) {
        ++draws;
        return 42u;
    });  // names the first document again
    try {
        process_eml(second);
        ADD_FAILURE() << "converted under a taken name";
    } catch (const Error& e) {
        // The error starts with the outbox, the folder where no name was free, and not with the
        // message.
        EXPECT_EQ(QString(e.what()), OUTBOX + ": no free thread ID for a new document");
    }
    EXPECT_EQ(draws, 100);                // gave up after a hundred taken draws, no sooner
    EXPECT_EQ(t.read(second), kMessage);  // still in the inbox, nothing lost
}

TEST(Intake, LongAttachmentNamesFitEvenWithThePrefix) {
    TempLayout t;
    // 254 bytes, which fit into the usual limit of 255 for a file name. The prefix for the second
    // and third copy adds the 31 characters of kTid and an underscore, so those must be shortened
    // again after it is put in front.
    const QString name = QString(250, u'y') + ".bin";
    // Characters outside the BMP are dropped whole, never cut in half (the "a"
    // puts the cut inside one).
    const QString faces = "a" + QString::fromUtf8("😀").repeated(70) + ".bin";
    // Three equal names force the prefix and then the number. The fourth has 1 + 70 * 4 + 4 = 285
    // bytes in UTF-8 and is too long even without a prefix.
    process_eml(t.write("inbox/m.eml", with_attachments({name, name, name, faces})));
    int saved = 0;
    for (const QString& f : t.files_under("inbox/outbox")) {
        // Passes over files of the outbox that are no attachment, such as the document.
        if (!f.endsWith(".bin")) continue;
        ++saved;
        const QString file = QFileInfo(f).fileName();
        // The limit counts bytes and not characters, hence the size of the UTF-8 form.
        EXPECT_LE(file.toUtf8().size(), 255) << f.toStdString();
        if (file.contains(QString::fromUtf8("😀"))) {
            // Half of a surrogate pair has no UTF-8 form and would come back as a replacement
            // character, so a name that survives the round trip has none.
            EXPECT_EQ(QString::fromUtf8(file.toUtf8()), file) << "a half character in " << f.toStdString();
            EXPECT_TRUE(file.endsWith(QString::fromUtf8("😀.bin"))) << f.toStdString();
        }
    }
    // Without the count, an attachment that was overwritten or never saved would pass unnoticed,
    // since the loop checks only the files it finds.
    EXPECT_EQ(saved, 4);
}

TEST(Intake, AttachmentsWhoseNamesCleanToNothingAreSavedUnderAFallback) {
    TempLayout t;
    // No name has anything left after its last separator except dots. "x.pdf/" still yields the
    // extension of its folder part and becomes attachment.pdf; "foo/" has no extension to give.
    const QStringList names = {".", "..", "...", "/", "foo/", "a/..", "\\\\", "../", "x.pdf/"};
    process_eml(t.write("inbox/m.eml", with_attachments(names)));
    const QString T = kTid + "_attachment";
    // In the order of names, so that saved[i] holds data(i + 1). The fallback follows the rule for
    // repeated names: plain, with the prefix, then numbered from 2, which gives "(7)" for the
    // eighth. attachment.pdf is a different name and needs neither.
    const QStringList saved = {"attachment", T,          T + " (2)", T + " (3)",      T + " (4)",
                               T + " (5)",   T + " (6)", T + " (7)", "attachment.pdf"};
    for (int i = 0; i < saved.size(); ++i)
        EXPECT_EQ(t.read("inbox/outbox/" + kTid + "/" + saved[i]), "data" + QByteArray::number(i + 1))
            << names[i].toStdString();
    // The two counts close the gaps: no extra file in the message's folder, and nothing beside it
    // that a name such as "../" might have reached.
    EXPECT_EQ(everything_in(OUTBOX + "/" + kTid).size(), saved.size());
    EXPECT_EQ(everything_in(OUTBOX), QStringList({kTid, kTid + ".md"}));
}

TEST(Intake, SameNamedAttachmentsAreNumbered) {
    TempLayout t;
    t.write("inbox/outbox/f.bin", "older, not in the message's folder");
    // Five equal names give one plain, one with the prefix and three numbered files, so the
    // highest number is 4 and not 5.
    process_eml(t.write("inbox/m.eml", with_attachments(QStringList(5, "f.bin"))));
    const QString D = "inbox/outbox/" + kTid + "/";
    const QString T = D + kTid + "_f";
    const QStringList saved = {D + "f.bin", T + ".bin", T + " (2).bin", T + " (3).bin", T + " (4).bin"};
    for (int i = 0; i < saved.size(); ++i)
        EXPECT_EQ(t.read(saved[i]), "data" + QByteArray::number(i + 1)) << saved[i].toStdString();
    // The older file neither counted as a clash nor was replaced.
    EXPECT_EQ(t.read("inbox/outbox/f.bin"), "older, not in the message's folder");
}

// Within the folders that the system manages, a link is refused before anything is written.
// Otherwise a link put there would bring a file from elsewhere into the outbox and the archive.
TEST(Intake, LinksInTheSystemsFoldersAreRefusedAndLeftAlone) {
    TempLayout t;
    const QString secret = t.write("private/secret.eml", kMessage);
    // Each pass makes the folder itself, since no conversion has succeeded that could have created
    // it.
    for (const QString& folder : {INBOX, FOR_ARCHIVE, OUTBOX}) {
        QDir().mkpath(folder);
        const QString link = QDir(folder).filePath("x.eml");
        ASSERT_EQ(::symlink(QFile::encodeName(secret).constData(), QFile::encodeName(link).constData()), 0);
        try {
            process_eml(link);
            ADD_FAILURE() << "a link was followed: " << link.toStdString();
        } catch (const FileError& e) {
            // The kind is checked besides the text, so that callers can tell a link from other
            // file errors without reading the message.
            EXPECT_EQ(e.kind(), FileError::Kind::SymbolicLink);
            EXPECT_EQ(QString::fromUtf8(e.what()), link + ": is a symbolic link, not a file");
        }
        // Refusing must not remove the link. The test takes it away itself afterwards, so that the
        // listing at the end contains only what the intake left.
        EXPECT_TRUE(QFileInfo(link).isSymLink());
        ::unlink(QFile::encodeName(link).constData());
    }
    EXPECT_EQ(t.read(secret), kMessage);
    // Lists the whole layout and not only the inbox: one file, no document and no archived copy.
    EXPECT_EQ(t.files_under(""), QStringList{"private/secret.eml"});
}

// The counterpart of the refusal above: outside the system's folders a link is followed, and both
// the link and its target remain.
TEST(Intake, LinkDroppedFromElsewhereConvertsItsTarget) {
    TempLayout t;
    const QString real = t.write("mail/real.eml", kMessage);
    const QString link = t.path("desktop/dropped.eml");
    QDir().mkpath(t.path("desktop"));
    ASSERT_EQ(::symlink(QFile::encodeName(real).constData(), QFile::encodeName(link).constData()), 0);
    const IntakeResult r = process_eml(link);
    EXPECT_EQ(r.subject, "Re: Plans");
    EXPECT_TRUE(QFileInfo(link).isSymLink());
    EXPECT_EQ(t.read(real), kMessage);
    // Filed under the name of the link, dropped.eml, with the content of its target real.eml.
    EXPECT_EQ(t.read("inbox/archive/2024/03/dropped.eml"), kMessage);
    // The filed copy is a file of its own, not a link to the original.
    const QFileInfo filed(t.path("inbox/archive/2024/03/dropped.eml"));
    EXPECT_FALSE(filed.isSymLink());
    EXPECT_TRUE(filed.isFile());
}

TEST(Intake, FullDiskLeavesNoWreckageAndARetryWorks) {
    TempLayout t;
    const QString eml = t.write("inbox/m.eml", message_with_big_attachment(4000));  // 320 KB
    int draws = 0;
    // Counts the draws and always returns 42, so the retry below gets the number of the failed
    // attempt again and cannot get round leftovers by another ID.
    set_random([&](std::uint32_t) {
        ++draws;
        return 42u;
    });
    QString message;
    {
        // Holds only inside this block; the destructor lifts the limit, so the retry can write.
        // The limit of 100000 bytes lies well below the attachment of 320000, which makes its
        // write break off in the middle.
        const papyra::testing::WriteLimit disk(100000);
        try {
            process_eml(eml);
        } catch (const Error& e) {
            message = QString::fromUtf8(e.what());
        }
    }
    // The error names the attachment that could not be written, inside the folder of the thread
    // ID, and not the message that was being converted.
    EXPECT_TRUE(message.startsWith(OUTBOX + "/TID_")) << message.toStdString();
    EXPECT_TRUE(message.endsWith("/big.bin: cannot write: File too large")) << message.toStdString();
    EXPECT_EQ(draws, 1);  // a write failure draws no new thread ID
    // The folder of the attachments must be gone too, not just the partly written file in it.
    EXPECT_EQ(everything_in(OUTBOX), QStringList());
    EXPECT_EQ(t.files_under("inbox"), QStringList{"inbox/m.eml"});

    const IntakeResult r = process_eml(eml);
    // Takes off ".md", which leaves the folder of the attachments.
    const QString folder = r.md_path.chopped(3);
    EXPECT_EQ(read_bytes(folder + "/big.bin").size(),
              4000 * 80 - 2);  // the last line break belongs to the boundary
    EXPECT_TRUE(QFileInfo::exists(r.md_path));
    EXPECT_TRUE(QFileInfo::exists(t.path("inbox/archive/2024/03/m.eml")));
}

TEST(Intake, FailedFilingTakesBackWhatTheIntakeWrote) {
    TempLayout t;
    // A plain file named 03 stands in the way, so the month's folder cannot be created and filing
    // fails even though the message itself converts.
    t.write("inbox/archive/2024/03", "a file where the month folder belongs");
    const QString eml = t.write("inbox/m.eml", with_attachments({"a.txt", "b.txt"}));
    EXPECT_THROW(process_eml(eml), Error);
    // The document and both attachments are taken back, and the message stays in the inbox, so a
    // later attempt starts from the same state.
    EXPECT_EQ(everything_in(OUTBOX), QStringList());
    EXPECT_EQ(t.read(eml), with_attachments({"a.txt", "b.txt"}));
}

TEST(Intake, NamesThatAreNotUtf8AreConvertedAndFiledUnderTheirBytes) {
    TempLayout t;
    // The byte 0xff never occurs in UTF-8, so this name has no plain QString form.
    const QByteArray raw = "e\xff.eml";
    // Runs once from the inbox and once from outside, because one message is moved and the other
    // copied, and both ways must keep the bytes.
    for (const QString& folder : {INBOX, t.path("desktop")}) {
        QDir().mkpath(folder);
        const QByteArray path = QFile::encodeName(folder) + "/" + raw;
        // Created with the system call on the raw bytes, so that no conversion between QString and
        // bytes changes the name before the test begins.
        const int fd = ::open(path.constData(), O_WRONLY | O_CREAT | O_EXCL, 0644);
        ASSERT_GE(fd, 0);
        ASSERT_EQ(::write(fd, kMessage.constData(), size_t(kMessage.size())), kMessage.size());
        ::close(fd);
        // The name is taken as list_dir reports it, the way a caller would get it. The path built
        // from that must lead back to the same bytes, or process_eml would not find the file.
        const std::vector<DirEntry> listed = list_dir(folder);
        ASSERT_EQ(listed.size(), 1u);
        // A constant generator has to differ between the two passes: the same subject with the
        // same number would name the first document again and end in the error for no free thread
        // ID.
        set_random([&](std::uint32_t) { return folder == INBOX ? 1u : 2u; });
        const IntakeResult r = process_eml(QDir(folder).filePath(listed[0].name));
        EXPECT_EQ(r.subject, "Re: Plans");
    }
    const QByteArray filed = QFile::encodeName(t.path("inbox/archive/2024/03/"));
    struct stat st;
    // Checked with stat on bytes, for the reason given for open. Both files have the same content,
    // so it is enough that the plain and the numbered name exist; the number stands before ".eml".
    EXPECT_EQ(::stat((filed + raw).constData(), &st), 0);
    EXPECT_EQ(::stat((filed + "e\xff (2).eml").constData(), &st), 0);
    EXPECT_EQ(list_dir(INBOX).size(), 2u);  // the outbox and the archive folders only
}

// An Outlook .msg saved into the inbox takes the .eml's road: its document
// (named from its subject), its files and its embedded message saved beside
// it, and the .msg itself filed under its own name. winmail.dat is saved but
// only its files are listed.
TEST(Intake, OutlookFilesAreConvertedAndFiled) {
    TempLayout t;
    const QByteArray msg = read_bytes(QStringLiteral(PAPYRA_FIXTURES "/outlook/kickoff.msg"));
    const IntakeResult r = process_eml(t.write("inbox/kickoff.msg", msg));
    // Only the day and the slug are checked; the drawn number between them is left open.
    EXPECT_TRUE(r.md_path.startsWith(OUTBOX + QStringLiteral("/TID_20240307_"))) << r.md_path.toStdString();
    EXPECT_TRUE(r.md_path.endsWith(QStringLiteral("_EMAIL_project-kickoff.md"))) << r.md_path.toStdString();
    EXPECT_EQ(r.subject, "Project kickoff");
    // The line break after the last name is part of the check: it proves that the list ends there.
    // The embedded message is listed as an .eml named from its subject.
    EXPECT_TRUE(r.markdown.contains(QStringLiteral("**Attachments:** `agenda.txt`, `Forwarded venue.eml`\n")))
        << r.markdown.toStdString();
    EXPECT_EQ(t.read("inbox/archive/2024/03/kickoff.msg"), msg);
    EXPECT_FALSE(QFileInfo::exists(t.path("inbox/kickoff.msg")));
    EXPECT_EQ(t.read(r.md_path.chopped(3) + QStringLiteral("/agenda.txt")),
              QByteArray("1. Welcome\n2. Scope\n"));

    const QByteArray tnef = read_bytes(QStringLiteral(PAPYRA_FIXTURES "/documents/o01_tnef_two_files.eml"));
    const IntakeResult w = process_eml(t.write("inbox/two.eml", tnef));
    const QString dir = w.md_path.chopped(3);
    EXPECT_TRUE(QFileInfo::exists(dir + QStringLiteral("/winmail.dat")));
    EXPECT_TRUE(QFileInfo::exists(dir + QStringLiteral("/meeting notes.txt")));
    EXPECT_TRUE(QFileInfo::exists(dir + QStringLiteral("/TABLE.CSV")));
    // An exact line again, and the point of this half: winmail.dat is on disk, as checked above,
    // but must not appear in the list.
    EXPECT_TRUE(w.markdown.contains(QStringLiteral("**Attachments:** `meeting notes.txt`, `TABLE.CSV`\n")))
        << w.markdown.toStdString();
}
