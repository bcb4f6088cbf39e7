// Folder watching: new .eml files in INBOX go through on_drop, new .md files
// in FOR_ARCHIVE are archived. Only the difference between two listings
// counts; what a notification says is never relied on.
#include "ui/papyra_window.h"

#include "archive/index.h"
#include "base/error.h"
#include "base/files.h"
#include "settings/settings.h"
#include "ui/palette.h"

#include <QDir>
#include <QFileInfo>
#include <QFileSystemWatcher>
#include <QLabel>

#include <algorithm>
#include <optional>

using namespace papyra;

namespace {

// The extension runs from the last dot, unless that dot is the first or the
// last character: ".eml" and "notes.eml." have none.
bool has_extension(const QString& name, QLatin1String ext) {
    const qsizetype dot = name.lastIndexOf(u'.');
    if (dot <= 0 || dot == name.size() - 1) return false;
    return name.mid(dot).toLower() == ext;
}

// Names of the direct entries of `dir` with the extension, any kind of entry
// (sub-folders and links included, hidden ones too); nothing when the folder
// cannot be listed. A name that is not UTF-8 keeps its bytes (see
// name_from_bytes), so the file can still be opened and moved.
std::optional<QSet<QString>> counting_names(const QString& dir, QLatin1String ext) {
    QSet<QString> names;
    try {
        for (const DirEntry& e : list_dir(dir))
            if (has_extension(e.name, ext)) names.insert(e.name);
    } catch (const Error&) {
        return std::nullopt;
    }
    return names;
}

// Ascending by Unicode code point ("B.eml" before "a.eml"); QString's own
// order compares UTF-16 units, which differs above the surrogate range.
QStringList code_point_sorted(const QSet<QString>& names) {
    QStringList out(names.begin(), names.end());
    std::sort(out.begin(), out.end(),
              [](const QString& a, const QString& b) { return a.toUcs4() < b.toUcs4(); });
    return out;
}

bool same_path(const QString& a, const QString& b) { return QDir::cleanPath(a) == QDir::cleanPath(b); }

const QLatin1String EML_EXT(".eml");
const QLatin1String MD_EXT(".md");

}  // namespace

void PapyraWindow::_setup_watching() {
    const auto inbox = counting_names(INBOX, EML_EXT);
    if (!inbox) throw Error(QStringLiteral("%1: cannot list folder").arg(INBOX));
    const auto for_archive = counting_names(FOR_ARCHIVE, MD_EXT);
    if (!for_archive) throw Error(QStringLiteral("%1: cannot list folder").arg(FOR_ARCHIVE));
    _seen_files = *inbox;
    _seen_archive = *for_archive;
    // Set up once: a watched folder that disappears is not watched again.
    _watcher = new QFileSystemWatcher(this);
    _watcher->addPaths({INBOX, FOR_ARCHIVE});
    connect(_watcher, &QFileSystemWatcher::directoryChanged, this, &PapyraWindow::_on_dir_changed);
}

void PapyraWindow::_on_dir_changed(const QString& path) {
    const bool inbox = same_path(path, INBOX);
    if (!inbox && !same_path(path, FOR_ARCHIVE)) return;
    (inbox ? _relist_inbox : _relist_archive) = true;
    // A notification handled inside a conversion's event pump (each
    // conversion moves its file out of the inbox and so causes one) only
    // marks the folder: the running batch lists it again once its names are
    // done, instead of listing a thousand-file inbox after every message.
    if (_batch_depth > 0) return;
    ++_batch_depth;
    while (_relist_inbox || _relist_archive) {
        const bool take_inbox = _relist_inbox;
        (take_inbox ? _relist_inbox : _relist_archive) = false;
        _take_new_files(take_inbox);
    }
    --_batch_depth;
    // Only the newest result and report of the batch are shown.
    _flush_display();
}

void PapyraWindow::_take_new_files(bool inbox) {
    const QString dir = inbox ? INBOX : FOR_ARCHIVE;
    QSet<QString>& seen = inbox ? _seen_files : _seen_archive;

    const auto current = counting_names(dir, inbox ? EML_EXT : MD_EXT);
    if (!current) return;  // the folder has just gone: keep the last listing
    QSet<QString> fresh = *current;
    fresh.subtract(seen);
    // Replaced before any processing: the next listing compares against
    // this one, so no name goes out twice.
    seen = *current;

    const QDir d(dir);
    for (const QString& name : code_point_sorted(fresh)) {
        if (inbox) on_drop(d.filePath(name));
        else _archive_md(d.filePath(name));
    }
}

void PapyraWindow::_archive_md(const QString& md_path) {
    try {
        archive_markdown(md_path);
        ++_count;
        _report(QStringLiteral("Archived: ") + readable(QFileInfo(md_path).fileName()), true);
    } catch (const std::exception& e) {
        _report(QStringLiteral("Archive error: ") + QString::fromUtf8(e.what()), false);
    } catch (...) {
        _report(QStringLiteral("Archive error: unexpected failure"), false);
    }
}
