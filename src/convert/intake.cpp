#include "convert/intake.h"

#include "convert/message.h"
#include "convert/naming.h"
#include "base/error.h"
#include "base/files.h"
#include "base/text_classes.h"
#include "settings/settings.h"

#include <QDateTime>
#include <QDir>
#include <QFileInfo>
#include <QHash>

#include <algorithm>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <sys/stat.h>
#include <vector>

namespace papyra {
namespace {

// Most file systems allow 255 bytes of UTF-8 per name. Names are kept to 240,
// so that a " (N)" for a taken name still fits; the extension is kept.
QString fit_name(const QString& name) {
    constexpr int kMaxBytes = 240;
    if (name.toUtf8().size() <= kMaxBytes) return name;
    const int dot = name.lastIndexOf(u'.');
    const QString ext = (dot > 0 && name.size() - dot <= 16) ? name.mid(dot) : QString();
    QString stem = name.left(name.size() - ext.size());
    while (!stem.isEmpty() && (stem + ext).toUtf8().size() > kMaxBytes) {
        stem.chop(1);
        if (!stem.isEmpty() && stem.back().isHighSurrogate()) stem.chop(1);
    }
    return stem + ext;
}

// The final path component of an attachment's name, made safe to create in
// the outbox: no directory part (Windows or POSIX), no control characters or
// invisible characters that could spoof the name, no trailing dots or
// blanks, and short enough for the file system. Empty when nothing is left.
// (Every name is saved: the caller falls back on a plain one.)
QString safe_attachment_name(const QString& name) {
    QString base = name;
    const int cut = std::max(base.lastIndexOf(u'/'), base.lastIndexOf(u'\\'));
    if (cut >= 0) base = base.mid(cut + 1);
    if (base.size() >= 2 && base.at(1) == u':' && base.at(0).isLetter()) base = base.mid(2);  // "C:x"
    QString clean;
    for (const QChar c : text::strip_invisible(base)) {
        const char16_t u = c.unicode();
        const bool control = u < 0x20 || u == 0x7F || (u >= 0x80 && u < 0xA0);
        if (!control) clean += c;
    }
    while (!clean.isEmpty() && (clean.endsWith(u'.') || clean.endsWith(u' '))) clean.chop(1);
    if (clean == QLatin1String(".") || clean == QLatin1String("..")) return {};
    return fit_name(clean);
}

// The name an attachment is saved under when its own cleans to nothing or to
// dots only: "attachment", with the extension its name showed, if any.
QString fallback_name(const QString& original) {
    QString last = original;
    while (!last.isEmpty() && (last.endsWith(u'/') || last.endsWith(u'\\'))) last.chop(1);
    last = safe_attachment_name(last.mid(std::max(last.lastIndexOf(u'/'), last.lastIndexOf(u'\\')) + 1));
    const int dot = last.lastIndexOf(u'.');
    return QStringLiteral("attachment") + (dot > 0 ? last.mid(dot) : QString());
}

bool only_dots(const QString& name) {
    return std::all_of(name.begin(), name.end(), [](QChar c) { return c == u'.'; });
}

// Chooses the outbox names of one message's attachments. A taken name gets
// the thread ID in front, then " (2)", " (3)", ...; the next number for each
// name is remembered, so a message with thousands of attachments of one name
// checks each candidate once instead of counting up from 2 every time.
class AttachmentNames {
public:
    AttachmentNames(const QString& tid, const QString& dir) : tid_(tid), dir_(dir) {}

    QString next(const QString& filename) {
        QString safe = safe_attachment_name(filename);
        if (safe.isEmpty() || only_dots(safe)) safe = fallback_name(filename);
        if (!name_taken(dir_, safe)) return safe;
        QString prefixed = fit_name(tid_ + QStringLiteral("_") + safe);
        int& n = next_number_[prefixed];
        if (n == 0) {
            n = 2;
            if (!name_taken(dir_, prefixed)) return prefixed;
        }
        const int dot = prefixed.lastIndexOf(u'.');
        const QString stem = dot > 0 ? prefixed.left(dot) : prefixed;
        const QString ext = dot > 0 ? prefixed.mid(dot) : QString();
        for (;; ++n) {
            QString candidate = QStringLiteral("%1 (%2)%3").arg(stem).arg(n).arg(ext);
            if (!name_taken(dir_, candidate)) {
                ++n;
                return candidate;
            }
        }
    }

private:
    QString tid_;
    QString dir_;
    QHash<QString, int> next_number_;
};

// Whether two paths name one file once links are followed (same device and
// inode); a path that does not exist names no file.
bool same_file(const QString& a, const QString& b) {
    struct stat sa, sb;
    return ::stat(file_name_bytes(a).constData(), &sa) == 0 &&
           ::stat(file_name_bytes(b).constData(), &sb) == 0 && sa.st_dev == sb.st_dev &&
           sa.st_ino == sb.st_ino;
}

// Whether path lies in one of the folders the system manages, as written or
// with the links in its folder part resolved.
bool in_managed_folder(const QString& path) {
    const QString folder = QDir::cleanPath(QFileInfo(path).absolutePath());
    const QString resolved = QFileInfo(folder).canonicalFilePath();
    for (const QString& root : {INBOX, OUTBOX, FOR_ARCHIVE, ARCHIVE}) {
        const QString r = QDir::cleanPath(QDir(root).absolutePath());
        const QString rr = QFileInfo(r).canonicalFilePath();
        for (const QString& f : {folder, resolved}) {
            if (f.isEmpty()) continue;
            if (f == r || f.startsWith(r + u'/')) return true;
            if (!rr.isEmpty() && (f == rr || f.startsWith(rr + u'/'))) return true;
        }
    }
    return false;
}

// The file to read for a message given by path. A link inside the system's
// own folders is refused (anyone who can write there could make the intake
// read any file the user can); a link the user dropped from elsewhere is
// theirs to follow.
QString message_source(const QString& path) {
    const QByteArray bytes = file_name_bytes(path);
    struct stat st;
    if (::lstat(bytes.constData(), &st) != 0 || !S_ISLNK(st.st_mode)) return path;
    if (in_managed_folder(path))
        throw FileError(FileError::Kind::SymbolicLink,
                        QStringLiteral("%1: is a symbolic link, not a file").arg(readable(path)));
    char* resolved = ::realpath(bytes.constData(), nullptr);
    if (!resolved) return path;  // a broken link: the read names the failure
    QString target = name_from_bytes(QByteArray(resolved));
    ::free(resolved);
    return target;
}

// A message's attachments go into a folder of their own beside its document,
// named as the document without ".md": the outbox's own files are then only
// documents, whatever names and contents a sender gives the attachments.
QString attachment_dir(const QString& doc_path) {
    const QString folder = QFileInfo(doc_path).absolutePath();
    QString name = QFileInfo(doc_path).fileName();
    name.chop(3);
    QString dir = QDir(folder).filePath(free_name(folder, name));
    ensure_dir(dir);
    return dir;
}

// What one intake has written so far, taken away again when a later step
// fails, so that a failure leaves no part of its result behind.
class Written {
public:
    Written() = default;
    Written(const Written&) = delete;
    Written& operator=(const Written&) = delete;
    ~Written() {
        if (kept_) return;
        for (const QString& path : files_) remove_quietly(path);
        for (const QString& dir : dirs_) QDir().rmdir(dir);
    }
    void file(const QString& path) { files_.push_back(path); }
    void dir(const QString& path) { dirs_.push_back(path); }
    void keep() { kept_ = true; }

private:
    std::vector<QString> files_, dirs_;
    bool kept_ = false;
};

// The thread ID a document is named by: its name without ".md".
QString tid_of(const QString& doc_path) {
    QString name = QFileInfo(doc_path).fileName();
    name.chop(3);
    return name;
}

// Writes the document, new in `dir` (empty: OUTBOX) or over `over`, and its
// attachments into the folder beside it. Gives the document's path.
QString write_document(const ParsedMessage& msg, const QString& dir, const QString& over, Written& written) {
    QString path, tid;
    if (over.isEmpty()) {
        const NewDocument doc = write_new_document(
            QStringLiteral("email"), slugify(msg.subject), [&](const QString&) { return msg.markdown; }, dir);
        written.file(doc.path);
        path = doc.path;
        tid = doc.tid;
    } else {
        // In one step: whoever reads the document sees the old text or the new.
        write_text(over, msg.markdown, true);
        path = over;
        tid = tid_of(over);
        // The earlier version's attachments are its own, not this one's.
        const QString old_files = QDir(QFileInfo(over).absolutePath()).filePath(tid);
        if (QFileInfo(old_files).isDir() && !QFileInfo(old_files).isSymLink())
            QDir(old_files).removeRecursively();
    }
    if (!msg.attachments.empty()) {
        const QString files = attachment_dir(path);
        written.dir(files);
        AttachmentNames names(tid, files);
        for (const Attachment& a : msg.attachments) {
            const QString at = QDir(files).filePath(names.next(a.filename));
            write_bytes(at, a.data);
            written.file(at);
        }
    }
    return path;
}

bool exists_no_follow(const QString& path) {
    struct stat st;
    return ::lstat(file_name_bytes(path).constData(), &st) == 0;
}

}  // namespace

IntakeResult process_eml(const QString& eml_path, const IntakeHooks& hooks) {
    ensure_dir(INBOX);
    ensure_dir(OUTBOX);
    const QString source = message_source(eml_path);
    const QByteArray bytes = read_bytes(source);
    const ParsedMessage msg = parse_eml_bytes(bytes, source);
    const std::optional<EarlierVersion> earlier = hooks.earlier_version ? hooks.earlier_version(bytes)
                                                                        : std::nullopt;
    const QString name = QFileInfo(eml_path).fileName();
    QString inbox_copy = QDir(INBOX).filePath(name);
    if (!same_file(source, inbox_copy)) {
        // A different file of that name waiting in the inbox is kept.
        inbox_copy = QDir(INBOX).filePath(free_name(INBOX, name));
        if (hooks.before_copy) hooks.before_copy(inbox_copy);
        copy_with_metadata(source, inbox_copy);
    }

    // The filed message is the last complete version, under its old name.
    const auto file_message = [&]() -> QString {
        if (earlier && !earlier->filed.isEmpty() && exists_no_follow(earlier->filed) &&
            QFileInfo(earlier->filed).fileName() == QFileInfo(inbox_copy).fileName()) {
            move_replacing(inbox_copy, earlier->filed);
            return earlier->filed;
        }
        return _archive_eml(inbox_copy).value_or(QString());
    };
    if (hooks.converted_before) {
        if (const std::optional<QString> same = hooks.converted_before(bytes, msg.markdown)) {
            if (hooks.before_filing) hooks.before_filing();
            IntakeResult result;
            result.filed = file_message();
            result.md_path = *same;
            result.subject = msg.subject;
            result.markdown = msg.markdown;
            result.already_present = true;
            return result;
        }
    }

    // A failure leaves the message in the inbox and no new part of its
    // result behind (an earlier version's document, once written over, stays
    // written over).
    Written written;
    // The earlier version's document, where it still lies (it may have been
    // archived or deleted meanwhile: then this one gets a document of its own).
    const QString over = earlier && !earlier->document.isEmpty() && QFileInfo(earlier->document).isFile()
                             ? earlier->document
                             : QString();
    IntakeResult result;
    result.md_path = write_document(msg, QString(), over, written);
    result.replaced = !over.isEmpty();
    if (hooks.before_filing) hooks.before_filing();
    result.filed = file_message();
    written.keep();
    result.subject = msg.subject;
    result.markdown = msg.markdown;
    if (hooks.converted) hooks.converted(bytes, result, result.filed);
    return result;
}

std::optional<LocalTime> date_local_time(const QString& date) {
    const QDateTime at = QDateTime::fromString(date, Qt::RFC2822Date);
    if (!at.isValid()) return std::nullopt;
    const QDateTime local = at.toLocalTime();
    LocalTime t;
    t.year = local.date().year();
    t.month = local.date().month();
    t.day = local.date().day();
    t.hour = local.time().hour();
    t.minute = local.time().minute();
    t.second = local.time().second();
    return t;
}

IntakeResult import_message(const QByteArray& bytes, const QString& source_name, const QString& name,
                            const IntakeHooks& hooks) {
    const ParsedMessage msg = parse_eml_bytes(bytes, source_name);
    if (hooks.converted_before) {
        if (const std::optional<QString> same = hooks.converted_before(bytes, msg.markdown)) {
            // Already in the archive, message and document: nothing is written.
            IntakeResult result;
            result.md_path = *same;
            result.subject = msg.subject;
            result.markdown = msg.markdown;
            result.already_present = true;
            return result;
        }
    }
    // An import of years of mail spreads over the months it was written in.
    const std::optional<LocalTime> written_at = date_local_time(msg.date);
    const QString dir = dated_archive_dir(written_at && written_at->year >= 1970 ? *written_at : now());
    Written written;
    IntakeResult result;
    result.md_path = write_document(msg, dir, QString(), written);
    const QString own = name.isEmpty() ? tid_of(result.md_path) + QStringLiteral(".eml") : name;
    // Other workers file into the same month: a name taken meanwhile is
    // chosen again.
    for (int attempt = 0;; ++attempt) {
        result.filed = QDir(dir).filePath(free_name(dir, own));
        try {
            write_bytes(result.filed, bytes);
            written.file(result.filed);
            break;
        } catch (const FileError& e) {
            if (e.kind() != FileError::Kind::Taken || attempt >= 100) throw;
        }
    }
    result.subject = msg.subject;
    result.markdown = msg.markdown;
    // Not searchable is not imported: a failure here takes back what was
    // written, and a later run tries the message again.
    if (hooks.converted) hooks.converted(bytes, result, result.filed);
    written.keep();
    return result;
}

std::optional<QString> _archive_eml(const QString& eml_path) {
    struct stat st;
    if (::lstat(file_name_bytes(eml_path).constData(), &st) != 0 && errno == ENOENT) return std::nullopt;
    try {
        return move_into_keeping_older(eml_path, dated_archive_dir(now()));
    } catch (const FileError& e) {
        if (e.kind() == FileError::Kind::Missing) return std::nullopt;  // gone meanwhile
        throw;
    }
}

}  // namespace papyra
