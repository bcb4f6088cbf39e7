#include "convert/inbox_drop.h"

#include "base/error.h"
#include "base/files.h"
#include "base/text_classes.h"
#include "convert/naming.h"
#include "mime/header_text.h"
#include "settings/settings.h"

#include <QDir>
#include <QFileInfo>

namespace papyra {
namespace {

// A subject is never looked for past this: header blocks are small, and a
// message without an empty line would otherwise be read whole.
constexpr qsizetype HEADER_SCAN_BYTES = 256 * 1024;

// The raw Subject value, unfolded, or nothing.
QByteArray raw_subject(const QByteArray& message) {
    const QByteArray head = message.left(HEADER_SCAN_BYTES);
    QByteArray value;
    bool in_subject = false;
    for (QByteArray line : head.split('\n')) {
        if (line.endsWith('\r')) line.chop(1);
        if (line.isEmpty()) break;  // the end of the header block
        if (line.startsWith(' ') || line.startsWith('\t')) {
            if (in_subject) value += line;
            continue;
        }
        if (in_subject) break;  // the first Subject counts
        const qsizetype colon = line.indexOf(':');
        if (colon > 0 && line.left(colon).trimmed().toLower() == "subject") {
            in_subject = true;
            value = line.mid(colon + 1);
        }
    }
    return value;
}

// Writes under a free variant of `name`: another writer can take the name
// between the look and the rename, which then fails as taken and is tried
// with the next free name.
QString write_free(const QString& dir, const QString& name, const QByteArray* bytes, const QString& source) {
    ensure_dir(dir);
    for (int attempt = 0;; ++attempt) {
        QString path = QDir(dir).filePath(free_name(dir, name));
        try {
            if (bytes) write_bytes(path, *bytes);
            else copy_with_metadata(source, path);
            return path;
        } catch (const FileError& e) {
            if (e.kind() != FileError::Kind::Taken || attempt >= 20) throw;
        }
    }
}

}  // namespace

bool is_mail_file_name(const QString& path) {
    const QString lower = path.toLower();
    return lower.endsWith(QLatin1String(".eml")) || lower.endsWith(QLatin1String(".msg"));
}

QString inbox_name_for_message(const QByteArray& message) {
    const QString subject = one_line(decode_unstructured(raw_subject(message)));
    QString slug = slugify(text::trim(subject));
    if (slug.isEmpty()) slug = QStringLiteral("dropped-message");
    return slug + QStringLiteral(".eml");
}

QString hand_bytes_to_inbox(const QByteArray& message) {
    return write_free(INBOX, inbox_name_for_message(message), &message, QString());
}

QString hand_file_to_inbox(const QString& file) {
    if (!is_mail_file_name(file))
        throw Error(QStringLiteral("%1: not an .eml or .msg file").arg(readable(file)));
    const QFileInfo info(file);
    // The user named it: a link stands for its target, which is copied.
    QString target = info.canonicalFilePath();
    if (target.isEmpty()) throw Error(QStringLiteral("%1: no such file").arg(readable(file)));
    if (!QFileInfo(target).isFile()) throw Error(QStringLiteral("%1: not a file").arg(readable(file)));
    const QString inbox = QFileInfo(INBOX).canonicalFilePath();
    if (!inbox.isEmpty() && QFileInfo(target).absolutePath() == inbox) return target;
    return write_free(INBOX, info.fileName(), nullptr, target);
}

}  // namespace papyra
