// The window's frame and widget tree, the conversion handler and the results
// panel's buttons.
#include "ui/papyra_window.h"

#include "convert/intake.h"
#include "generated/version.h"
#include "base/files.h"
#include "settings/settings.h"
#include "ui/min_size.h"
#include "ui/palette.h"

#include <QAccessible>
#include <QApplication>
#include <QClipboard>
#include <QDesktopServices>
#include <QDir>
#include <QFileInfo>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QProcess>
#include <QPushButton>
#include <QScrollArea>
#include <QEventLoop>
#include <QTextEdit>
#include <QThread>
#include <QTimer>
#include <QUrl>
#include <QVBoxLayout>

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

// The button's own caption is kept as a property: "Copied!" flashes over it
// and the caption comes back from here, not from the current text.
const char* const OWN_CAPTION = "papyra_caption";

// No accessible name of its own: the caption is the name, so a screen reader
// reads "Copied!" while it shows.
QPushButton* caption_button(const QString& caption) {
    auto* btn = new QPushButton(caption);
    btn->setProperty(OWN_CAPTION, caption);
    return btn;
}

// Whether the file's folder is `folder`, as written.
bool same_file_folder(const QString& file, const QString& folder) {
    return QDir::cleanPath(QFileInfo(file).absolutePath()) ==
           QDir::cleanPath(QFileInfo(folder).absoluteFilePath());
}

}  // namespace

PapyraWindow::PapyraWindow(QWidget* parent) : QMainWindow(parent) {
    // 1. Frame. resize() respects the minimum, so a minimum height above 800
    // is the first height.
    setWindowTitle(QStringLiteral("Papyra"));
    setFixedWidth(int(STRIP_WIDTH));
    setMinimumHeight(int(MIN_HEIGHT));
    resize(int(STRIP_WIDTH), 800);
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
    connect(_cp_path, &QPushButton::clicked, this, &PapyraWindow::_copy_path);
    connect(_cp_md, &QPushButton::clicked, this, &PapyraWindow::_copy_md);
    connect(_open, &QPushButton::clicked, this, &PapyraWindow::_open_folder);
    connect(_reset_btn, &QPushButton::clicked, this, &PapyraWindow::_reset);

    // 3. Initiate panel; reads the state file.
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
    layout->addStretch();

    scroll->setWidget(inner);
    setCentralWidget(scroll);

    // 5. No result yet.
    _md_path.clear();
    _folder.clear();
    _markdown.clear();
    _count = 0;

    // 6. Folders; a failure here keeps the window from being shown.
    ensure_dir(INBOX);
    ensure_dir(OUTBOX);
    ensure_dir(FOR_ARCHIVE);

    // 7. The worker, then watching, last.
    _worker_thread = new QThread(this);
    _worker_thread->setObjectName(QStringLiteral("papyra-worker"));
    _worker = new QObject;
    _worker->moveToThread(_worker_thread);
    connect(_worker_thread, &QThread::finished, _worker, &QObject::deleteLater);
    _worker_thread->start();
    try {
        _setup_watching();
    } catch (...) {
        _worker_thread->quit();
        _worker_thread->wait();
        throw;
    }
}

PapyraWindow::~PapyraWindow() {
    _stopping = true;
    _worker_thread->requestInterruption();
    _worker_thread->quit();
    _worker_thread->wait();
}

quint64 PapyraWindow::_submit(JobKind kind, const QString& path) {
    const Job job{++_last_job_id, kind, path};
    if (_jobs_in_flight++ == 0) _since_flush.start();
    drop_zone->show_working();
    // Queued on the worker's thread in the order handed over; the outcome
    // comes back through this window's own event queue, and is dropped with
    // the window if that has gone meanwhile.
    QMetaObject::invokeMethod(
        _worker,
        [this, job] {
            const JobOutcome outcome = run_job(job, _claims, _stopping);
            QMetaObject::invokeMethod(
                this, [this, outcome] { _job_done(outcome); }, Qt::QueuedConnection);
        },
        Qt::QueuedConnection);
    return job.id;
}

void PapyraWindow::_job_done(const JobOutcome& o) {
    --_jobs_in_flight;
    const QString name = QFileInfo(o.job.path).fileName();
    Folder& folder = _folders[o.job.kind == JobKind::ForArchive ? 1 : 0];
    using Status = JobOutcome::Status;
    switch (o.status) {
    case Status::Done:
        ++_count;
        if (o.job.kind == JobKind::ForArchive) {
            _report(QStringLiteral("Archived: ") + readable(name), true);
        } else {
            _show_result(o.subject, o.md_path, o.markdown);
            if (o.already_present)
                _report(QStringLiteral("Already converted: ") + readable(QFileInfo(o.md_path).fileName()),
                        true);
            else
                _report(QStringLiteral("%1 email%2 converted%3")
                            .arg(_count)
                            .arg(_count == 1 ? QString() : QStringLiteral("s"))
                            .arg(o.note.isEmpty() ? QString() : QStringLiteral("; ") + o.note),
                        true);
        }
        // The file has left its folder: a new one of that name is new.
        if (o.job.kind != JobKind::Drop) _seen(folder).remove(name);
        break;
    case Status::Failed:
        _report((o.job.kind == JobKind::ForArchive ? QStringLiteral("Archive error: ")
                                                   : QStringLiteral("Error: ")) +
                    o.error,
                false);
        // Not taken again until it changes: a file that failed while it was
        // still being written gets another chance, a bad one stays put.
        if (o.job.kind != JobKind::Drop) {
            folder.failed.insert(name, o.taken);
        } else if (!o.inbox_copy.isEmpty() && QFileInfo(o.inbox_copy).exists()) {
            const QString copy = QFileInfo(o.inbox_copy).fileName();
            _seen_files.insert(copy);
            folder.settling.remove(copy);
            folder.failed.insert(copy, stamp_of(o.inbox_copy));
        }
        break;
    case Status::Changed:
        // Nothing was filed; it is taken again once it has settled. A
        // dropped file's copy in the inbox is left to the watcher.
        if (o.job.kind != JobKind::Drop) _seen(folder).remove(name);
        break;
    case Status::Skipped: break;
    }
    if (!o.inbox_copy.isEmpty()) _claims.remove(QFileInfo(o.inbox_copy).fileName());
    if (o.job.kind != JobKind::Drop || !o.inbox_copy.isEmpty()) _on_dir_changed(folder.dir);

    if (_jobs_in_flight == 0 || _since_flush.elapsed() >= 1000) {
        _flush_display();
        _since_flush.start();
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

void PapyraWindow::_build_results(QVBoxLayout* layout) {
    _results = new QWidget;
    _results->setVisible(false);
    auto* panel = new QVBoxLayout(_results);
    panel->setContentsMargins(0, 0, 0, 0);
    panel->setSpacing(6);

    _subj = plain_label(QString(), SUBJECT_STYLE);
    _subj->setWordWrap(true);
    panel->addWidget(_subj);

    auto* path_row = new QHBoxLayout;
    path_row->setSpacing(4);
    _path = plain_label(QString(), FINE_PRINT_STYLE);
    _path->setWordWrap(true);
    _path->setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Preferred);
    path_row->addWidget(_path, 1);
    _cp_path = caption_button(QStringLiteral("Copy Path"));
    at_least_wide(_cp_path, 76);
    path_row->addWidget(_cp_path);
    panel->addLayout(path_row);

    panel->addWidget(plain_label(QStringLiteral("Preview:"), CAPTION_STYLE));
    _preview = new QTextEdit;
    _preview->setReadOnly(true);
    _preview->setAcceptRichText(false);
    _preview->setMinimumHeight(120);
    _preview->setAccessibleName(QStringLiteral("Preview"));
    panel->addWidget(_preview);

    auto* buttons = new QHBoxLayout;
    buttons->setSpacing(6);
    _cp_md = caption_button(QStringLiteral("Copy Markdown"));
    buttons->addWidget(_cp_md);
    _open = caption_button(QStringLiteral("Open Folder"));
    buttons->addWidget(_open);
    _reset_btn = caption_button(QStringLiteral("OK"));
    at_least_wide(_reset_btn, 40);
    _reset_btn->setStyleSheet(DISMISS_BUTTON_STYLE);
    buttons->addWidget(_reset_btn);
    panel->addLayout(buttons);

    layout->addWidget(_results);
}

void PapyraWindow::_report(const QString& text, bool success) {
    _pending_report = PendingReport{text, success};
    if (_jobs_in_flight == 0) _flush_display();
}

void PapyraWindow::_show_result(const QString& subject, const QString& md_path, const QString& markdown) {
    // The last result is what the copy and open buttons act on, at once,
    // even while its display waits for the end of a batch.
    _md_path = md_path;
    _folder = OUTBOX;
    _markdown = markdown;
    _pending_result = PendingResult{subject, md_path, markdown};
    if (_jobs_in_flight == 0) _flush_display();
}

void PapyraWindow::_flush_display() {
    if (_pending_result) {
        const PendingResult r = std::move(*_pending_result);
        _pending_result.reset();
        _subj->setText(r.subject);
        _path->setText(r.md_path);
        _preview->setPlainText(r.markdown);
        _results->setVisible(true);
    }
    if (_pending_report) {
        const PendingReport r = std::move(*_pending_report);
        _pending_report.reset();
        const QString style = r.success ? SUCCESS_STATUS_STYLE : ERROR_STATUS_STYLE;
        if (_counter->styleSheet() != style) _counter->setStyleSheet(style);
        // A label without an accessible name announces a new text itself;
        // the same message again ("Enter a topic first" twice) is news as
        // well, but there the label stays silent.
        const bool again = _counter->text() == r.text;
        _counter->setText(r.text);
        if (again) {
            QAccessibleEvent repeated(_counter, QAccessible::NameChanged);
            QAccessible::updateAccessibility(&repeated);
        }
    }
}

quint64 PapyraWindow::_take_drop(const QString& filepath) {
    if (!watching_inbox()) {
        // Its copy in the inbox would be the other strip's to take as well.
        _refuse_second_strip();
        return 0;
    }
    // A file dropped from the inbox itself is this job's, not the watcher's.
    if (same_file_folder(filepath, INBOX)) {
        const QString name = QFileInfo(filepath).fileName();
        _seen_files.insert(name);
        _folders[0].settling.remove(name);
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

void PapyraWindow::_copy_path() {
    if (_md_path.isEmpty()) return;
    QGuiApplication::clipboard()->setText(_md_path);
    _flash_btn(_cp_path, QStringLiteral("Copied!"));
}

void PapyraWindow::_copy_md() {
    if (_markdown.isEmpty()) return;
    QGuiApplication::clipboard()->setText(_markdown);
    _flash_btn(_cp_md, QStringLiteral("Copied!"));
}

void PapyraWindow::_flash_btn(QPushButton* btn, const QString& msg) {
    btn->setText(msg);
    const QString own = btn->property(OWN_CAPTION).toString();
    QTimer::singleShot(COPIED_CAPTION_MS, btn, [btn, own] { btn->setText(own); });
}

void PapyraWindow::_open_folder() {
    if (_folder.isEmpty()) return;
    // A relative folder named "-..." would read as an option of the opener.
    const QString folder = _folder.startsWith(u'-') ? QStringLiteral("./") + _folder : _folder;
    // One argument, no shell: a folder name is never read as a command. The
    // opener is not waited for: some openers stay in the foreground until
    // the file manager closes, which would freeze the strip. A failure to
    // start it reports nothing and changes nothing.
#if defined(Q_OS_MACOS)
    QProcess::startDetached(QStringLiteral("open"), {folder});
#elif defined(Q_OS_WIN)
    QDesktopServices::openUrl(QUrl::fromLocalFile(folder));
#else
    QProcess::startDetached(QStringLiteral("xdg-open"), {folder});
#endif
}

void PapyraWindow::_reset() {
    // A result or report still waiting for the end of a batch came before
    // this click: the click dismisses it too.
    _pending_result.reset();
    _pending_report.reset();
    _results->setVisible(false);
    _md_path.clear();
    _folder.clear();
    _markdown.clear();
    _topic_input->clear();
    _counter->setText(QString());
    drop_zone->show_idle();
}
