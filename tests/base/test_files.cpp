// The file layer on real files: names kept as bytes, links never followed,
// new files complete or absent, and failures that say their kind.
#include "base/error.h"
#include "base/fd.h"
#include "base/files.h"
#include "base/platform.h"
#include "support/faults.h"
#include "support/layout.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <gtest/gtest.h>

#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <sys/stat.h>
#include <thread>
#include <unistd.h>

using namespace papyra;
using papyra::testing::TempLayout;
using papyra::testing::WriteLimit;
using Kind = FileError::Kind;

namespace {

bool fd_open(int fd) { return ::fcntl(fd, F_GETFD) != -1; }

// Creates a file by its raw name bytes in dir, bypassing every helper.
void create_raw(const QString& dir, const QByteArray& name, const QByteArray& bytes) {
    const QByteArray path = QFile::encodeName(dir) + '/' + name;
    const int fd = ::open(path.constData(), O_WRONLY | O_CREAT | O_EXCL, 0644);
    ASSERT_GE(fd, 0) << path.constData();
    ASSERT_EQ(::write(fd, bytes.constData(), size_t(bytes.size())), bytes.size());
    ::close(fd);
}

void link_to(const QString& target, const QString& link) {
    ASSERT_EQ(::symlink(QFile::encodeName(target).constData(), QFile::encodeName(link).constData()), 0);
}

// The kind and the message of the failure f raises; Io with "" when none.
std::pair<Kind, QString> failure_of(const std::function<void()>& f) {
    try {
        f();
    } catch (const FileError& e) {
        return {e.kind(), QString::fromUtf8(e.what())};
    }
    ADD_FAILURE() << "no FileError raised";
    return {Kind::Io, QString()};
}

}  // namespace

TEST(Fd, ClosesOnEveryWayOut) {
    int raw = ::open("/dev/null", O_RDONLY);
    { const Fd fd(raw); }
    EXPECT_FALSE(fd_open(raw));

    raw = ::open("/dev/null", O_RDONLY);
    Fd a(raw);
    Fd b(std::move(a));
    EXPECT_FALSE(a.valid());  // NOLINT(bugprone-use-after-move): the moved-from state is what is tested
    EXPECT_EQ(b.get(), raw);
    Fd c;
    c = std::move(b);
    EXPECT_TRUE(fd_open(raw));
    EXPECT_TRUE(c.close());
    EXPECT_FALSE(fd_open(raw));

    raw = ::open("/dev/null", O_RDONLY);
    {
        Fd kept(raw);
        EXPECT_EQ(kept.release(), raw);
    }
    EXPECT_TRUE(fd_open(raw));
    ::close(raw);
}

TEST(FileNames, BytesSurviveTheRoundTrip) {
    struct Case {
        QByteArray bytes;
        bool valid_utf8;
    } cases[] = {
        {"plain.eml", true},
        {"caf\xc3\xa9 \xf0\x9f\x93\xa7.md", true},
        {"e\xff.eml", false},
        {"\xed\xb2\x80.md", false},      // an encoded surrogate is no UTF-8
        {"\xc0\xaf.md", false},          // overlong "/"
        {"\xf4\x90\x80\x80.md", false},  // beyond U+10FFFF
        {"cut\xe2\x82", false},          // sequence cut off at the end
        {"\xe2\x82"
         "a",
         false},  // and in the middle
        {"\x80\x81\xfe", false},
    };
    for (const Case& c : cases) {
        const QString name = name_from_bytes(c.bytes);
        EXPECT_EQ(file_name_bytes(name), c.bytes) << c.bytes.toHex().constData();
        const QString shown = readable(name);
        EXPECT_EQ(shown.toUtf8().size() > 0, true);
        if (c.valid_utf8) {
            EXPECT_EQ(name, QString::fromUtf8(c.bytes));
            EXPECT_EQ(shown, name);
        } else {
            EXPECT_TRUE(shown.contains(QChar(QChar::ReplacementCharacter))) << c.bytes.toHex().constData();
            EXPECT_EQ(readable(shown), shown);  // nothing escaped is left to show
        }
    }
}

TEST(FileNames, NameThatIsNotUtf8IsListedReadAndMoved) {
    TempLayout t;
    const QString dir = t.path("in");
    QDir().mkpath(dir);
    create_raw(dir, "e\xff.eml", "body");
    const std::vector<DirEntry> entries = list_dir(dir);
    ASSERT_EQ(entries.size(), 1u);
    EXPECT_EQ(entries[0].type, DirEntry::Type::File);
    const QString path = QDir(dir).filePath(entries[0].name);
    EXPECT_EQ(read_bytes(path), "body");
    ensure_dir(t.path("out"));
    const QString moved = move_into_keeping_older(path, t.path("out"));
    EXPECT_EQ(list_dir(dir).size(), 0u);
    EXPECT_EQ(file_name_bytes(moved), QFile::encodeName(t.path("out")) + "/e\xff.eml");
}

TEST(FileErrors, EachFailureSaysItsKind) {
    TempLayout t;
    const QString file = t.write("f.txt", "x");
    const QString link = t.path("link.txt");
    link_to(file, link);
    QDir().mkpath(t.path("folder"));
    struct Case {
        const char* what;
        std::function<void()> run;
        Kind kind;
        QString message;
    } cases[] = {
        {"read missing", [&] { read_bytes(t.path("none")); }, Kind::Missing,
         t.path("none") + ": cannot read: No such file or directory"},
        {"read link", [&] { read_bytes(link); }, Kind::SymbolicLink,
         link + ": is a symbolic link, not a file"},
        {"read folder", [&] { read_bytes(t.path("folder")); }, Kind::NotRegular,
         t.path("folder") + ": is a folder, not a file"},
        {"write taken", [&] { write_bytes(file, "y"); }, Kind::Taken, file + ": already exists"},
        {"write into missing folder", [&] { write_bytes(t.path("none/x"), "y"); }, Kind::Io,
         t.path("none/x") + ": cannot write: No such file or directory"},
        {"copy from link", [&] { copy_with_metadata(link, t.path("copy")); }, Kind::SymbolicLink,
         link + ": is a symbolic link, not a file"},
        {"copy onto taken", [&] { copy_with_metadata(file, link); }, Kind::Taken, link + ": already exists"},
        {"move missing", [&] { move_into_keeping_older(t.path("none"), t.path("dst")); }, Kind::Missing,
         t.path("none") + ": no such file"},
        {"move link", [&] { move_into_keeping_older(link, t.path("dst")); }, Kind::SymbolicLink,
         link + ": is a symbolic link, not a file"},
        {"move folder", [&] { move_into_keeping_older(t.path("folder"), t.path("dst")); }, Kind::NotRegular,
         t.path("folder") + ": not a regular file"},
        {"move onto taken", [&] { move_file(file, link); }, Kind::Taken, link + ": already exists"},
        {"list missing", [&] { list_dir(t.path("none")); }, Kind::Missing,
         t.path("none") + ": cannot list folder: No such file or directory"},
        {"folder over a file", [&] { ensure_dir(file + "/sub"); }, Kind::Io,
         file + "/sub: cannot create folder: Not a directory"},
    };
    for (const Case& c : cases) {
        const auto [kind, message] = failure_of(c.run);
        EXPECT_EQ(kind, c.kind) << c.what;
        EXPECT_EQ(message, c.message) << c.what;
    }
    // Nothing was followed, replaced or left half-made.
    EXPECT_EQ(t.read(file), "x");
    EXPECT_TRUE(QFileInfo(link).isSymLink());
    EXPECT_EQ(t.files_under(""), (QStringList{"f.txt", "link.txt"}));
}

TEST(FileErrors, FailedWriteLeavesNothingUnderAnyName) {
    TempLayout t;
    QDir().mkpath(t.path("out"));
    const QString src = t.write("big.bin", QByteArray(300000, 'b'));
    struct Case {
        const char* what;
        std::function<void()> run;
    } cases[] = {
        {"write", [&] { write_bytes(t.path("out/a.bin"), QByteArray(300000, 'a')); }},
        {"copy", [&] { copy_with_metadata(src, t.path("out/b.bin")); }},
    };
    for (const Case& c : cases) {
        QString message;
        {
            const WriteLimit limit(100000);
            message = failure_of(c.run).second;
        }
        EXPECT_TRUE(message.endsWith(": cannot write: File too large"))
            << c.what << ": " << message.toStdString();
        EXPECT_TRUE(
            QDir(t.path("out")).entryList(QDir::AllEntries | QDir::Hidden | QDir::NoDotAndDotDot).isEmpty())
            << c.what;
    }
}

// A copy that cannot be given the original's permission bits or times is
// not made: the failure names the call's reason, nothing is left in the
// folder, and the source is untouched (a move keeps the original).
namespace failing {
const char* call = nullptr;
int metadata(const char* name, const QByteArray&) { return std::strcmp(name, call) == 0 ? EPERM : 0; }
}  // namespace failing

TEST(FileErrors, CopyThatCannotKeepPermissionsOrTimesIsNotMade) {
    TempLayout t;
    QDir().mkpath(t.path("out"));
    const QString src = t.write("src.txt", "kept");
    const std::pair<const char*, const char*> cases[] = {{"fchmod", "permissions"}, {"futimens", "times"}};
    for (const auto& [call, what] : cases) {
        SCOPED_TRACE(call);
        failing::call = call;
        set_system_fault(failing::metadata);
        const auto [kind, message] = failure_of([&] { copy_with_metadata(src, t.path("out/dst.txt")); });
        set_system_fault(nullptr);
        EXPECT_EQ(kind, Kind::Io);
        EXPECT_EQ(message, t.path("out/dst.txt") + ": cannot keep the " + what + " of " + src + ": " +
                               QString::fromLocal8Bit(std::strerror(EPERM)));
        EXPECT_TRUE(
            QDir(t.path("out")).entryList(QDir::AllEntries | QDir::Hidden | QDir::NoDotAndDotDot).isEmpty());
        EXPECT_EQ(t.read(src), "kept");
    }
    // Without a fault the copy carries both.
    QFile::setPermissions(src, QFileDevice::ReadOwner | QFileDevice::WriteOwner | QFileDevice::ExeOwner);
    struct timespec old_times[2] = {{1000000000, 0}, {1000000000, 0}};
    ASSERT_EQ(::utimensat(AT_FDCWD, QFile::encodeName(src).constData(), old_times, 0), 0);
    copy_with_metadata(src, t.path("out/dst.txt"));
    struct stat st;
    ASSERT_EQ(::stat(QFile::encodeName(t.path("out/dst.txt")).constData(), &st), 0);
    EXPECT_EQ(st.st_mode & 07777, 0700u);
    EXPECT_EQ(st.st_mtim.tv_sec, 1000000000);
}

TEST(FileNames, TakenNamesIncludeBrokenLinksAndDots) {
    TempLayout t;
    link_to(t.path("nowhere"), t.path("broken"));
    t.write("file", "x");
    for (const char* name : {".", "..", "broken", "file"}) EXPECT_TRUE(name_taken(t.root(), name)) << name;
    EXPECT_FALSE(name_taken(t.root(), "free"));
    EXPECT_EQ(free_name(t.root(), "broken"), "broken (2)");
}

TEST(Platform, RenameNeverReplaces) {
    TempLayout t;
    const QByteArray a = QFile::encodeName(t.write("a", "A"));
    const QByteArray b = QFile::encodeName(t.write("b", "B"));
    EXPECT_EQ(platform::rename_no_replace(a, b), EEXIST);
    EXPECT_EQ(t.read("a"), "A");
    EXPECT_EQ(t.read("b"), "B");
    EXPECT_EQ(platform::rename_no_replace(a, QFile::encodeName(t.path("c"))), 0);
    EXPECT_EQ(t.read("c"), "A");
}

TEST(Platform, ProgramPathAndModules) {
    const QString exe = platform::executable_path();
    EXPECT_TRUE(QFileInfo(exe).isFile()) << exe.toStdString();
    EXPECT_TRUE(exe.endsWith("/test_base"));
    QString why;
    EXPECT_EQ(platform::load_module("/nonexistent/module.so", &why), nullptr);
    EXPECT_TRUE(why.contains("module.so")) << why.toStdString();
    void* self = platform::load_module("libc.so.6", &why);
    ASSERT_NE(self, nullptr);
    EXPECT_EQ(platform::module_symbol(self, "no_such_symbol_here", &why), nullptr);
    EXPECT_TRUE(why.contains("no_such_symbol_here")) << why.toStdString();
}

// Opening to read: a named pipe never blocks the open, a link is followed only
// when asked, and a limit stops the read of a file that is too large.
TEST(OpenForReading, NeverBlocksAndFollowsOnlyWhenAsked) {
    TempLayout t;
    const QString file = t.write("f.txt", "0123456789");
    const QString link = t.path("link.txt");
    link_to(file, link);
    const QString fifo = t.path("pipe");
    ASSERT_EQ(::mkfifo(QFile::encodeName(fifo).constData(), 0600), 0);
    const OpenRead strict{}, follow{true, true}, anything{true, false};
    struct Case {
        const char* what;
        QString path;
        OpenRead how;
        qint64 limit;
        QByteArray bytes;  // when read
        Kind kind;         // otherwise
        QString message;
    };
    const Case cases[] = {
        {"file", file, strict, -1, "0123456789", Kind::Io, ""},
        {"file at its limit", file, strict, 10, "0123456789", Kind::Io, ""},
        {"file past its limit", file, strict, 9, "", Kind::TooLarge,
         file + ": larger than 9 bytes, more than is read"},
        {"link refused", link, strict, -1, "", Kind::SymbolicLink, link + ": is a symbolic link, not a file"},
        {"link followed", link, follow, -1, "0123456789", Kind::Io, ""},
        {"pipe refused", fifo, follow, -1, "", Kind::NotRegular,
         fifo + ": is a named pipe, not a regular file"},
        {"pipe without a writer", fifo, anything, -1, "", Kind::Io, ""},
        {"folder", t.root(), anything, -1, "", Kind::NotRegular, t.root() + ": is a folder, not a file"},
        {"NUL in the name", file + QChar(0) + "x", anything, -1, "", Kind::Missing,
         file + "\\0x: a file name cannot hold a NUL character"},
    };
    for (const Case& c : cases) {
        if (!c.message.isEmpty()) {
            const auto [kind, message] = failure_of([&] {
                struct stat st;
                const Fd fd = open_for_reading(c.path, c.how, &st);
                read_to_end(fd.get(), c.path, st.st_size, c.limit);
            });
            EXPECT_EQ(kind, c.kind) << c.what;
            EXPECT_EQ(message, c.message) << c.what;
            continue;
        }
        struct stat st;
        const Fd fd = open_for_reading(c.path, c.how, &st);
        EXPECT_EQ(read_to_end(fd.get(), c.path, st.st_size, c.limit), c.bytes) << c.what;
    }
}

// What /dev/stdin names when the input is a pipe: read to its end, in more
// than one read.
TEST(OpenForReading, ANamedPipeWithAWriterIsReadToItsEnd) {
    int ends[2];
    ASSERT_EQ(::pipe(ends), 0);
    const Fd reader(ends[0]);
    const QByteArray bytes(200000, 'm');  // more than a pipe holds at once
    std::thread feed([&] {
        Fd writer(ends[1]);
        for (qsizetype off = 0; off < bytes.size();) {
            const ssize_t n = ::write(writer.get(), bytes.constData() + off, size_t(bytes.size() - off));
            if (n <= 0) break;
            off += n;
        }
    });
    const QByteArray got = read_named_file("/proc/self/fd/" + QString::number(reader.get()));
    feed.join();
    EXPECT_EQ(got.size(), bytes.size());
    EXPECT_EQ(got, bytes);
}
