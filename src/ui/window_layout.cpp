// The window's frame, widget tree, size and place, and the road from a drop
// (or files named on the command line) to the worker and back; the results
// panel is in window_results.cpp.
#include "ui/papyra_window.h"

#include "convert/inbox_drop.h"
#include "base/file_events.h"
#include "convert/engine.h"
#include "convert/intake.h"
#include "generated/version.h"
#include "base/files.h"
#include "settings/settings.h"
#include "ui/fitted_text.h"
#include "ui/min_size.h"
#include "ui/palette.h"

#include <QApplication>
#include <QCloseEvent>
#include <QDir>
#include <QFileInfo>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QScreen>
#include <QScrollArea>
#include <QEventLoop>
#include <QThread>
#include <QTextEdit>
#include <QTimer>
#include <QVBoxLayout>

#include <algorithm>

using namespace papyra;

namespace {

// Texts shown to the user come from messages and file names: never let Qt
// read them as rich text.
QLabel* plain_label(const QString& text, const QString& style) {
    auto* label = new QLabel(text);
    label->setTextFormat(Qt::PlainText);
    label->setStyleSheet(style);
    return label;
}

// The height the strip opens at when it remembers none.
constexpr int FIRST_HEIGHT = 800;
// Lines the counter line always takes (an error naming a path wraps).
constexpr int COUNTER_LINES = 2;

// Wayland lets no window place itself, nor say where it is.
bool places_itself() { return !QGuiApplication::platformName().startsWith(QLatin1String("wayland")); }

// Whether the file's folder is `folder`, as written.
bool same_file_folder(const QString& file, const QString& folder) {
    return QDir::cleanPath(QFileInfo(file).absolutePath()) ==
           QDir::cleanPath(QFileInfo(folder).absoluteFilePath());
}

}  // namespace

PapyraWindow::PapyraWindow(QWidget* parent) : QMainWindow(parent) {
    // 1. Frame. The width setting is the width the strip opens at and the
    // least it can have; the user may widen it. The height and place come
    // after the widget tree (_restore_place), which decides the least height.
    setWindowTitle(QStringLiteral("Papyra"));
    setMinimumWidth(int(STRIP_WIDTH));
    setMinimumHeight(int(MIN_HEIGHT));
    if (CFG.always_on_top) setWindowFlag(Qt::WindowStaysOnTopHint, true);

    // 2. Scroll area, inner widget, header, subtitle, drop zone, results.
    auto* scroll = new QScrollArea;
    scroll->setWidgetResizable(true);
    scroll->setFrameShape(QFrame::NoFrame);
    scroll->setStyleSheet(SCROLL_AREA_STYLE);
    auto* inner = new QWidget;
    auto* layout = new QVBoxLayout(inner);
    layout->setContentsMargins(12, 12, 12, 12);
    layout->setSpacing(8);

    auto* header = new QHBoxLayout;
    header->setContentsMargins(0, 0, 0, 0);
    header->addStretch();
    header->addWidget(plain_label(QStringLiteral("Papyra"), TITLE_STYLE));
    header->addStretch();
    header->addWidget(plain_label(QStringLiteral("v" PAPYRA_VERSION), CAPTION_STYLE), 0,
                      Qt::AlignRight | Qt::AlignBottom);
    layout->addLayout(header);

    QLabel* subtitle = plain_label(QStringLiteral("EML \u2192 Clean Markdown \u2192 Your LLM"),
                                   CAPTION_STYLE);
    subtitle->setAlignment(Qt::AlignCenter);
    layout->addWidget(subtitle);

    drop_zone = new DropZone;
    layout->addWidget(drop_zone);
    _build_results(layout);
    connect(drop_zone, &DropZone::file_dropped, this, &PapyraWindow::_take_drop);
    connect(drop_zone, &DropZone::message_dropped, this, &PapyraWindow::_take_message);
    connect(_cp_path, &QPushButton::clicked, this, &PapyraWindow::_copy_path);
    connect(_cp_md, &QPushButton::clicked, this, &PapyraWindow::_copy_md);
    connect(_open, &QPushButton::clicked, this, &PapyraWindow::_open_folder);
    connect(_reset_btn, &QPushButton::clicked, this, &PapyraWindow::_reset);

    // 3. Initiate panel; reads the state file, the window's place included.
    _build_initiate_panel(layout);

    // 4. Counter line, folder paths, and the stretch that packs all above.
    // No accessible name: the label's text is what a screen reader reads,
    // and each new text is announced (_flush_display). A long message, an
    // error naming a path, wraps within the strip.
    _counter = plain_label(QString(), FINE_PRINT_STYLE);
    _counter->setAlignment(Qt::AlignCenter);
    _counter->setWordWrap(true);
    layout->addWidget(_counter);
    QLabel* folders = plain_label(QStringLiteral("inbox: %1\noutbox: %2").arg(INBOX, OUTBOX),
                                  FINE_PRINT_STYLE);
    folders->setWordWrap(true);
    folders->setAlignment(Qt::AlignCenter);
    layout->addWidget(folders);
    // Takes the height left while no result is shown; a result's preview
    // takes it otherwise (the panel's stretch is 1, this one's 0).
    layout->addStretch();

    scroll->setWidget(inner);
    setCentralWidget(scroll);
    _progress_timer = new QTimer(this);
    _progress_timer->setSingleShot(true);
    _progress_timer->setInterval(PROGRESS_MS);
    connect(_progress_timer, &QTimer::timeout, this, &PapyraWindow::_show_progress);
    _restore_place();

    // 5. No result yet.
    _md_path.clear();
    _folder.clear();
    _markdown.clear();
    _count = 0;

    // 6. Folders; a failure here keeps the window from being shown.
    ensure_dir(INBOX);
    ensure_dir(OUTBOX);
    ensure_dir(FOR_ARCHIVE);

    // 7. The engine, then watching, last.
    _engine = std::make_unique<ConversionEngine>();
    _setup_watching();
}

PapyraWindow::~PapyraWindow() {
    _stopping = true;
    // Jobs not begun leave their files; those under way go to their end.
    _engine.reset();
}

quint64 PapyraWindow::_submit(JobKind kind, const QString& path, const QString& key) {
    const Job job{++_last_job_id, kind, path, key, _clock.elapsed()};
    if (_jobs_in_flight++ == 0) {
        // A new batch: counted from here until the queue is empty again.
        _since_flush.start();
        _batch_done = 0;
        _batch_failed = 0;
        _failure_on_show = false;
    }
    if (kind != JobKind::ForArchive) ++_messages_in_flight;
    if (!_progress_timer->isActive()) _progress_timer->start();
    drop_zone->show_working();
    EngineTask task;
    // Two versions of one watched file run, and so commit, in take order.
    task.key = key.isEmpty()
                   ? QString()
                   : (kind == JobKind::ForArchive ? QStringLiteral("a/") : QStringLiteral("i/")) + key;
    task.bytes = std::max<qint64>(stamp_of(path).size, 0);
    // The outcome comes back through this window's own event queue; the
    // engine has ended every job before the window goes.
    task.run = [this, job](bool stopping) {
        const std::atomic<bool> skip{stopping || _stopping};
        const JobOutcome outcome = run_job(job, _claims, skip, _takes);
        QMetaObject::invokeMethod(
            this, [this, outcome] { _job_done(outcome); }, Qt::QueuedConnection);
    };
    _engine->submit(std::move(task));
    emit job_taken(job.id, path);
    return job.id;
}

void PapyraWindow::_job_done(const JobOutcome& o) {
    --_jobs_in_flight;
    ++_batch_done;
    if (o.job.kind != JobKind::ForArchive) --_messages_in_flight;
    const QString name = QFileInfo(o.job.path).fileName();
    Folder& folder = _folders[o.job.kind == JobKind::ForArchive ? 1 : 0];
    const bool watched = !o.job.key.isEmpty();
    // Whether a later version of the same file is already on its way.
    int later = 0;
    if (watched) {
        later = --folder.pending[name];
        if (later <= 0) folder.pending.remove(name);
    }
    using Status = JobOutcome::Status;
    switch (o.status) {
    case Status::Done:
        ++_count;
        if (o.job.kind == JobKind::ForArchive) {
            _report(QStringLiteral("Archived: ") + readable(name), true);
        } else {
            // Workers finish out of order: the newest message taken stays shown.
            if (o.job.id > _shown_job_id) {
                _shown_job_id = o.job.id;
                _show_result(o.subject, o.md_path, o.markdown);
            }
            QString text = o.already_present
                               ? QStringLiteral("Already converted: ") +
                                     readable(QFileInfo(o.md_path).fileName())
                               : QStringLiteral("%1 email%2 converted%3")
                                     .arg(_count)
                                     .arg(_count == 1 ? QString() : QStringLiteral("s"))
                                     .arg(o.note.isEmpty() ? QString() : QStringLiteral("; ") + o.note);
            // A batch that ended well but not all of it says so.
            if (_jobs_in_flight == 0 && _batch_failed > 0)
                text += QStringLiteral(", %1 failed").arg(_batch_failed);
            _report(text, _jobs_in_flight > 0 || _batch_failed == 0);
        }
        // The file has left its folder: a new one of that name is new.
        if (watched) {
            _seen(folder).remove(name);
            _forget_failed(folder, name);
        }
        break;
    case Status::Failed:
        ++_batch_failed;
        // Shown where a result is shown, with what to do; the counter line
        // names the file.
        _show_failure(o);
        _report((o.job.kind == JobKind::ForArchive ? QStringLiteral("Not archived: ")
                                                   : QStringLiteral("Not converted: ")) +
                    readable(name),
                false);
        // Not taken again until it changes: a file that failed while it was
        // still being written gets another chance, a bad one stays put. A
        // file dropped from the inbox itself is watched like any other; a
        // dropped file's copy left in the inbox as well.
        if (watched) {
            if (later <= 0 && o.taken.exists()) {
                folder.failed.insert(name, o.taken);
                if (folder.inbox && _failed_record)
                    _failed_record->add(name, FailedFile{o.taken.size, o.taken.mtime_ns});
            }
        } else if (!o.inbox_copy.isEmpty() && QFileInfo(o.inbox_copy).exists()) {
            const QString copy = QFileInfo(o.inbox_copy).fileName();
            const FileStamp stamp = stamp_of(o.inbox_copy);
            _seen_files.insert(copy);
            folder.settling.remove(copy);
            folder.taken_as.insert(copy, stamp);
            folder.failed.insert(copy, stamp);
            if (_failed_record) _failed_record->add(copy, FailedFile{stamp.size, stamp.mtime_ns});
        }
        break;
    case Status::Changed:
        // Nothing was filed. Its writer's close brings it back, or, where
        // events are not had, it is taken again once it has settled.
        if (watched && later <= 0) {
            _seen(folder).remove(name);
            folder.taken_as.remove(name);
        }
        break;
    case Status::Skipped: break;
    }
    if (!o.inbox_copy.isEmpty()) _claims.remove(QFileInfo(o.inbox_copy).fileName());
    if (watched || !o.inbox_copy.isEmpty()) _on_dir_changed(folder.dir);

    if (_jobs_in_flight == 0 || _since_flush.elapsed() >= BATCH_REDRAW_MS) {
        _flush_display();
        _since_flush.start();
    } else if (!_progress_timer->isActive()) {
        _progress_timer->start();
    }
    if (_jobs_in_flight == 0) {
        // The last job's timer brings the idle look back, unless more work
        // has come by then.
        QTimer::singleShot(IDLE_LOOK_DELAY_MS, drop_zone, [this] {
            if (_jobs_in_flight == 0) drop_zone->show_idle();
        });
    }
    emit job_finished(o.job.id);
}

quint64 PapyraWindow::_take_drop(const QString& filepath) {
    if (!watching_inbox()) {
        // Its copy in the inbox would be the other strip's to take as well.
        _refuse_second_strip();
        return 0;
    }
    // A file dropped from the inbox itself is this job's, not the watcher's,
    // and is then watched like a file the watcher took: taken again when it
    // changed while it was read, or failed and has changed since.
    if (same_file_folder(filepath, INBOX) && !QFileInfo(filepath).isSymLink()) {
        const QString name = QFileInfo(filepath).fileName();
        Folder& f = _folders[0];
        _seen_files.insert(name);
        f.settling.remove(name);
        f.open.remove(name);
        f.taken_as.insert(name, stamp_of(filepath));
        ++f.pending[name];
        return _submit(JobKind::Drop, filepath, name);
    }
    return _submit(JobKind::Drop, filepath);
}

void PapyraWindow::on_drop(const QString& filepath) {
    const quint64 id = _take_drop(filepath);
    if (id == 0) return;
    QEventLoop loop;
    bool done = false;
    const auto connection = connect(this, &PapyraWindow::job_finished, &loop, [&](quint64 finished) {
        if (finished != id) return;
        done = true;
        loop.quit();
    });
    if (!done) loop.exec();
    disconnect(connection);
    _flush_display();
}


void PapyraWindow::take_files(const QStringList& files) {
    for (const QString& file : files) {
        if (watching_inbox()) {
            _take_drop(file);
            continue;
        }
        // Another strip has the inbox: the file goes where that one looks.
        try {
            hand_file_to_inbox(file);
        } catch (const std::exception& e) {
            _report(QStringLiteral("Error: ") + QString::fromUtf8(e.what()), false);
        }
    }
}

quint64 PapyraWindow::_take_message(const QByteArray& message) {
    if (!watching_inbox()) {
        _refuse_second_strip();
        return 0;
    }
    if (message.size() > MAX_DROPPED_MESSAGE_BYTES) {
        JobOutcome refused;
        refused.job.kind = JobKind::Drop;
        refused.error = QStringLiteral("The dropped message is larger than 64 MiB, more than a drop takes.");
        _show_failure(refused);
        _report(QStringLiteral("Not converted: the dropped message"), false);
        return 0;
    }
    QString path;
    try {
        path = hand_bytes_to_inbox(message);
    } catch (const std::exception& e) {
        JobOutcome failed;
        failed.job.kind = JobKind::Drop;
        failed.error = QString::fromUtf8(e.what());
        _show_failure(failed);
        _report(QStringLiteral("Not converted: the dropped message"), false);
        return 0;
    }
    // Now a file of the inbox like any other, but this drop's to convert.
    return _take_drop(path);
}

void PapyraWindow::_hold_least_height() {
    // Two lines, whatever it says: a report never pushes what is below it.
    hold_lines(_counter, COUNTER_LINES);
    // The least height holds the whole strip with a result on show, so the
    // counter line and the initiate panel are never scrolled away.
    const int least = std::max(int(MIN_HEIGHT), _fitted_minimum_height());
    if (minimumHeight() != least) setMinimumHeight(least);
}

void PapyraWindow::showEvent(QShowEvent* event) {
    // Fonts and style sheets are final once the window is about to show:
    // the least height is measured again with them.
    _hold_least_height();
    QMainWindow::showEvent(event);
}

void PapyraWindow::_restore_place() {
    _hold_least_height();
    QSize size(int(STRIP_WIDTH), FIRST_HEIGHT);
    if (_saved.size) size = *_saved.size;
    const QRect room = screen() ? screen()->availableGeometry() : QRect();
    if (room.isValid()) size = size.boundedTo(room.size());
    resize(size.expandedTo(minimumSize()));
    if (_saved.position && places_itself()) {
        // Only onto a screen that is there now: a monitor may have gone.
        for (const QScreen* s : QGuiApplication::screens()) {
            if (s->availableGeometry().contains(*_saved.position)) {
                move(*_saved.position);
                break;
            }
        }
    }
}

int PapyraWindow::_fitted_minimum_height() {
    auto* scroll = qobject_cast<QScrollArea*>(centralWidget());
    QWidget* inner = scroll ? scroll->widget() : nullptr;
    if (!inner) return 0;
    inner->ensurePolished();
    const bool hidden = _results->isHidden();
    _results->setVisible(true);
    // Laid out at the least width first: the labels that wrap (the drop
    // zone's hint among them) take their height from the width they get.
    if (inner->width() != int(STRIP_WIDTH)) inner->resize(int(STRIP_WIDTH), inner->height());
    inner->layout()->activate();
    // The scroll area gives its widget the height the widget asks for at its
    // width, never less: that is what must fit at the least width.
    const int needed = inner->layout()->totalHeightForWidth(int(STRIP_WIDTH));
    const int least = std::max(needed, inner->layout()->totalMinimumSize().height());
    _results->setVisible(!hidden);
    return least;
}

void PapyraWindow::_save_place() {
    SavedState next = _saved;
    next.size = size();
    if (places_itself()) next.position = pos();
    else next.position.reset();
    try {
        write_state_file(STATE_FILE, next);
        _saved = next;
    } catch (const std::exception&) {
        // A folder the user cannot write: the strip opens at its first size.
    }
}

void PapyraWindow::closeEvent(QCloseEvent* event) {
    _save_place();
    QMainWindow::closeEvent(event);
}
