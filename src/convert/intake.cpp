#include "convert/intake.h"

#include "convert/message.h"
#include "convert/naming.h"
#include "base/error.h"
#include "base/files.h"
#include "base/text_classes.h"
#include "settings/settings.h"

#include <QDir>
#include <QFileInfo>
#include <QHash>

#include <algorithm>
#include <cerrno>
#include <cstdlib>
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
    QString name = QFileInfo(doc_path).fileName();
    name.chop(3);
    QString dir = QDir(OUTBOX).filePath(free_name(OUTBOX, name));
    ensure_dir(dir);
    return dir;
}

}  // namespace

IntakeResult process_eml(const QString& eml_path, const IntakeHooks& hooks) {
    ensure_dir(INBOX);
    ensure_dir(OUTBOX);
    const QString source = message_source(eml_path);
    const QByteArray bytes = read_bytes(source);
    const ParsedMessage msg = parse_eml_bytes(bytes, source);
    const QString name = QFileInfo(eml_path).fileName();
    QString inbox_copy = QDir(INBOX).filePath(name);
    if (!same_file(source, inbox_copy)) {
        // A different file of that name waiting in the inbox is kept.
        inbox_copy = QDir(INBOX).filePath(free_name(INBOX, name));
        if (hooks.before_copy) hooks.before_copy(inbox_copy);
        copy_with_metadata(source, inbox_copy);
    }

    if (hooks.converted_before) {
        if (const std::optional<QString> earlier = hooks.converted_before(bytes, msg.markdown)) {
            if (hooks.before_filing) hooks.before_filing();
            _archive_eml(inbox_copy);
            IntakeResult result;
            result.md_path = *earlier;
            result.subject = msg.subject;
            result.markdown = msg.markdown;
            result.already_present = true;
            return result;
        }
    }

    // Everything this intake writes into the outbox goes again when a later
    // step fails, so a failure leaves the message in the inbox and no part of
    // its result behind.
    std::vector<QString> written;
    QString written_dir;
    IntakeResult result;
    QString filed;
    try {
        const NewDocument doc = write_new_document(QStringLiteral("email"), slugify(msg.subject),
                                                   [&](const QString&) { return msg.markdown; });
        written.push_back(doc.path);
        if (!msg.attachments.empty()) {
            const QString dir = attachment_dir(doc.path);
            written_dir = dir;
            AttachmentNames names(doc.tid, dir);
            for (const Attachment& a : msg.attachments) {
                const QString path = QDir(dir).filePath(names.next(a.filename));
                write_bytes(path, a.data);
                written.push_back(path);
            }
        }
        if (hooks.before_filing) hooks.before_filing();
        filed = _archive_eml(inbox_copy).value_or(QString());
        result.md_path = doc.path;
        result.subject = msg.subject;
        result.markdown = msg.markdown;
    } catch (...) {
        for (const QString& path : written) remove_quietly(path);
        if (!written_dir.isEmpty()) QDir(OUTBOX).rmdir(QFileInfo(written_dir).fileName());
        throw;
    }
    if (hooks.converted) hooks.converted(bytes, result, filed);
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
