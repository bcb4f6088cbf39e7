/*
 * Opens, reads, writes, copies, moves and lists files through POSIX calls, turning paths held as
 * text into the exact bytes of the name first. Reading goes through open_for_reading, which checks
 * the opened descriptor, and then read_to_end. New content goes through NewFile, which fills a
 * temporary file and renames it at commit. Moves try a rename and fall back on copy and delete
 * when the kernel answers EXDEV. Failed system calls mostly end in fail(), which takes the errno
 * as an argument because later calls may overwrite the global one.
 */
#include "base/files.h"

#include "base/fd.h"
#include "base/platform.h"

#include <QDir>
#include <QFileInfo>

#include <atomic>

#include <cerrno>
#include <cstring>
#include <dirent.h>
#include <fcntl.h>
#include <memory>
#include <sys/stat.h>
#include <unistd.h>

namespace papyra {
namespace {

using Kind = FileError::Kind;

QString reason(int err) { return QString::fromLocal8Bit(std::strerror(err)); }

[[noreturn]] void fail(Kind kind, const QString& path, const QString& what, int err) {
    // The three texts are filled in by one arg() call, so a "%2" inside a file name is not taken
    // for a placeholder.
    throw FileError(kind, QStringLiteral("%1: %2: %3").arg(readable(path), what, reason(err)));
}

[[noreturn]] void fail_link(const QString& path) {
    throw FileError(Kind::SymbolicLink,
                    QStringLiteral("%1: is a symbolic link, not a file").arg(readable(path)));
}

Kind kind_of(int err) { return err == ENOENT ? Kind::Missing : Kind::Io; }

// Shared by the whole process; null means that the real calls run undisturbed.
SystemFault injected_fault = nullptr;

int fault_for(const char* call, const QByteArray& path) {
    return injected_fault ? injected_fault(call, path) : 0;
}

int rename_no_replace(const QByteArray& from, const QByteArray& to) {
    // With a fault set the rename is not attempted. A fault of EXDEV thus sends move_file and
    // move_folder down their copying branch on a single file system.
    if (const int err = fault_for("rename", from)) return err;
    return platform::rename_no_replace(from, to);
}

// Runs a metadata call on fd; gives 0 or its errno.
template <typename Call>
int metadata_call(const char* name, const QByteArray& path, Call call) {
    if (const int err = fault_for(name, path)) return err;
    return call() == 0 ? 0 : errno;
}

bool exists_at(const QByteArray& path) {
    struct stat st;
    // lstat looks at the link itself, so a broken one exists too. A failure of any kind, not just
    // ENOENT, counts as absent.
    return ::lstat(path.constData(), &st) == 0;
}

// The folder part of a path in bytes, "." for a bare name.
QByteArray folder_of(const QByteArray& path) {
    const qsizetype slash = path.lastIndexOf('/');
    if (slash < 0) return QByteArrayLiteral(".");
    // The root keeps its slash, where left(0) would give an empty path: "/b" gives "/", "a/b"
    // gives "a".
    return slash == 0 ? QByteArrayLiteral("/") : path.left(slash);
}

// What a file that is no regular one is, for an error.
QString kind_name(mode_t mode) {
    if (S_ISDIR(mode)) return QStringLiteral("a folder");
    if (S_ISFIFO(mode)) return QStringLiteral("a named pipe");
    if (S_ISSOCK(mode)) return QStringLiteral("a socket");
    if (S_ISCHR(mode) || S_ISBLK(mode)) return QStringLiteral("a device");
    // open_for_reading tests for the leading "not " to word its message, so keep the two in step.
    return QStringLiteral("not a regular file");
}

Fd open_regular(const QString& path, struct stat* st) { return open_for_reading(path, OpenRead{}, st); }

// A new file written under a temporary name beside its final one, which it
// takes only once complete: a full disk, a failure or a killed process never
// leaves a cut-off file under the real name. The temporary name starts with a
// dot and ends in ".part", so no watcher or sweep takes it for a message or a
// document; it is removed on every path that does not commit.
class NewFile {
public:
    explicit NewFile(const QString& path) : path_(path), target_(file_name_bytes(path)) {
        // Shared by the engine's workers, which write at the same time.
        static std::atomic<unsigned> serial{0};
        // The temporary file lies in the target's own folder, so the final rename stays within one
        // file system. The process id keeps processes apart, the serial number the threads of one
        // process.
        const QByteArray prefix = folder_of(target_) + "/.papyra-" + QByteArray::number(::getpid()) + '-';
        for (;;) {
            temp_ = prefix + QByteArray::number(serial++) + ".part";
            // O_EXCL refuses a name that exists, such as one left by a killed process whose id has
            // come round again; the loop then tries the next number. The umask still narrows 0666.
            fd_ = Fd(::open(temp_.constData(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0666));
            if (fd_.valid()) return;
            if (errno != EEXIST) {
                const int err = errno;
                temp_.clear();
                fail(Kind::Io, path_, QStringLiteral("cannot write"), err);
            }
        }
    }
    ~NewFile() {
        // An empty temp_ means that commit() has renamed the file, so there is nothing left to
        // remove.
        if (temp_.isEmpty()) return;
        fd_.reset();
        ::unlink(temp_.constData());
    }
    // Two copies would both close the descriptor and unlink the same temporary name.
    NewFile(const NewFile&) = delete;
    NewFile& operator=(const NewFile&) = delete;

    int fd() const { return fd_.get(); }

    void write(const char* data, qsizetype size) {
        for (qsizetype off = 0; off < size;) {
            const ssize_t w = ::write(fd_.get(), data + off, size_t(size - off));
            if (w < 0) {
                if (errno == EINTR) continue;
                fail(Kind::Io, path_, QStringLiteral("cannot write"), errno);
            }
            // A write may take less than it was given: if 40000 of 65536 bytes go out, the next
            // call starts at 40000 and asks for 25536.
            off += w;
        }
    }

    void commit(bool replace) {
        // The close comes before the rename because it can be the first to report a failed write.
        // On failure the real name is still untouched and the destructor removes the temporary
        // file.
        if (!fd_.close()) fail(Kind::Io, path_, QStringLiteral("cannot write"), errno);
        // A plain rename puts the new file over an old one in one step; the other call gives
        // EEXIST when the name is occupied. Both branches yield 0 or an errno.
        const int rc = replace ? (::rename(temp_.constData(), target_.constData()) == 0 ? 0 : errno)
                               : platform::rename_no_replace(temp_, target_);
        if (rc == EEXIST)
            throw FileError(Kind::Taken, QStringLiteral("%1: already exists").arg(readable(path_)));
        if (rc != 0) fail(Kind::Io, path_, QStringLiteral("cannot write"), rc);
        // Cleared last, so that each throw above still leaves the name for the destructor to
        // unlink.
        temp_.clear();
    }

private:
    // path_ is the text for error messages, target_ the same path as bytes for the system calls.
    QString path_;
    QByteArray target_;
    QByteArray temp_;
    Fd fd_;
};

// The UTF-8 sequence at s[i..n) when it is a valid one: its code point and
// length; length 0 otherwise.
std::pair<char32_t, int> decode_one(const unsigned char* s, qsizetype i, qsizetype n) {
    // A continuation byte, or one no sequence can start with, matches none of the lead patterns
    // below and gives length 0. The caller has already dealt with ASCII.
    const unsigned char b = s[i];
    int len;
    char32_t cp, min;
    if ((b & 0xE0) == 0xC0) {
        len = 2;
        cp = b & 0x1F;
        // The smallest code point that needs this length. A smaller result is an overlong form: C0
        // AF would give 0x2F, below 0x80.
        min = 0x80;
    } else if ((b & 0xF0) == 0xE0) {
        len = 3;
        cp = b & 0x0F;
        min = 0x800;
    } else if ((b & 0xF8) == 0xF0) {
        len = 4;
        cp = b & 0x07;
        min = 0x10000;
    } else return {0, 0};
    // Checked before the loop, so a sequence cut off at the end of the name is not read past it.
    if (i + len > n) return {0, 0};
    for (int k = 1; k < len; ++k) {
        if ((s[i + k] & 0xC0) != 0x80) return {0, 0};
        // For C3 A9 the lead gives 3 and the next byte 0x29, so cp is 3 * 64 + 0x29 = 0xE9.
        cp = (cp << 6) | (s[i + k] & 0x3F);
    }
    // Refusing surrogates keeps the escaping unambiguous. ED B3 A9 would decode to U+DCE9, the
    // very unit that stands for a stray byte E9; refused, its three bytes are escaped one by one.
    if (cp < min || cp > 0x10FFFF || (cp >= 0xD800 && cp <= 0xDFFF)) return {0, 0};
    return {cp, len};
}

bool is_escaped_byte(const QString& s, qsizetype i) {
    const char16_t u = s.at(i).unicode();
    // The look at the unit before tells an escape from the second half of a real pair: U+1F480 is
    // D83D DC80, and its DC80 is no escaped byte. The range starts at 80 because bytes below that
    // decode as ASCII.
    return u >= 0xDC80 && u <= 0xDCFF && (i == 0 || !s.at(i - 1).isHighSurrogate());
}

}  // namespace

// O_NONBLOCK keeps a named pipe (one put where a file was expected, or
// swapped in for one) from blocking the caller until a writer turns up.
Fd open_for_reading(const QString& path, OpenRead how, struct stat* st) {
    const QByteArray p = file_name_bytes(path);
    // The system call would stop at the NUL and open a different, shorter name.
    if (p.contains('\0'))
        throw FileError(Kind::Missing, QStringLiteral("%1: a file name cannot hold a NUL character")
                                           .arg(readable(path).replace(QChar(0), QLatin1String("\\0"))));
    // O_NOFOLLOW concerns the last part of the path; links among the folders before it are still
    // followed.
    Fd fd(::open(p.constData(), O_RDONLY | O_CLOEXEC | O_NONBLOCK | (how.follow_link ? 0 : O_NOFOLLOW)));
    if (!fd.valid()) {
        const int err = errno;
        struct stat link;
        // ELOOP also comes from too many links in the folder part, so lstat confirms that the name
        // itself is one. err was saved above because lstat may change errno.
        if (!how.follow_link && err == ELOOP && ::lstat(p.constData(), &link) == 0 && S_ISLNK(link.st_mode))
            fail_link(path);
        fail(kind_of(err), path, QStringLiteral("cannot read"), err);
    }
    // Asks the open descriptor rather than the name, so the checks below concern the very file
    // that will be read, even if the name is swapped meanwhile.
    if (::fstat(fd.get(), st) != 0) fail(Kind::Io, path, QStringLiteral("cannot read"), errno);
    // Opening a folder for reading succeeds, so it has to be refused here, whatever regular_only
    // says.
    if (S_ISDIR(st->st_mode))
        throw FileError(Kind::NotRegular, QStringLiteral("%1: is a folder, not a file").arg(readable(path)));
    if (how.regular_only && !S_ISREG(st->st_mode)) {
        const QString what = kind_name(st->st_mode);
        throw FileError(Kind::NotRegular,
                        what.startsWith(QLatin1String("not "))
                            ? QStringLiteral("%1: not a regular file").arg(readable(path))
                            : QStringLiteral("%1: is %2, not a regular file").arg(readable(path), what));
    }
    ::fcntl(fd.get(), F_SETFL, ::fcntl(fd.get(), F_GETFL) & ~O_NONBLOCK);
    return fd;
}

QByteArray read_to_end(int fd, const QString& path, qint64 size_hint, qint64 limit) {
    const auto too_large = [&] {
        throw FileError(
            Kind::TooLarge,
            QStringLiteral("%1: larger than %2 bytes, more than is read").arg(readable(path)).arg(limit));
    };
    // Refuses by the known size before any memory is taken; a negative limit means none. A file
    // that turns out larger than its hint is caught after each read below.
    if (limit >= 0 && size_hint > limit) too_large();
    QByteArray bytes;
    // One byte more than the size, so the read that finds the end needs no growth.
    bytes.resize(qsizetype(qMax<qint64>(size_hint, 0)) + 1);
    qsizetype have = 0;
    for (;;) {
        // Keeps room free, so a read of 0 below means the end and not a full buffer. With a hint
        // of 0 the buffer goes from 1 byte to 65537; a full one of 200000 grows by 100000.
        if (have == bytes.size()) bytes.resize(have + qMax<qsizetype>(65536, have / 2));  // grew, or a pipe
        const ssize_t n = ::read(fd, bytes.data() + have, size_t(bytes.size() - have));
        if (n == 0) break;
        if (n < 0) {
            if (errno == EINTR) continue;
            fail(Kind::Io, path, QStringLiteral("cannot read"), errno);
        }
        have += n;
        if (limit >= 0 && have > limit) too_large();
    }
    bytes.truncate(have);
    return bytes;
}

QByteArray read_named_file(const QString& path) {
    struct stat st;
    const Fd fd = open_for_reading(path, OpenRead{true, false}, &st);
    // The size of a pipe or device says nothing about how much it will give, so the buffer starts
    // small and grows.
    return read_to_end(fd.get(), path, S_ISREG(st.st_mode) ? qint64(st.st_size) : 0);
}

QByteArray file_name_bytes(const QString& path) {
    qsizetype i = 0;
    while (i < path.size() && !is_escaped_byte(path, i)) ++i;
    // The usual case: without escaped bytes the whole text converts at once.
    if (i == path.size()) return path.toUtf8();
    QByteArray out = path.left(i).toUtf8();
    while (i < path.size()) {
        qsizetype j = i;
        while (j < path.size() && !is_escaped_byte(path, j)) ++j;
        out += path.mid(i, j - i).toUtf8();
        // Undoes name_from_bytes: U+DCE9 becomes the byte E9 again, where toUtf8() would put a
        // replacement for the lone surrogate. The text "a", U+DCE9, "b" gives 61 E9 62.
        for (; j < path.size() && is_escaped_byte(path, j); ++j) out += char(path.at(j).unicode() - 0xDC00);
        i = j;
    }
    return out;
}

QString name_from_bytes(const QByteArray& bytes) {
    const auto* s = reinterpret_cast<const unsigned char*>(bytes.constData());
    const qsizetype n = bytes.size();
    QString out;
    out.reserve(n);
    for (qsizetype i = 0; i < n;) {
        if (s[i] < 0x80) {
            out += QChar(char16_t(s[i++]));
            continue;
        }
        const auto [cp, len] = decode_one(s, i, n);
        if (len == 0) {
            // Just one byte is escaped and decoding resumes at the next. In 61 E9 62 the E9 looks
            // like the start of three bytes, but 62 does not continue it, so the result is "a",
            // U+DCE9, "b".
            out += QChar(char16_t(0xDC00 + s[i++]));
            continue;
        }
        const char32_t one[1] = {cp};
        out += QString::fromUcs4(one, 1);
        i += len;
    }
    return out;
}

QString readable(const QString& path) {
    // The result is for showing, not for opening: names that differ in their undecodable bytes can
    // come out the same.
    QString out = path;
    for (qsizetype i = 0; i < out.size(); ++i)
        if (is_escaped_byte(path, i)) out[i] = QChar(QChar::ReplacementCharacter);
    return out;
}

bool name_taken(const QString& dir, const QString& name) {
    return name == QLatin1String(".") || name == QLatin1String("..") ||
           exists_at(file_name_bytes(QDir(dir).filePath(name)));
}

void ensure_dir(const QString& dir) {
    if (QFileInfo(dir).isDir()) return;
    const QByteArray path = file_name_bytes(QDir::cleanPath(QDir(dir).absolutePath()));
    // Each missing folder from the top down; the first refusal is the reason.
    for (qsizetype slash = path.indexOf('/', 1);; slash = path.indexOf('/', slash + 1)) {
        // For "/a/b" the first pass makes "/a" and the last, with no slash left, "/a/b" itself.
        // The search starts at 1 to skip the root.
        const QByteArray part = slash < 0 ? path : path.left(slash);
        // EEXIST covers folders already there and those another process makes at the same time. It
        // also comes for a file of that name, hence the stat after the loop.
        if (::mkdir(part.constData(), 0777) != 0 && errno != EEXIST)
            fail(Kind::Io, dir, QStringLiteral("cannot create folder"), errno);
        if (slash < 0) break;
    }
    struct stat st;
    if (::stat(path.constData(), &st) != 0 || !S_ISDIR(st.st_mode))
        fail(Kind::NotRegular, dir, QStringLiteral("cannot create folder"), ENOTDIR);
}

QString free_name(const QString& dir, const QString& name) {
    // The answer holds for this moment only, since nothing reserves the name. Callers rely on the
    // no-replace rename to notice when it has been taken since.
    if (!name_taken(dir, name)) return name;
    // The extension is what follows the last dot that is not the first character.
    const int dot = name.lastIndexOf(u'.');
    // A leading dot starts no extension: ".profile" becomes ".profile (2)", while "a.tar.gz"
    // becomes "a.tar (2).gz".
    const bool has_ext = dot > 0;
    const QString stem = has_ext ? name.left(dot) : name;
    const QString ext = has_ext ? name.mid(dot) : QString();
    for (int n = 2;; ++n) {
        QString candidate = QStringLiteral("%1 (%2)%3").arg(stem).arg(n).arg(ext);
        if (!name_taken(dir, candidate)) return candidate;
    }
}

void copy_with_metadata(const QString& src, const QString& dst) {
    struct stat st;
    const Fd in = open_regular(src, &st);
    // Until commit() the copy has its temporary name, so a throw below leaves nothing at dst.
    NewFile out(dst);
    char buf[1 << 16];
    for (;;) {
        const ssize_t n = ::read(in.get(), buf, sizeof buf);
        if (n == 0) break;
        if (n < 0) {
            const int err = errno;
            if (err == EINTR) continue;
            fail(Kind::Io, src, QStringLiteral("cannot copy to %1").arg(readable(dst)), err);
        }
        out.write(buf, n);
    }
    // A copy that lost the bits or the times is not the file that was
    // moved; the caller keeps the original instead.
    const QByteArray dst_bytes = file_name_bytes(dst);
    // 07777 takes the set-id and sticky bits along with the permissions. It comes after the
    // writes, since writing to a file can clear its set-id bits.
    if (const int err = metadata_call("fchmod", dst_bytes,
                                      [&] { return ::fchmod(out.fd(), st.st_mode & 07777); }))
        fail(Kind::Io, dst, QStringLiteral("cannot keep the permissions of %1").arg(readable(src)), err);
    const platform::FileTimes times = platform::file_times(st);
    // Set once the data is written, because a write would move the modification time on to now.
    if (const int err = metadata_call("futimens", dst_bytes,
                                      [&] { return ::futimens(out.fd(), times.times); }))
        fail(Kind::Io, dst, QStringLiteral("cannot keep the times of %1").arg(readable(src)), err);
    out.commit(false);
}

void move_replacing(const QString& src, const QString& dst) {
    const QByteArray s = file_name_bytes(src);
    const QByteArray d = file_name_bytes(dst);
    if (::rename(s.constData(), d.constData()) == 0) return;
    const int err = errno;
    if (err != EXDEV)
        fail(exists_at(s) ? Kind::Io : Kind::Missing, src,
             QStringLiteral("cannot move to %1").arg(readable(dst)), err);
    ::unlink(d.constData());
    // Its own rename meets EXDEV again, and it goes on to copy src with its metadata and unlink
    // it.
    move_file(src, dst);
}

void move_file(const QString& src, const QString& dst) {
    const QByteArray s = file_name_bytes(src);
    const QByteArray d = file_name_bytes(dst);
    // The no-replace rename refuses a file that turned up at dst in the
    // meantime (another process archiving at the same moment).
    const int rc = rename_no_replace(s, d);
    if (rc == 0) return;
    if (rc == EEXIST) throw FileError(Kind::Taken, QStringLiteral("%1: already exists").arg(readable(dst)));
    if (rc != EXDEV)
        fail(exists_at(s) ? Kind::Io : Kind::Missing, src,
             QStringLiteral("cannot move to %1").arg(readable(dst)), rc);
    // The copy stands complete under dst before the source is removed. If the unlink then fails,
    // both files remain and the error says so.
    copy_with_metadata(src, dst);
    if (::unlink(s.constData()) != 0) {
        const int err = errno;
        fail(Kind::Io, src, QStringLiteral("copied to %1 but cannot remove the original").arg(readable(dst)),
             err);
    }
}

void move_folder(const QString& src, const QString& dst) {
    const QByteArray s = file_name_bytes(src);
    const QByteArray d = file_name_bytes(dst);
    const int rc = rename_no_replace(s, d);
    if (rc == 0) return;
    if (rc == EEXIST || rc == ENOTEMPTY)
        throw FileError(Kind::Taken, QStringLiteral("%1: already exists").arg(readable(dst)));
    if (rc != EXDEV)
        fail(exists_at(s) ? Kind::Io : Kind::Missing, src,
             QStringLiteral("cannot move to %1").arg(readable(dst)), rc);
    // mkdir is itself the test for a free name. 0700 lets the entries be moved in even if src is
    // read-only, and keeps other users out until the final bits are set.
    if (::mkdir(d.constData(), 0700) != 0) {
        const int err = errno;
        if (err == EEXIST)
            throw FileError(Kind::Taken, QStringLiteral("%1: already exists").arg(readable(dst)));
        fail(Kind::Io, dst, QStringLiteral("cannot create folder"), err);
    }
    // The listing is complete before the first entry moves, so emptying src does not disturb it.
    for (const DirEntry& e : list_dir(src)) {
        const QString from = QDir(src).filePath(e.name);
        const QString to = QDir(dst).filePath(e.name);
        if (e.type == DirEntry::Type::Folder) {
            // The subfolder meets EXDEV in its turn and is rebuilt the same way, down to the
            // deepest level.
            move_folder(from, to);
        } else if (e.type == DirEntry::Type::Link) {
            // A link is made again as a link, never read through.
            char buf[4096];
            // readlink adds no NUL and cuts a long target silently. A count that fills the buffer
            // is therefore refused, and 4095 bytes is the longest target accepted.
            const ssize_t n = ::readlink(file_name_bytes(from).constData(), buf, sizeof buf);
            if (n < 0 || n == ssize_t(sizeof buf) ||
                ::symlink(QByteArray(buf, qsizetype(n)).constData(), file_name_bytes(to).constData()) != 0 ||
                ::unlink(file_name_bytes(from).constData()) != 0)
                fail(Kind::Io, from, QStringLiteral("cannot move to %1").arg(readable(to)), errno);
        } else {
            move_file(from, to);
        }
    }
    struct stat st;
    if (::stat(s.constData(), &st) == 0) ::chmod(d.constData(), st.st_mode & 07777);
    // rmdir refuses a folder that is not empty, so something put into src since the listing is not
    // lost.
    if (::rmdir(s.constData()) != 0)
        fail(Kind::Io, src, QStringLiteral("moved to %1 but cannot remove the original").arg(readable(dst)),
             errno);
}

QString move_into_keeping_older(const QString& src, const QString& dir, QString* aside) {
    struct stat st;
    if (::lstat(file_name_bytes(src).constData(), &st) != 0) {
        if (errno == ENOENT)
            throw FileError(Kind::Missing, QStringLiteral("%1: no such file").arg(readable(src)));
        fail(Kind::Io, src, QStringLiteral("cannot move"), errno);
    }
    if (S_ISLNK(st.st_mode)) fail_link(src);
    if (!S_ISREG(st.st_mode))
        throw FileError(Kind::NotRegular, QStringLiteral("%1: not a regular file").arg(readable(src)));
    const QString name = QFileInfo(src).fileName();
    QString dst = QDir(dir).filePath(name);
    // The file is already where it should be. Without this check it would find its own name taken
    // and move itself aside. The paths are compared as text, without resolving links.
    if (QFileInfo(src).absoluteFilePath() == QFileInfo(dst).absoluteFilePath()) return dst;
    QString older;
    if (name_taken(dir, name)) {
        // With "a.pdf" in dir, the older file becomes "a (2).pdf" and the newcomer gets "a.pdf".
        older = QDir(dir).filePath(free_name(dir, name));
        move_file(dst, older);
        // Set before the second move, so the caller knows where the older file is even if that
        // move throws.
        if (aside) *aside = older;
    }
    try {
        move_file(src, dst);
    } catch (const FileError&) {
        // The newcomer stays where it was, so the older file goes back to
        // its own name, where its index row and its owner expect it.
        if (!older.isEmpty()) {
            try {
                move_file(older, dst);
                if (aside) aside->clear();
            } catch (const FileError&) {
                // It stays aside; `aside` still names it for the caller.
            }
        }
        // Rethrows the newcomer's own failure, also when putting the older file back has failed
        // too.
        throw;
    }
    return dst;
}

// The whole file in one open and read: QFile costs about twice as much per
// file, which shows when a rebuild or a corpus run reads thousands of them.
QByteArray read_bytes(const QString& path) {
    struct stat st;
    const Fd fd = open_regular(path, &st);
    // The size is just a hint: a file that grows meanwhile is still read to its end.
    return read_to_end(fd.get(), path, qint64(st.st_size));
}

void write_bytes(const QString& path, const QByteArray& bytes, bool overwrite) {
    NewFile f(path);
    f.write(bytes.constData(), bytes.size());
    // If this or the write throws, the destructor of f removes the temporary file.
    f.commit(overwrite);
}

void write_text(const QString& path, const QString& text, bool overwrite) {
#ifdef Q_OS_WIN
    QString t = text;
    // Expects bare line feeds: "a\nb" becomes four bytes, but an "\r\n" already there would come
    // out as "\r\r\n".
    t.replace(QLatin1String("\n"), QLatin1String("\r\n"));
    write_bytes(path, t.toUtf8(), overwrite);
#else
    write_bytes(path, text.toUtf8(), overwrite);
#endif
}

void remove_quietly(const QString& path) { ::unlink(file_name_bytes(path).constData()); }

void set_system_fault(SystemFault fault) { injected_fault = fault; }

std::vector<DirEntry> list_dir(const QString& dir) {
    const QByteArray d = file_name_bytes(dir);
    // Closes the folder on the throws below as well; the deleter is not run for a null handle.
    const std::unique_ptr<DIR, int (*)(DIR*)> handle(::opendir(d.constData()), ::closedir);
    if (!handle) fail(kind_of(errno), dir, QStringLiteral("cannot list folder"), errno);
    std::vector<DirEntry> entries;
    for (;;) {
        // readdir gives null both at the end and on an error, and leaves errno alone at the end,
        // so it must be 0 beforehand.
        errno = 0;
        const dirent* e = ::readdir(handle.get());
        if (!e) {
            if (errno != 0) fail(Kind::Io, dir, QStringLiteral("cannot list folder"), errno);
            break;
        }
        if (std::strcmp(e->d_name, ".") == 0 || std::strcmp(e->d_name, "..") == 0) continue;
        unsigned char type = e->d_type;
        // Some file systems do not fill in the type. The entry is then looked up relative to the
        // open folder, and left out if that fails, as when it was deleted meanwhile.
        if (type == DT_UNKNOWN) {
            struct stat st;
            if (::fstatat(::dirfd(handle.get()), e->d_name, &st, AT_SYMLINK_NOFOLLOW) != 0) continue;
            type = S_ISREG(st.st_mode)   ? DT_REG
                   : S_ISDIR(st.st_mode) ? DT_DIR
                   : S_ISLNK(st.st_mode) ? DT_LNK
                                         : DT_UNKNOWN;
        }
        // Pipes, sockets and devices end up as Other, whether the type came from readdir or from
        // the lookup.
        const DirEntry::Type t = type == DT_REG   ? DirEntry::Type::File
                                 : type == DT_DIR ? DirEntry::Type::Folder
                                 : type == DT_LNK ? DirEntry::Type::Link
                                                  : DirEntry::Type::Other;
        entries.push_back({name_from_bytes(QByteArray(e->d_name)), t});
    }
    return entries;
}

}  // namespace papyra
