// The results panel: the result or failure on show, the buttons that act on
// exactly that one, and the counter line. During a batch, what is shown and
// what the buttons act on change together, at most about once a second, and
// the counter line counts the batch.
#include "ui/papyra_window.h"

#include "base/files.h"
#include "settings/settings.h"
#include "ui/fitted_text.h"
#include "ui/min_size.h"
#include "ui/palette.h"

#include <QAccessible>
#include <QApplication>
#include <QClipboard>
#include <QDesktopServices>
#include <QFileInfo>
#include <QHBoxLayout>
#include <QLabel>
#include <QProcess>
#include <QPushButton>
#include <QTextEdit>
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

// Lines the subject and the path always take, whatever their length: the
// preview and the buttons below them never move.
constexpr int SUBJECT_LINES = 2;
constexpr int PATH_LINES = 3;

const QString PREVIEW_CAPTION = QStringLiteral("Preview:");
const QString FAILURE_CAPTION = QStringLiteral("What went wrong:");

}  // namespace

void PapyraWindow::_build_results(QVBoxLayout* layout) {
    _results = new QWidget;
    _results->setVisible(false);
    auto* panel = new QVBoxLayout(_results);
    panel->setContentsMargins(0, 0, 0, 0);
    panel->setSpacing(6);

    // Both take the width they are given and a fixed number of lines; their
    // text is fitted to that (fitted_text.h), the whole of it a tool tip.
    _subj = plain_label(QString(), SUBJECT_STYLE);
    _subj->setSizePolicy(QSizePolicy::Ignored, QSizePolicy::Fixed);
    _subj->installEventFilter(this);
    panel->addWidget(_subj);

    auto* path_row = new QHBoxLayout;
    path_row->setSpacing(4);
    _path = plain_label(QString(), FINE_PRINT_STYLE);
    _path->setSizePolicy(QSizePolicy::Ignored, QSizePolicy::Fixed);
    _path->setAlignment(Qt::AlignLeft | Qt::AlignVCenter);
    _path->installEventFilter(this);
    path_row->addWidget(_path, 1);
    _cp_path = caption_button(QStringLiteral("Copy Path"));
    at_least_wide(_cp_path, 76);
    path_row->addWidget(_cp_path, 0, Qt::AlignTop);
    panel->addLayout(path_row);

    _preview_label = plain_label(PREVIEW_CAPTION, CAPTION_STYLE);
    panel->addWidget(_preview_label);
    _preview = new QTextEdit;
    _preview->setReadOnly(true);
    _preview->setAcceptRichText(false);
    _preview->setMinimumHeight(72);  // three lines of text
    // Only its least height counts when the strip is laid out, so that the
    // least strip stays small; the rest of the height is its stretch.
    _preview->setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Ignored);
    _preview->setAccessibleName(QStringLiteral("Preview"));
    panel->addWidget(_preview, 1);  // all the height the window has to spare

    auto* buttons = new QHBoxLayout;
    buttons->setSpacing(6);
    _cp_md = caption_button(QStringLiteral("Copy Markdown"));
    buttons->addWidget(_cp_md);
    _open = caption_button(QStringLiteral("Open Folder"));
    buttons->addWidget(_open);
    _reset_btn = caption_button(QStringLiteral("OK"));
    _reset_btn->setToolTip(QStringLiteral("Clear this result"));
    at_least_wide(_reset_btn, 40);
    _reset_btn->setStyleSheet(DISMISS_BUTTON_STYLE);
    buttons->addWidget(_reset_btn);
    panel->addLayout(buttons);

    layout->addWidget(_results, 1);
    _fit_labels();
}

bool PapyraWindow::eventFilter(QObject* watched, QEvent* event) {
    // A new width fits the subject and the path anew; their heights are fixed.
    if ((watched == _subj || watched == _path) && event->type() == QEvent::Resize) _fit_labels();
    return QMainWindow::eventFilter(watched, event);
}

void PapyraWindow::_fit_labels() {
    show_fitted(_subj, _subj->accessibleName(), SUBJECT_LINES, Fit::Words);
    show_fitted(_path, _path->accessibleName(), PATH_LINES, Fit::Anywhere);
}

void PapyraWindow::_report(const QString& text, bool success) {
    _pending_report = PendingReport{text, success};
    if (_jobs_in_flight == 0) _flush_display();
}

void PapyraWindow::_show_result(const QString& subject, const QString& md_path, const QString& markdown,
                                bool from_job) {
    PendingResult r;
    r.subject = subject;
    r.md_path = md_path;
    r.markdown = markdown;
    r.folder = OUTBOX;
    if (!from_job) {
        // Asked for by a click: it covers whatever the batch had on show.
        _failure_on_show = false;
        _pending_result = std::move(r);
        _flush_display();
        return;
    }
    _set_result(std::move(r));
}

void PapyraWindow::_show_failure(const JobOutcome& o) {
    const bool archiving = o.job.kind == JobKind::ForArchive;
    // Where the file is now: a dropped file's copy in the inbox stays there.
    const QString file = !o.inbox_copy.isEmpty() && QFileInfo::exists(o.inbox_copy) ? o.inbox_copy
                                                                                    : o.job.path;
    const bool kept = !file.isEmpty() && QFileInfo::exists(file);
    // A dropped message that never became a file has no name of its own.
    const QString name = file.isEmpty() ? QStringLiteral("the dropped message")
                                        : readable(QFileInfo(file).fileName());
    const QString where = archiving ? QStringLiteral("for_archive") : QStringLiteral("the inbox");
    QString advice;
    if (file.isEmpty()) {
        advice = QStringLiteral(
            "Nothing was saved. Save the message as an .eml file in the mail program, "
            "then drop that file or save it into the inbox.");
    } else if (!kept) {
        advice = QStringLiteral("The file is not there any more. Drop or save it again.");
    } else if (o.job.kind == JobKind::Drop && o.inbox_copy.isEmpty()) {
        advice = QStringLiteral(
            "Nothing was copied into the inbox. Check the file with Open Folder, then drop it again.");
    } else {
        advice = QStringLiteral(
                     "The file stays in %1 and is tried again when it changes. Open Folder shows it: "
                     "save a good copy over it, or move it away.")
                     .arg(where);
    }
    PendingResult r;
    r.failed = true;
    r.subject = (archiving ? QStringLiteral("Not archived: ") : QStringLiteral("Not converted: ")) + name;
    r.md_path = readable(file);
    r.markdown = o.error + QStringLiteral("\n\n") + advice;
    r.folder = file.isEmpty() ? INBOX : QFileInfo(file).absolutePath();
    _set_result(std::move(r));
}

void PapyraWindow::_set_result(PendingResult r) {
    // In a batch a failure stays on show: the successes after it can be
    // found in the outbox, the failure needs the user. (A new batch, a
    // click's result and dismissing end this.)
    if (_failure_on_show && !r.failed) return;
    if (r.failed) _failure_on_show = true;
    _pending_result = std::move(r);
    if (_jobs_in_flight == 0) _flush_display();
}

void PapyraWindow::_flush_display() {
    if (_pending_result) {
        PendingResult r = std::move(*_pending_result);
        _pending_result.reset();
        // What the buttons act on changes with what is shown, never before.
        _md_path = r.md_path;
        _folder = r.folder;
        _markdown = r.failed ? QString() : r.markdown;
        _cp_md->setEnabled(!r.failed);
        const QString subject_style = r.failed ? FAILURE_SUBJECT_STYLE : SUBJECT_STYLE;
        if (_subj->styleSheet() != subject_style) _subj->setStyleSheet(subject_style);
        _preview_label->setText(r.failed ? FAILURE_CAPTION : PREVIEW_CAPTION);
        _subj->setAccessibleName(r.subject);
        _path->setAccessibleName(r.md_path);
        if (_results->isHidden()) {
            _results->setVisible(true);
            _hold_least_height();
        }
        _fit_labels();
        _preview->setPlainText(r.markdown);
    }
    if (_jobs_in_flight > 0) {
        _show_progress();
        return;  // the batch's last report comes when it ends
    }
    if (_pending_report) {
        const PendingReport r = std::move(*_pending_report);
        _pending_report.reset();
        _tell(r.text, r.success);
    }
}

void PapyraWindow::_tell(const QString& text, bool success) {
    const QString style = success ? SUCCESS_STATUS_STYLE : ERROR_STATUS_STYLE;
    if (_counter->styleSheet() != style) _counter->setStyleSheet(style);
    // A label without an accessible name announces a new text itself; the
    // same message again ("Enter a topic first" twice) is news as well, but
    // there the label stays silent.
    const bool again = _counter->text() == text;
    _counter->setText(text);
    if (again) {
        QAccessibleEvent repeated(_counter, QAccessible::NameChanged);
        QAccessible::updateAccessibility(&repeated);
    }
}

void PapyraWindow::_show_progress() {
    // A long batch shows its newest result about once a second, also while a
    // slow message holds its worker and no other one ends.
    if (_pending_result && _jobs_in_flight > 0) {
        if (_since_flush.elapsed() >= BATCH_REDRAW_MS) {
            _since_flush.start();
            _flush_display();  // comes back here with nothing pending
            return;
        }
        if (!_progress_timer->isActive()) _progress_timer->start();
    }
    // "<done> of <done + waiting>" while more than one message is in the
    // batch; a single conversion shows its outcome only.
    const int total = _batch_done + waiting_jobs();
    if (waiting_jobs() == 0 || total < 2) return;
    const QString text = QStringLiteral("%1 of %2").arg(_batch_done).arg(total);
    if (_counter->styleSheet() != SUCCESS_STATUS_STYLE) _counter->setStyleSheet(SUCCESS_STATUS_STYLE);
    if (_counter->text() != text) _counter->setText(text);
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
    // this click: the click dismisses it too. The initiate panel is not the
    // result's: its fields stay as they are.
    _pending_result.reset();
    _pending_report.reset();
    _failure_on_show = false;
    _results->setVisible(false);
    _md_path.clear();
    _folder.clear();
    _markdown.clear();
    _counter->setText(QString());
    if (_jobs_in_flight == 0) drop_zone->show_idle();
}
