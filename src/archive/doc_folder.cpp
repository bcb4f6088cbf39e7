#include "archive/doc_folder.h"

#include "base/error.h"
#include "base/files.h"
#include "settings/settings.h"

#include <QDir>
#include <QFileInfo>

#include <algorithm>
#include <sys/stat.h>

namespace papyra {
namespace {

bool is_folder(const QString& path) {
    struct stat st;
    return ::lstat(file_name_bytes(path).constData(), &st) == 0 && S_ISDIR(st.st_mode);
}

void collect(const QString& dir, const QString& prefix, QStringList& out, int depth) {
    std::vector<DirEntry> entries;
    try {
        entries = list_dir(dir);
    } catch (const FileError&) {
        return;
    }
    for (const DirEntry& e : entries) {
        if (e.type == DirEntry::Type::Folder) {
            // Attachments are written flat; a deeper tree is someone else's.
            if (depth < 4) collect(QDir(dir).filePath(e.name), prefix + e.name + u'/', out, depth + 1);
        } else {
            out << prefix + e.name;
        }
    }
}

// Every entry of `from` into the existing folder `into`, each under its
// own name or a free one; nothing there is replaced.
QString merge_into(const QString& from, const QString& into) {
    QString problem;
    std::vector<DirEntry> entries;
    try {
        entries = list_dir(from);
    } catch (const FileError& e) {
        return QString::fromUtf8(e.what());
    }
    for (const DirEntry& e : entries) {
        const QString src = QDir(from).filePath(e.name);
        const QString dst = QDir(into).filePath(free_name(into, e.name));
        try {
            if (e.type == DirEntry::Type::Folder) move_folder(src, dst);
            else move_file(src, dst);
        } catch (const FileError& err) {
            if (problem.isEmpty()) problem = QString::fromUtf8(err.what());
        }
    }
    if (problem.isEmpty()) QDir().rmdir(from);
    return problem;
}

}  // namespace

QString attachment_folder_of(const QString& doc_path) {
    QString name = QFileInfo(doc_path).fileName();
    if (name.endsWith(QLatin1String(".md"), Qt::CaseInsensitive)) name.chop(3);
    return QDir(QFileInfo(doc_path).path()).filePath(name);
}

QStringList attachment_names_of(const QString& doc_path) {
    const QString folder = attachment_folder_of(doc_path);
    QStringList names;
    if (!is_folder(folder)) return names;
    collect(folder, QString(), names, 0);
    std::sort(names.begin(), names.end());
    return names;
}

QString _move_attachment_folder(const QString& from_doc, const QString& to_doc, const QString& aside) {
    const QString target = attachment_folder_of(to_doc);
    QString problem;
    // The older document kept its file under a new name; its folder takes
    // that name too, so the newcomer's folder does not fall into it.
    if (!aside.isEmpty() && is_folder(target)) {
        const QString aside_folder = attachment_folder_of(aside);
        if (!name_taken(QFileInfo(aside_folder).path(), QFileInfo(aside_folder).fileName())) {
            try {
                move_folder(target, aside_folder);
            } catch (const FileError& e) {
                problem = QString::fromUtf8(e.what());
            }
        }
    }
    QString source = attachment_folder_of(from_doc);
    if (!is_folder(source)) {
        // A document taken out of the outbox by hand left its folder there.
        source = QDir(OUTBOX).filePath(QFileInfo(target).fileName());
        if (!is_folder(source)) return problem;
    }
    if (QFileInfo(source).absoluteFilePath() == QFileInfo(target).absoluteFilePath()) return problem;
    if (!name_taken(QFileInfo(target).path(), QFileInfo(target).fileName())) {
        try {
            move_folder(source, target);
            return problem;
        } catch (const FileError& e) {
            // Taken meanwhile, or across file systems part-way: what is left
            // is merged below.
            if (!is_folder(source)) return QString::fromUtf8(e.what());
        }
    }
    if (!is_folder(target)) {
        return QStringLiteral("%1: cannot move the attachments beside %2")
            .arg(readable(source), readable(to_doc));
    }
    const QString merged = merge_into(source, target);
    return problem.isEmpty() ? merged : problem;
}

}  // namespace papyra
