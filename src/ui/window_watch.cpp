// Folder watching: new .eml (and Outlook .msg) files in INBOX and new .md files in FOR_ARCHIVE
// go to the worker once they have stayed unchanged for the settle time. Only
// the difference between two listings counts; what a notification says is
// never relied on. A folder the watcher does not cover (gone, or refused at
// the system's watch limit) is listed on a timer instead, and watched again
// once it can be.
#include "ui/papyra_window.h"

#include "base/error.h"
#include "base/files.h"
#include "settings/settings.h"
#include "ui/palette.h"

#include <QDir>
#include <QFileInfo>
#include <QFileSystemWatcher>
#include <QLabel>
#include <QTimer>

#include <algorithm>
#include <optional>

using namespace papyra;

namespace {

// The extension runs from the last dot, unless that dot is the first or the
// last character: ".eml" and "notes.eml." have none.
bool has_extension(const QString& name, QLatin1String ext) {
    const qsizetype dot = name.lastIndexOf(u'.');
    if (dot <= 0 || dot == name.size() - 1) return false;
    const QString own = name.mid(dot).toLower();
    // The inbox takes Outlook's own files as well as mail saved as .eml.
    return own == ext || (ext == QLatin1String(".eml") && own == QLatin1String(".msg"));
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
QStringList code_point_sorted(const QStringList& names) {
    QStringList out = names;
    std::sort(out.begin(), out.end(),
              [](const QString& a, const QString& b) { return a.toUcs4() < b.toUcs4(); });
    return out;
}

bool same_path(const QString& a, const QString& b) { return QDir::cleanPath(a) == QDir::cleanPath(b); }

const QLatin1String EML_EXT(".eml");
const QLatin1String MD_EXT(".md");

// Notifications that come close together are answered by one listing: a
// burst moves a file out of the inbox for every message converted.
constexpr int RELIST_DELAY_MS = 50;

}  // namespace

void PapyraWindow::_setup_watching() {
    const auto inbox = counting_names(INBOX, EML_EXT);
    if (!inbox) throw Error(QStringLiteral("%1: cannot list folder").arg(INBOX));
    const auto for_archive = counting_names(FOR_ARCHIVE, MD_EXT);
    if (!for_archive) throw Error(QStringLiteral("%1: cannot list folder").arg(FOR_ARCHIVE));
    _seen_files = *inbox;
    _seen_archive = *for_archive;
    _folders[0].dir = INBOX;
    _folders[0].inbox = true;
    _folders[1].dir = FOR_ARCHIVE;
    _folders[1].inbox = false;
    for (Folder& f : _folders) f.identity = stamp_of(f.dir);
    _clock.start();

    _relist_timer = new QTimer(this);
    _relist_timer->setSingleShot(true);
    _relist_timer->setInterval(RELIST_DELAY_MS);
    connect(_relist_timer, &QTimer::timeout, this, [this] {
        for (int i = 0; i < 2; ++i)
            if (std::exchange(_relist[i], false)) _list_folder(_folders[i]);
    });
    // Checked a few times per settle time while anything waits to settle.
    _settle_timer = new QTimer(this);
    _settle_timer->setInterval(std::clamp(strip_seams().settle_ms / 4, 10, 250));
    connect(_settle_timer, &QTimer::timeout, this, &PapyraWindow::_check_settling);
    _poll_timer = new QTimer(this);
    _poll_timer->setInterval(std::max(strip_seams().poll_ms, 10));
    connect(_poll_timer, &QTimer::timeout, this, &PapyraWindow::_poll);
    _poll_timer->start();

    _watcher = new QFileSystemWatcher(this);
    connect(_watcher, &QFileSystemWatcher::directoryChanged, this, &PapyraWindow::_on_dir_changed);
    _lock = std::make_unique<InboxLock>(INBOX);
    if (!_lock->try_acquire()) {
        // Files saved while the other strip runs are its to take; what is
        // there when this one gets the lock is compared with the names above.
        _refuse_second_strip();
        return;
    }
    _watch_folders();
    // Rewriting a file in place sends no folder notification: a failed file
    // is looked at again here, to see whether it has changed since.
    const QStringList watched = _watcher->directories();
    for (Folder& f : _folders)
        if (!f.failed.isEmpty() && watched.contains(f.dir)) _list_folder(f);
}

void PapyraWindow::_refuse_second_strip() {
    _report(QStringLiteral("Another strip is watching this inbox; this one converts nothing"), false);
}

void PapyraWindow::_watch_folders() {
    const QStringList watched = _watcher->directories();
    for (Folder& f : _folders) {
        if (watched.contains(f.dir)) continue;
        if (!QFileInfo(f.dir).isDir()) continue;  // gone: watched again when it is back
        if (!f.refused) {
            const auto& add = strip_seams().add_watches;
            if (!(add ? add({f.dir}) : _watcher->addPaths({f.dir})).isEmpty()) {
                // Most often the system's limit on watches. Not asked again
                // (each refusal is a warning on stderr): listed on the poll
                // timer instead, and said, so that a slower strip is explained.
                f.refused = true;
                _report(
                    QStringLiteral("Cannot watch %1; checking it every second instead").arg(readable(f.dir)),
                    false);
            }
        }
        // Newly watched (at start, or a folder made again): anything saved
        // into it meanwhile had no notification. Not watched: this listing
        // on the poll timer is all there is.
        _list_folder(f);
    }
}

void PapyraWindow::_poll() {
    if (!watching_inbox()) {
        if (!_lock->try_acquire()) return;
        if (_counter->text().startsWith(QStringLiteral("Another strip is watching")))
            _report(QString(), true);
    }
    _watch_folders();
    // Rewriting a file in place sends no folder notification: a failed file
    // is looked at again here, to see whether it has changed since.
    const QStringList watched = _watcher->directories();
    for (Folder& f : _folders)
        if (!f.failed.isEmpty() && watched.contains(f.dir)) _list_folder(f);
}

void PapyraWindow::_on_dir_changed(const QString& path) {
    for (int i = 0; i < 2; ++i)
        if (same_path(path, _folders[i].dir)) _relist[i] = true;
    if (!_relist_timer->isActive()) _relist_timer->start();
}

void PapyraWindow::_list_folder(Folder& f) {
    if (!watching_inbox()) return;
    QSet<QString>& seen = _seen(f);
    const FileStamp identity = stamp_of(f.dir);
    if (identity.device != f.identity.device || identity.inode != f.identity.inode) {
        // The folder went, or another one stands under its name: what was
        // known of the old one says nothing about this one.
        seen.clear();
        f.settling.clear();
        f.failed.clear();
        f.identity = identity;
    }
    const auto current = counting_names(f.dir, f.inbox ? EML_EXT : MD_EXT);
    if (!current) return;  // gone: the poll timer watches it again when it is back
    const QDir d(f.dir);

    // A name whose file has left is free for the next file of that name.
    for (auto it = seen.begin(); it != seen.end();) {
        if (current->contains(*it)) ++it;
        else it = seen.erase(it);
    }
    // A failed file that has changed since is tried again.
    for (auto it = f.failed.begin(); it != f.failed.end();) {
        if (!current->contains(it.key())) {
            it = f.failed.erase(it);
        } else if (stamp_of(d.filePath(it.key())) != it.value()) {
            seen.remove(it.key());
            it = f.failed.erase(it);
        } else {
            ++it;
        }
    }
    for (auto it = f.settling.begin(); it != f.settling.end();) {
        if (current->contains(it.key())) ++it;
        else it = f.settling.erase(it);
    }
    const qint64 now = _clock.elapsed();
    for (const QString& name : *current) {
        if (seen.contains(name) || f.settling.contains(name)) continue;
        if (f.inbox && _claims.contains(name)) continue;  // a dropped file's copy, being converted
        f.settling.insert(name, Settling{stamp_of(d.filePath(name)), now});
    }
    _check_settling();
    emit folder_listed(f.dir);
}

void PapyraWindow::_check_settling() {
    const qint64 now = _clock.elapsed();
    const int settle_ms = strip_seams().settle_ms;
    bool waiting = false;
    for (Folder& f : _folders) {
        const QDir d(f.dir);
        QStringList ready;
        for (auto it = f.settling.begin(); it != f.settling.end();) {
            const FileStamp stamp = stamp_of(d.filePath(it.key()));
            if (!stamp.exists() && it.value().stamp.exists()) {
                it = f.settling.erase(it);  // gone before it was taken
                continue;
            }
            if (stamp != it.value().stamp) {
                it.value() = Settling{stamp, now};
            } else if (now - it.value().unchanged_since_ms >= settle_ms && stamp.size != 0) {
                // An empty file is never taken: most writers create before
                // they write. A name that cannot be looked at (a broken
                // link) goes on, and the worker reports why it fails.
                ready << it.key();
            }
            ++it;
        }
        QSet<QString>& seen = _seen(f);
        for (const QString& name : code_point_sorted(ready)) {
            f.settling.remove(name);
            seen.insert(name);
            if (f.inbox) _submit(JobKind::Inbox, d.filePath(name));
            else _archive_md(d.filePath(name));
        }
        waiting = waiting || !f.settling.isEmpty();
    }
    if (waiting && !_settle_timer->isActive()) _settle_timer->start();
    if (!waiting) _settle_timer->stop();
}

void PapyraWindow::_archive_md(const QString& md_path) { _submit(JobKind::ForArchive, md_path); }
