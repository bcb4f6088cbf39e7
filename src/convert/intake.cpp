#include "convert/intake.h"

#include "convert/message.h"
#include "convert/naming.h"
#include "base/error.h"
#include "base/files.h"
#include "settings/settings.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>

#include <sys/stat.h>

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
// bidirectional overrides that could spoof the name, no trailing dots or
// blanks, and short enough for the file system. Empty when nothing is left.
QString safe_attachment_name(const QString& name) {
    QString base = name;
    const int cut = std::max(base.lastIndexOf(u'/'), base.lastIndexOf(u'\\'));
    if (cut >= 0) base = base.mid(cut + 1);
    if (base.size() >= 2 && base.at(1) == u':' && base.at(0).isLetter()) base = base.mid(2);  // "C:x"
    QString clean;
    for (const QChar c : base) {
        const char16_t u = c.unicode();
        const bool control = u < 0x20 || u == 0x7F || (u >= 0x80 && u < 0xA0);
        const bool bidi = (u >= 0x202A && u <= 0x202E) || (u >= 0x2066 && u <= 0x2069) ||
                          u == 0x200E || u == 0x200F;
        if (!control && !bidi) clean += c;
    }
    while (!clean.isEmpty() && (clean.endsWith(u'.') || clean.endsWith(u' '))) clean.chop(1);
    if (clean == QLatin1String(".") || clean == QLatin1String("..")) return {};
    return fit_name(clean);
}

bool taken(const QString& dir, const QString& name) {
    return name == QLatin1String(".") || name == QLatin1String("..") ||
           QFileInfo::exists(QDir(dir).filePath(name)) || QFileInfo(QDir(dir).filePath(name)).isSymLink();
}

// Whether two paths name one file once links are followed (same device and
// inode); a path that does not exist names no file.
bool same_file(const QString& a, const QString& b) {
    struct stat sa, sb;
    return ::stat(QFile::encodeName(a).constData(), &sa) == 0 &&
           ::stat(QFile::encodeName(b).constData(), &sb) == 0 && sa.st_dev == sb.st_dev &&
           sa.st_ino == sb.st_ino;
}

}  // namespace

IntakeResult process_eml(const QString& eml_path) {
    ensure_dir(INBOX);
    ensure_dir(OUTBOX);
    const ParsedMessage msg = parse_eml(eml_path);
    const QString name = QFileInfo(eml_path).fileName();
    QString inbox_copy = QDir(INBOX).filePath(name);
    if (!same_file(eml_path, inbox_copy)) {
        // A different file of that name waiting in the inbox is kept.
        inbox_copy = QDir(INBOX).filePath(free_name(INBOX, name));
        copy_with_metadata(eml_path, inbox_copy);
    }

    IntakeResult result;
    const NewDocument doc = write_new_document(QStringLiteral("email"), slugify(msg.subject),
                                               [&](const QString&) { return msg.markdown; });
    result.md_path = doc.path;
    result.subject = msg.subject;
    result.markdown = msg.markdown;
    const QString& tid = doc.tid;

    for (const Attachment& a : msg.attachments) {
        const QString safe = safe_attachment_name(a.filename);
        if (safe.isEmpty()) continue;
        QString target = safe;
        if (taken(OUTBOX, target)) target = free_name(OUTBOX, fit_name(tid + QStringLiteral("_") + safe));
        const QString path = QDir(OUTBOX).filePath(target);
        // The joined path must still lie directly in the outbox.
        if (QFileInfo(path).absolutePath() != QFileInfo(OUTBOX + QStringLiteral("/x")).absolutePath())
            continue;
        write_bytes(path, a.data);
    }

    _archive_eml(inbox_copy);
    return result;
}

std::optional<QString> _archive_eml(const QString& eml_path) {
    const QFileInfo info(eml_path);
    if (!info.exists()) return std::nullopt;
    const QString dir = dated_archive_dir(now());
    return move_into_keeping_older(eml_path, dir);
}

}  // namespace papyra
