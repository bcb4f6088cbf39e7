// Faults made real, one row each: what the user reads, what is left on disk,
// and that a retry or a rebuild brings everything back once the cause is gone.
#include "archive/index.h"
#include "archive/search.h"
#include "convert/intake.h"
#include "db_helpers.h"
#include "base/error.h"
#include "base/files.h"
#include "settings/settings.h"
#include "support/faults.h"
#include "support/layout.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <gtest/gtest.h>

#include <cstring>
#include <functional>
#include <memory>
#include <unistd.h>

using namespace papyra;
using namespace papyra::testing;

namespace {

// Puts one fault at a time in the way of converting, filing or indexing, and follows it through to
// recovery. Each row of the table supplies its steps as functions that share one Scene, and a
// single parameterized test calls them in a fixed order: set up, run, compare the message, look at
// the disk, mend, recover. A set-up step that returns a reason skips the row. The faults are
// read-only folders, a full disk, a held database lock, a write limit, a vanished file and
// symbolic links.
const QByteArray kMessage = "From: a@b.c\r\nSubject: Plans\r\n\r\nHello\r\n";

// Permission bits do not stop root, so for root the folder is a read-only mount and the system
// reports EROFS; other users get EACCES. The text comes from strerror, as the system words it.
QString read_only_reason() {
    return QString::fromLocal8Bit(std::strerror(::geteuid() == 0 ? EROFS : EACCES));
}

// What one case holds while it runs: the layout, the fault and its input.
struct Scene {
    // Declared first and so destroyed last: the faults below are undone while the folders they act
    // on are still there.
    TempLayout layout;
    std::unique_ptr<ReadOnlyFolder> read_only;
    std::unique_ptr<SmallDisk> disk;
    // Destroying the holder kills its process, which frees the lock even if a check failed before
    // the row did so.
    std::unique_ptr<LockHolder> lock;
    QString input;  // the file the failing operation is given
    std::unique_ptr<WriteLimit> limit;
};

struct FaultCase {
    const char* name;
    // Sets the fault up; gives the reason when this machine cannot make it.
    std::function<std::string(Scene&)> make;
    std::function<void(Scene&)> run;         // the operation that meets the fault
    // Called after the operation, with the Scene, because most texts name a path that the set-up
    // chose.
    std::function<QString(Scene&)> message;  // what the user reads after "Error: "
    std::function<void(Scene&)> left;        // what is on disk after the failure
    std::function<void(Scene&)> mend;        // the cause goes away
    std::function<void(Scene&)> recover;     // a retry or a rebuild, and its result
};

// Runs the same input again, so the failure must have left it in place or the mend step must have
// put it back. The name is that of the message file in its month folder.
void converted_and_filed(Scene& s, const QString& name) {
    const IntakeResult r = process_eml(s.input);
    EXPECT_TRUE(QFileInfo::exists(r.md_path));
    EXPECT_TRUE(QFileInfo::exists(s.layout.path("inbox/archive/2024/03/" + name)));
    EXPECT_FALSE(QFileInfo::exists(s.input));
}

// An empty outbox rules out a partly written document or attachment folder, and the message must
// still be where the retry will look for it.
void nothing_in_outbox_message_in_inbox(Scene& s) {
    EXPECT_EQ(everything_in(OUTBOX), QStringList());
    EXPECT_TRUE(QFileInfo(s.input).isFile());
}

// The word root in this text is what the later searches look for, to show that the target of a
// link never reached the index.
QString secret(Scene& s) { return s.layout.write("private/secret.md", "# root:x:0:0\n"); }

// symlink does not create parent folders, so they are made first. ASSERT_EQ needs a function that
// returns void, and on failure it leaves this function but not its caller.
void make_link(const QString& target, const QString& link) {
    QDir().mkpath(QFileInfo(link).absolutePath());
    ASSERT_EQ(::symlink(QFile::encodeName(target).constData(), QFile::encodeName(link).constData()), 0);
}

// The functions in a row are matched to the members of FaultCase by position, from make to
// recover.
const FaultCase kCases[] = {
    {"ReadOnlyOutbox",
     [](Scene& s) {
         s.input = s.layout.write("inbox/m.eml", kMessage);
         // The folder must exist before it can be made read-only.
         ensure_dir(OUTBOX);
         s.read_only = std::make_unique<ReadOnlyFolder>(OUTBOX);
         return s.read_only->active() ? std::string() : s.read_only->why();
     },
     [](Scene& s) { process_eml(s.input); },
     [](Scene&) {
         return OUTBOX + "/TID_20240307_000042_EMAIL_plans.md: cannot write: " + read_only_reason();
     },
     nothing_in_outbox_message_in_inbox, [](Scene& s) { s.read_only.reset(); },
     [](Scene& s) { converted_and_filed(s, "m.eml"); }},
    {"ReadOnlyMonthFolder",
     [](Scene& s) {
         s.input = s.layout.write("inbox/m.eml", message_with_big_attachment(10));
         // Here the outbox stays writable and filing the message is what fails, so the check
         // afterwards shows that no document remains for a message that was not filed.
         ensure_dir(dated_archive_dir(fixed_time()));
         s.read_only = std::make_unique<ReadOnlyFolder>(dated_archive_dir(fixed_time()));
         return s.read_only->active() ? std::string() : s.read_only->why();
     },
     [](Scene& s) { process_eml(s.input); },
     [](Scene& s) {
         const QString dst = ARCHIVE + "/2024/03/m.eml";
         // A read-only mount is another file system: the move becomes a copy,
         // which is refused at its first write.
         return ::geteuid() == 0 ? dst + ": cannot write: " + read_only_reason()
                                 : s.input + ": cannot move to " + dst + ": " + read_only_reason();
     },
     nothing_in_outbox_message_in_inbox, [](Scene& s) { s.read_only.reset(); },
     [](Scene& s) { converted_and_filed(s, "m.eml"); }},
    {"FullFileSystem",
     [](Scene& s) {
         s.input = s.layout.write("inbox/m.eml", message_with_big_attachment(40000));  // 3 MB
         ensure_dir(OUTBOX);
         // The disk holds 1 << 20 = 1048576 bytes and the attachment is about three times that, so
         // the space runs out while big.bin is written.
         s.disk = std::make_unique<SmallDisk>(OUTBOX, 1 << 20);
         return s.disk->mounted() ? std::string() : s.disk->why();
     },
     [](Scene& s) { process_eml(s.input); },
     [](Scene&) {
         return OUTBOX + "/TID_20240307_000042_EMAIL_plans/big.bin: cannot write: No space left on device";
     },
     nothing_in_outbox_message_in_inbox, [](Scene& s) { s.disk.reset(); },
     [](Scene& s) {
         converted_and_filed(s, "m.eml");
         // 40000 lines of 80 bytes make 3200000, less 2: in MIME the line break before a boundary
         // belongs to the boundary, not to the attachment.
         EXPECT_EQ(s.layout.read("inbox/outbox/TID_20240307_000042_EMAIL_plans/big.bin").size(),
                   40000 * 80 - 2);
     }},
    {"DatabaseLockedBeyondTheWait",
     [](Scene& s) {
         // The tables have to exist before the lock is taken, since this process cannot write them
         // afterwards.
         _init_db();
         s.input = s.layout.write("inbox/for_archive/note.md", "# Note\n");
         // Held for 60 seconds, meant to outlast the wait for the lock; the row ends it early by
         // resetting the pointer.
         s.lock = std::make_unique<LockHolder>(DB_PATH, 60000);
         return s.lock->locked() ? std::string() : std::string("the lock could not be taken");
     },
     [](Scene& s) { archive_markdown(s.input); }, [](Scene&) { return DB_PATH + ": database is locked"; },
     [](Scene& s) {
         // Filed but not indexed, as a failure after the move leaves it.
         EXPECT_FALSE(QFileInfo::exists(s.input));
         EXPECT_TRUE(QFileInfo::exists(ARCHIVE + "/2024/03/note.md"));
         // Frees the lock before the index is read back, which leaves the mend step with nothing
         // to do.
         s.lock.reset();
         EXPECT_TRUE(all_rows().empty());
     },
     [](Scene&) {},
     [](Scene&) {
         // The input has already moved into the archive, so archiving it again is not possible and
         // the rebuild is the way back.
         EXPECT_EQ(reindex_archive(), 1);
         EXPECT_EQ(search_archive("note").size(), 1u);
     }},
    {"IndexCannotGrowDuringBackfill",
     [](Scene& s) {
         _init_db();
         s.input = s.layout.write("inbox/outbox/notes.md",
                                  "# Notes\n\n" + QByteArray("searchable words ").repeated(8000));  // 136 KB
         // The limit sits 16384 bytes above the larger of the database and its -wal file, so what
         // exists still fits but the text of 136009 bytes does not. A missing -wal file counts as
         // size 0.
         const qint64 largest = std::max(QFileInfo(DB_PATH).size(), QFileInfo(DB_PATH + "-wal").size());
         s.limit = std::make_unique<WriteLimit>(long(largest) + 16 * 1024);
         return std::string();
     },
     [](Scene&) { backfill_outbox(); },
     [](Scene&) {
         return DB_PATH +
                ": disk I/O error\nDocuments filed since the last commit are not indexed yet; "
                "\"papyra reindex\" indexes them.";
     },
     [](Scene& s) {
         // Filed, not indexed: the user is told how to index it.
         EXPECT_FALSE(QFileInfo::exists(s.input));
         EXPECT_TRUE(QFileInfo::exists(ARCHIVE + "/2024/03/notes.md"));
     },
     [](Scene& s) { s.limit.reset(); },
     [](Scene&) {
         // Checked before the rebuild: the failed backfill must not have left a row behind.
         EXPECT_TRUE(all_rows().empty());
         EXPECT_EQ(reindex_archive(), 1);
         EXPECT_EQ(search_archive("searchable").size(), 1u);
     }},
    {"ForArchiveFileVanishesBeforeItIsRead",
     [](Scene& s) {
         s.input = s.layout.write("inbox/for_archive/gone.md", "# Gone\n");
         QFile::remove(s.input);  // listed, then moved away by its owner
         return std::string();
     },
     [](Scene& s) { archive_markdown(s.input); },
     [](Scene& s) { return s.input + ": cannot read: No such file or directory"; },
     [](Scene&) { EXPECT_FALSE(QFileInfo::exists(ARCHIVE + "/2024/03")); },
     [](Scene& s) { s.layout.write("inbox/for_archive/gone.md", "# Gone\n"); },
     [](Scene& s) {
         archive_markdown(s.input);
         EXPECT_EQ(search_archive("gone").size(), 1u);
     }},
    {"LinkInTheInbox",
     [](Scene& s) {
         // The target is a message that would convert, so the refusal can come only from its being
         // reached through a link.
         const QString target = s.layout.write("private/secret.eml", kMessage);
         s.input = s.layout.path("inbox/secret.eml");
         make_link(target, s.input);
         return std::string();
     },
     [](Scene& s) { process_eml(s.input); },
     [](Scene& s) { return s.input + ": is a symbolic link, not a file"; },
     [](Scene& s) {
         EXPECT_TRUE(QFileInfo(s.input).isSymLink());
         EXPECT_EQ(everything_in(OUTBOX), QStringList());
         EXPECT_FALSE(QFileInfo::exists(ARCHIVE));
     },
     [](Scene& s) {
         // The link goes first, because opening it for writing would reach the file it points to.
         QFile::remove(s.input);
         s.layout.write(s.input, kMessage);
     },
     [](Scene& s) { converted_and_filed(s, "secret.eml"); }},
    {"LinkInForArchive",
     [](Scene& s) {
         s.input = s.layout.path("inbox/for_archive/passwd.md");
         make_link(secret(s), s.input);
         return std::string();
     },
     [](Scene& s) { archive_markdown(s.input); },
     [](Scene& s) { return s.input + ": is a symbolic link, not a file"; },
     [](Scene& s) {
         EXPECT_TRUE(QFileInfo(s.input).isSymLink());
         EXPECT_FALSE(QFileInfo::exists(ARCHIVE + "/2024"));
     },
     [](Scene& s) { QFile::remove(s.input); },
     [](Scene&) {
         // Zero documents: the refused link left nothing in the archive for a rebuild to find.
         EXPECT_EQ(reindex_archive(), 0);
         EXPECT_TRUE(search_archive("root").empty());
     }},
    {"LinkInTheOutboxMeetsBackfill",
     [](Scene& s) {
         s.input = s.layout.path("inbox/outbox/passwd.md");
         make_link(secret(s), s.input);
         return std::string();
     },
     [](Scene&) { backfill_outbox(); }, [](Scene& s) { return s.input + ": is a symbolic link, not a file"; },
     [](Scene& s) {
         EXPECT_TRUE(QFileInfo(s.input).isSymLink());
         EXPECT_FALSE(QFileInfo::exists(ARCHIVE + "/2024"));
     },
     [](Scene& s) { QFile::remove(s.input); }, [](Scene&) { EXPECT_EQ(backfill_outbox(), 0); }},
    {"LinkInTheArchiveMeetsReindex",
     [](Scene& s) {
         s.input = s.layout.path("inbox/archive/2024/03/passwd.md");
         make_link(secret(s), s.input);
         // An ordinary document beside the link: the rebuild stops with an error while the link is
         // there, and counts this one file once it is gone.
         s.layout.write("inbox/archive/2024/03/kept.md", "# Kept\n");
         return std::string();
     },
     [](Scene&) { reindex_archive(); }, [](Scene& s) { return s.input + ": is a symbolic link, not a file"; },
     [](Scene& s) { EXPECT_TRUE(QFileInfo(s.input).isSymLink()); }, [](Scene& s) { QFile::remove(s.input); },
     [](Scene&) {
         EXPECT_EQ(reindex_archive(), 1);
         EXPECT_TRUE(search_archive("root").empty());
     }},
};

class Faults : public ::testing::TestWithParam<FaultCase> {};

}  // namespace

TEST_P(Faults, UserIsToldNothingIsLostAndARetryRecovers) {
    const FaultCase& c = GetParam();
    // Local to the test, so its faults are undone on each way out, a skip included.
    Scene s;
    const std::string cannot = c.make(s);
    if (!cannot.empty()) GTEST_SKIP() << cannot;
    // Stays empty if the operation does not throw, and the comparison with the expected message
    // then fails.
    QString told;
    try {
        c.run(s);
    } catch (const Error& e) {
        told = QString::fromUtf8(e.what());
    }
    // The message is compared before the disk is looked at, because that step may already change
    // the scene, as the lock row does.
    EXPECT_EQ(told, c.message(s));
    c.left(s);
    c.mend(s);
    c.recover(s);
}

INSTANTIATE_TEST_SUITE_P(Table, Faults, ::testing::ValuesIn(kCases),
                         [](const ::testing::TestParamInfo<FaultCase>& info) {
                             // The name becomes part of the test's name, for which googletest
                             // takes only letters, digits and underscores, without duplicates.
                             return std::string(info.param.name);
                         });
