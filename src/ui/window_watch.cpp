// Folder watching: new .eml (and Outlook .msg) files in INBOX and new .md
// files in FOR_ARCHIVE go to the engine as soon as they are complete. Where
// the system's file events can be had (base/file_events.h), a file is taken
// when its writer closes it or when it is renamed in; a file found by a
// listing with no such event (there at start, saved while events were lost)
// is taken once it has stayed unchanged for the settle time. On file systems
// whose events cannot be trusted both ways run; where events cannot be had
// at all (the watch limit, other systems), folders are listed on a timer and
// the settle time alone decides.
#include "ui/papyra_window.h"

#include "base/error.h"
#include "base/file_events.h"
#include "base/files.h"
#include "convert/engine.h"
#include "settings/settings.h"
#include "ui/palette.h"

#include <QDir>
#include <QFileInfo>
#include <QLabel>
#include <QSocketNotifier>
#include <QTimer>

#include <sys/stat.h>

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

// Changes that come close together are answered by one listing: a burst
// moves a file out of the inbox for every message converted.
constexpr int RELIST_DELAY_MS = 50;

// A name created where events are trusted, whose writer has not closed it:
// taken by the settle rule only after this long unchanged (a file linked in
// by a link and an unlink, say). A writer that pauses longer and then
// finishes gives a new version, which replaces the document.
constexpr qint64 OPEN_QUIET_MS = 60000;

// Whether a new name has no writer to wait for: anything but a regular file
// (a folder, a link), or a second link to a file complete elsewhere.
bool complete_when_created(const QString& path) {
    struct stat st;
    if (::lstat(file_name_bytes(path).constData(), &st) != 0) return false;
    return !S_ISREG(st.st_mode) || st.st_nlink > 1;
}

}  // namespace

void PapyraWindow::_setup_watching() {
    const auto inbox = counting_names(INBOX, EML_EXT);
    if (!inbox) throw Error(QStringLiteral("%1: cannot list folder").arg(INBOX));
    const auto for_archive = counting_names(FOR_ARCHIVE, MD_EXT);
    if (!for_archive) throw Error(QStringLiteral("%1: cannot list folder").arg(FOR_ARCHIVE));
    // Documents there at start are left alone; messages are taken below,
    // once this strip holds the inbox.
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

    _events = std::make_unique<platform::FolderEvents>();
    if (_events->available()) {
        _events_notifier = new QSocketNotifier(qintptr(_events->fd()), QSocketNotifier::Read, this);
        connect(_events_notifier, &QSocketNotifier::activated, this, &PapyraWindow::_on_events);
    }
    _lock = std::make_unique<InboxLock>(INBOX);
    _failed_record = std::make_unique<FailedRecord>(_lock->failed_record_path(), INBOX);
    if (!_lock->try_acquire()) {
        // Files saved while the other strip runs are its to take; what is
        // left when this one gets the lock is taken then.
        _refuse_second_strip();
        return;
    }
    _take_leftovers();
}

void PapyraWindow::_take_leftovers() {
    Folder& f = _folders[0];
    _failed_record->load();
    _failed_record->prune();
    const auto names = counting_names(f.dir, EML_EXT);
    const QDir d(f.dir);
    int waiting = 0;
    for (const QString& name : names ? *names : QSet<QString>()) {
        if (_failed_record->still_failed(name)) {
            // Failed before and unchanged since: left where it is.
            _seen_files.insert(name);
            f.failed.insert(name, stamp_of(d.filePath(name)));
            continue;
        }
        _failed_record->remove(name);
        if (f.pending.contains(name)) continue;
        _seen_files.remove(name);
        // A writer may still be at work on it: the settle rule decides.
        if (!f.settling.contains(name))
            f.settling.insert(
                name, Settling{stamp_of(d.filePath(name)), _clock.elapsed(), strip_seams().settle_ms});
        ++waiting;
    }
    if (waiting > 0)
        _report(QStringLiteral("Converting %1 message%2 saved while the strip was closed")
                    .arg(waiting)
                    .arg(waiting == 1 ? QString() : QStringLiteral("s")),
                true);
    // Watched now, so that nothing saved from here on goes unheard.
    _watch_folders();
    _check_settling();
}

void PapyraWindow::_refuse_second_strip() {
    _report(QStringLiteral("Another strip is watching this inbox; this one converts nothing"), false);
}

QStringList PapyraWindow::watched_folders() const {
    QStringList dirs;
    for (const Folder& f : _folders)
        if (f.watch >= 0) dirs << f.dir;
    return dirs;
}

int PapyraWindow::waiting_messages() const { return _messages_in_flight + int(_folders[0].settling.size()); }

bool PapyraWindow::_reset_if_replaced(Folder& f, bool gone) {
    const FileStamp identity = stamp_of(f.dir);
    if (!gone && identity.device == f.identity.device && identity.inode == f.identity.inode) return false;
    // The folder went, or another one stands under its name: what was known
    // of the old one says nothing about this one. (A new folder may well get
    // the old one's inode number: its watch's end is what tells for sure.)
    _seen(f).clear();
    f.settling.clear();
    f.failed.clear();
    f.taken_as.clear();
    f.open.clear();
    f.identity = identity;
    if (f.watch >= 0) _events->unwatch(f.watch);
    f.watch = -1;
    return true;
}

void PapyraWindow::_watch_folders() {
    for (Folder& f : _folders) {
        if (f.watch >= 0) continue;
        if (!QFileInfo(f.dir).isDir()) continue;  // gone: watched again when it is back
        _reset_if_replaced(f);
        if (!f.refused) {
            const auto& add = strip_seams().add_watches;
            QString why;
            if (!add || add({f.dir}).isEmpty()) f.watch = _events->watch(f.dir, &why);
            if (f.watch < 0) {
                // Most often the system's limit on watches. Not asked again:
                // listed on the poll timer instead, and said, so that a
                // slower strip is explained.
                f.watch = -1;
                f.refused = true;
                _report(
                    QStringLiteral("Cannot watch %1; checking it every second instead").arg(readable(f.dir)),
                    false);
            } else {
                const auto& trusted = strip_seams().events_trusted;
                f.trusted = trusted ? trusted(f.dir) : platform::events_are_trustworthy(f.dir);
            }
        }
        // Newly watched (at start, or a folder made again): anything saved
        // into it meanwhile had no event. Not watched: this listing on the
        // poll timer is all there is.
        _list_folder(f);
    }
}

void PapyraWindow::_poll() {
    if (!watching_inbox()) {
        if (!_lock->try_acquire()) return;
        if (_counter->text().startsWith(QStringLiteral("Another strip is watching")))
            _report(QString(), true);
        _take_leftovers();
        return;
    }
    _watch_folders();
    for (Folder& f : _folders) {
        // Rewriting a failed file in place where no event says so, and any
        // change another machine makes on a network folder, are seen only by
        // listing.
        if (f.watch >= 0 && (!f.trusted || !f.failed.isEmpty())) _list_folder(f);
    }
}

void PapyraWindow::_on_dir_changed(const QString& path) {
    for (int i = 0; i < 2; ++i)
        if (same_path(path, _folders[i].dir)) _relist[i] = true;
    if (!_relist_timer->isActive()) _relist_timer->start();
}

void PapyraWindow::_on_events() {
    using Kind = platform::FolderEvents::Kind;
    for (const platform::FolderEvents::Event& e : _events->take()) {
        if (e.kind == Kind::Overflow) {
            // Events were lost: what they would have said, a listing finds.
            for (Folder& f : _folders) _on_dir_changed(f.dir);
            continue;
        }
        Folder* found = nullptr;
        for (Folder& f : _folders)
            if (f.watch == e.watch) found = &f;
        if (!found) continue;
        Folder& f = *found;
        if (e.kind == Kind::FolderGone) {
            // Watched again, listed anew, once it is back (poll timer).
            _reset_if_replaced(f, true);
            continue;
        }
        if (!has_extension(e.name, f.inbox ? EML_EXT : MD_EXT)) continue;
        const QString path = QDir(f.dir).filePath(e.name);
        switch (e.kind) {
        case Kind::Created:
        case Kind::Written:
            if (e.kind == Kind::Written || !complete_when_created(path)) {
                // Its writer is at work: taken when it closes the file.
                f.open.insert(e.name);
                if (f.trusted && f.settling.contains(e.name))
                    f.settling[e.name].quiet_ms = std::max<qint64>(OPEN_QUIET_MS, strip_seams().settle_ms);
                break;
            }
            [[fallthrough]];
        case Kind::Closed:
        case Kind::MovedIn: {
            if (!watching_inbox()) break;
            if (f.inbox && _claims.contains(e.name)) break;  // a dropped file's copy, being converted
            const FileStamp stamp = stamp_of(path);
            if (!stamp.exists()) break;
            if (stamp.size == 0) {
                // Created before it is written: its writer's next close counts.
                f.open.insert(e.name);
                break;
            }
            f.open.remove(e.name);
            // A close with nothing written since the take says nothing new.
            if (f.taken_as.value(e.name) == stamp) break;
            if (f.failed.value(e.name) == stamp) break;
            _take(f, e.name, stamp);
            break;
        }
        case Kind::Gone:
            f.open.remove(e.name);
            _on_dir_changed(f.dir);
            break;
        default: break;
        }
    }
    _check_settling();
    emit events_heard();
}

void PapyraWindow::_take(Folder& f, const QString& name, const FileStamp& stamp) {
    f.settling.remove(name);
    _forget_failed(f, name);
    _seen(f).insert(name);
    f.taken_as.insert(name, stamp);
    ++f.pending[name];
    const QString path = QDir(f.dir).filePath(name);
    _submit(f.inbox ? JobKind::Inbox : JobKind::ForArchive, path, name);
}

void PapyraWindow::_forget_failed(Folder& f, const QString& name) {
    if (f.failed.remove(name) && f.inbox && _failed_record) _failed_record->remove(name);
}

void PapyraWindow::_list_folder(Folder& f) {
    if (!watching_inbox()) return;
    QSet<QString>& seen = _seen(f);
    // A new folder under the name is watched anew on the poll timer.
    _reset_if_replaced(f);
    const auto current = counting_names(f.dir, f.inbox ? EML_EXT : MD_EXT);
    if (!current) return;  // gone: the poll timer watches it again when it is back
    const QDir d(f.dir);

    // A name whose file has left is free for the next file of that name.
    for (auto it = seen.begin(); it != seen.end();) {
        if (current->contains(*it) || f.pending.contains(*it)) ++it;
        else it = seen.erase(it);
    }
    for (auto it = f.taken_as.begin(); it != f.taken_as.end();) {
        if (current->contains(it.key()) || f.pending.contains(it.key())) ++it;
        else it = f.taken_as.erase(it);
    }
    // A failed file that has changed since is tried again.
    for (auto it = f.failed.begin(); it != f.failed.end();) {
        if (!current->contains(it.key())) {
            if (f.inbox && _failed_record) _failed_record->remove(it.key());
            it = f.failed.erase(it);
        } else if (stamp_of(d.filePath(it.key())) != it.value()) {
            seen.remove(it.key());
            if (f.inbox && _failed_record) _failed_record->remove(it.key());
            it = f.failed.erase(it);
        } else {
            ++it;
        }
    }
    for (auto it = f.settling.begin(); it != f.settling.end();) {
        if (current->contains(it.key())) ++it;
        else it = f.settling.erase(it);
    }
    for (auto it = f.open.begin(); it != f.open.end();) {
        if (current->contains(*it)) ++it;
        else it = f.open.erase(it);
    }
    const qint64 now = _clock.elapsed();
    const int settle_ms = strip_seams().settle_ms;
    for (const QString& name : *current) {
        if (seen.contains(name) || f.settling.contains(name) || f.pending.contains(name)) continue;
        if (f.inbox && _claims.contains(name)) continue;  // a dropped file's copy, being converted
        // Where events are trusted, a file whose writer is still at work is
        // taken on its close; the settle rule waits far longer for it.
        const qint64 quiet = f.watch >= 0 && f.trusted && f.open.contains(name)
                                 ? std::max<qint64>(OPEN_QUIET_MS, settle_ms)
                                 : settle_ms;
        f.settling.insert(name, Settling{stamp_of(d.filePath(name)), now, quiet});
    }
    _check_settling();
    emit folder_listed(f.dir);
}

void PapyraWindow::_check_settling() {
    const qint64 now = _clock.elapsed();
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
                it.value().stamp = stamp;
                it.value().unchanged_since_ms = now;
            } else if (now - it.value().unchanged_since_ms >= it.value().quiet_ms && stamp.size != 0) {
                // An empty file is never taken: most writers create before
                // they write. A name that cannot be looked at (a broken
                // link) goes on, and the worker reports why it fails.
                ready << it.key();
            }
            ++it;
        }
        for (const QString& name : code_point_sorted(ready)) {
            if (!watching_inbox()) break;
            _take(f, name, stamp_of(d.filePath(name)));
        }
        waiting = waiting || !f.settling.isEmpty();
    }
    if (waiting && !_settle_timer->isActive()) _settle_timer->start();
    if (!waiting) _settle_timer->stop();
}

void PapyraWindow::_archive_md(const QString& md_path) {
    // Outside the folder's own bookkeeping: for scripts and tests.
    _submit(JobKind::ForArchive, md_path);
}
