#include "archive/walk.h"

#include "base/error.h"
#include "base/files.h"

#include <QDir>
#include <QSet>

#include <algorithm>
#include <utility>
#include <vector>

namespace papyra {
namespace {

#ifdef Q_OS_WIN
constexpr Qt::CaseSensitivity NAME_CASE = Qt::CaseInsensitive;
QByteArray name_key(const QString& name) { return name.toCaseFolded().toUtf8(); }
#else
constexpr Qt::CaseSensitivity NAME_CASE = Qt::CaseSensitive;
// The name's bytes: UTF-8 orders as the code points do (UTF-16 units would
// not), and a name that is not UTF-8 still has a place.
QByteArray name_key(const QString& name) { return file_name_bytes(name); }
#endif

// Whether an entry is taken as a file: regular files, and links, which are
// listed so that reading them names the refusal instead of passing them over
// in silence; folders, pipes and the like are passed over.
bool file_like(const DirEntry& e) { return e.type == DirEntry::Type::File || e.type == DirEntry::Type::Link; }

bool message_name(const QString& name) {
    return name.endsWith(QLatin1String(".eml"), Qt::CaseInsensitive) ||
           name.endsWith(QLatin1String(".msg"), Qt::CaseInsensitive);
}

struct Found {
    std::vector<QByteArray> parts;
    QString path;
    bool operator<(const Found& o) const { return parts < o.parts; }
};

QStringList sorted_paths(std::vector<Found>& found) {
    std::sort(found.begin(), found.end());
    QStringList paths;
    paths.reserve(qsizetype(found.size()));
    for (const Found& f : found) paths << f.path;
    return paths;
}

std::vector<DirEntry> entries_of(const QString& dir) {
    try {
        return list_dir(dir);
    } catch (const FileError& e) {
        if (e.kind() == FileError::Kind::Missing) return {};
        throw;
    }
}

}  // namespace

FolderFiles files_under(const QString& root) {
    std::vector<Found> documents, messages;
    std::vector<std::pair<QString, std::vector<QByteArray>>> pending = {{root, {}}};
    while (!pending.empty()) {
        const auto [dir, parts] = std::move(pending.back());
        pending.pop_back();
        const std::vector<DirEntry> entries = entries_of(dir);
        // The attachment folders of this folder's documents.
        QSet<QString> attached;
        for (const DirEntry& e : entries)
            if (file_like(e) && e.name.endsWith(QLatin1String(".md"), NAME_CASE))
                attached.insert(NAME_CASE == Qt::CaseSensitive ? e.name.chopped(3)
                                                               : e.name.chopped(3).toCaseFolded());
        for (const DirEntry& e : entries) {
            std::vector<QByteArray> p = parts;
            p.push_back(name_key(e.name));
            const QString path = QDir(dir).filePath(e.name);
            if (e.type == DirEntry::Type::Folder) {
                if (!attached.contains(NAME_CASE == Qt::CaseSensitive ? e.name : e.name.toCaseFolded()))
                    pending.emplace_back(path, std::move(p));
            } else if (file_like(e) && e.name.endsWith(QLatin1String(".md"), NAME_CASE)) {
                documents.push_back({std::move(p), path});
            } else if (file_like(e) && message_name(e.name)) {
                messages.push_back({std::move(p), path});
            }
        }
    }
    return {sorted_paths(documents), sorted_paths(messages)};
}

QStringList direct_files(const QString& dir, const QString& ending) {
    std::vector<Found> found;
    for (const DirEntry& e : entries_of(dir))
        if (file_like(e) && e.name.endsWith(ending, NAME_CASE))
            found.push_back({{name_key(e.name)}, QDir(dir).filePath(e.name)});
    return sorted_paths(found);
}

}  // namespace papyra
