#pragma once
// The strip: the program's only window. Its code is split by concern:
// window_layout.cpp (frame, widget tree, conversion results and their
// buttons), window_watch.cpp (inbox and for_archive watching),
// window_initiate.cpp (the initiate panel and its state file). Conversions,
// archiving and index writes run on the conversion engine's workers
// (convert/engine.h, strip_worker.h), several at once; this thread only
// draws, hears folder events, lists folders and shows outcomes.
//
// Outside any namespace, like DropZone, so that Qt sees the plain class names.
#include "base/inbox_lock.h"
#include "convert/failed_record.h"
#include "convert/versions.h"
#include "ui/drop_zone.h"
#include "ui/state_file.h"
#include "ui/strip_worker.h"

#include <QElapsedTimer>
#include <QHash>
#include <QMainWindow>
#include <QSet>
#include <QString>
#include <QStringList>
#include <atomic>
#include <memory>
#include <optional>
#include <utility>

class QSocketNotifier;
class QTimer;
namespace papyra {
class ConversionEngine;
namespace platform {
class FolderEvents;
}
}  // namespace papyra
class QLabel;
class QLineEdit;
class QPushButton;
class QTextEdit;
class QVBoxLayout;

// How long the drop zone keeps its working look after a conversion, and a
// copy button its "Copied!" caption.
inline constexpr int IDLE_LOOK_DELAY_MS = 500;
inline constexpr int COPIED_CAPTION_MS = 1500;
// How often a long batch brings the result on show up to date, and the
// counter line its progress.
inline constexpr int BATCH_REDRAW_MS = 1000;
inline constexpr int PROGRESS_MS = 250;

class PapyraWindow : public QMainWindow {
    Q_OBJECT
public:
    // Needs the settings loaded. Throws papyra::Error when a folder cannot be
    // created or listed; the window must then not be shown.
    explicit PapyraWindow(QWidget* parent = nullptr);
    // Waits for the jobs under way to end (nothing is left half-written);
    // jobs not yet begun are dropped and their files stay where they are.
    ~PapyraWindow() override;

    // Members in the order construction sets them. They are public so that the
    // window's tests can reach each widget by the name used throughout.
    DropZone* drop_zone = nullptr;
    QWidget* _results = nullptr;
    QLabel* _subj = nullptr;
    QLabel* _path = nullptr;
    QPushButton* _cp_path = nullptr;
    QLabel* _preview_label = nullptr;  // "Preview:", or "What went wrong:" over a failure
    QTextEdit* _preview = nullptr;
    QPushButton* _cp_md = nullptr;
    QPushButton* _open = nullptr;
    QPushButton* _reset_btn = nullptr;
    QLineEdit* _name_input = nullptr;
    QLineEdit* _topic_input = nullptr;
    QPushButton* _dice_btn = nullptr;
    QLabel* _counter = nullptr;
    // The last result, always the one on show: set together when it is
    // shown, cleared together. For a failure, _md_path is the file that
    // failed, _folder its folder and _markdown empty.
    QString _md_path;
    QString _folder;
    QString _markdown;
    // Conversions and archivings since the window opened.
    long long _count = 0;
    // Names a listing does not take (again): handed to the engine, failed and
    // unchanged since, or (for_archive) there at start. A name leaves once
    // its file has left.
    QSet<QString> _seen_files;
    QSet<QString> _seen_archive;
    // Whether this strip holds its inbox's lock and so may convert.
    bool watching_inbox() const { return _lock && _lock->held(); }
    // The folders whose files' events this strip receives.
    QStringList watched_folders() const;
    // Messages taken or waiting to be, not yet converted: dropped or saved
    // files handed to the engine, and inbox files waiting to stop changing.
    int waiting_messages() const;

    // Converts one .eml file, waits for its outcome while the window keeps
    // running, and shows it, a failure included. For scripts and tests: a
    // drop onto the zone does not wait.
    void on_drop(const QString& filepath);

    // Files handed over on the command line ("Open with Papyra"), taken like
    // one drop of them all; when another strip has the inbox, each is
    // written into the inbox for that one to take.
    void take_files(const QStringList& files);

    // Jobs handed over whose outcome has not come back, the one under way
    // included: what the counter line counts as waiting.
    int waiting_jobs() const { return _jobs_in_flight; }

signals:
    // A job's outcome has been taken in (counted, and shown or kept for the
    // end of the batch).
    void job_finished(quint64 job_id);
    // A file has been handed to the engine (the job's id, its path).
    void job_taken(quint64 job_id, const QString& path);
    // The folder events that had come have been dealt with.
    void events_heard();
    // A watched folder has just been listed and its new names noted.
    void folder_listed(const QString& dir);

public:
    // Initiate panel helpers (window_initiate.cpp).
    // One of the meeting topics written for the dice, never `previous`.
    static QString _random_topic(const QString& previous = QString());
    static papyra::SavedState _load_state();
    // Writes the accepted name and topic into the state file, keeping the
    // window's remembered place.
    void _save_state(const QString& name, const QString& topic);
    // Trimmed, with every run of white space made one blank: a name or topic
    // is kept as typed otherwise.
    static QString _clean_input(const QString& text);
    // The cleaned name and topic, or nothing after a refusal has been shown.
    // Throws when the state file cannot be written.
    std::optional<std::pair<QString, QString>> _validate_inputs();

public slots:
    // Hands a dropped .eml file to the worker; gives its job's id, or 0 when
    // this strip converts nothing. Never throws.
    quint64 _take_drop(const QString& filepath);
    // Writes a dropped message's bytes into the inbox under a name from its
    // subject and hands that file to the worker; gives the job's id, or 0
    // when nothing was taken (the refusal is shown). Never throws.
    quint64 _take_message(const QByteArray& message);
    void _copy_path();
    void _copy_md();
    void _open_folder();
    void _reset();
    void _flash_btn(QPushButton* btn, const QString& msg);
    // Marks the folder to be listed again shortly: the listing compares
    // names with the last one.
    void _on_dir_changed(const QString& path);
    // Hands one Markdown file from for_archive to the worker, which archives
    // it; the outcome comes to the counter line.
    void _archive_md(const QString& md_path);
    void _initiate_pattern(const QString& pattern_name);

private:
    // What the window is to show next. Outside a batch of watched files it is
    // shown at once; inside one only the newest is kept, and it is shown when
    // the batch ends, so a result that a later one replaces before it could
    // be seen is never laid out or painted.
    struct PendingResult {
        QString subject, md_path, markdown;
        QString folder;       // what Open Folder opens
        bool failed = false;  // subject is the headline, markdown what went wrong and what to do
    };
    struct PendingReport {
        QString text;
        bool success = false;
    };
    std::optional<PendingResult> _pending_result;
    std::optional<PendingReport> _pending_report;
    // The newest job whose result has been shown: an older one that finishes
    // later never replaces it.
    quint64 _shown_job_id = 0;
    // Jobs handed to the worker whose outcome has not come back: a batch
    // runs while this is above 0.
    int _jobs_in_flight = 0;
    // Jobs ended since the queue was last empty, and how many of them failed.
    int _batch_done = 0;
    int _batch_failed = 0;
    // A failure shown (or waiting to be) in this batch: later successes of
    // the batch do not cover it.
    bool _failure_on_show = false;
    QTimer* _progress_timer = nullptr;
    quint64 _last_job_id = 0;
    // When the display was last brought up to date during a batch: a long
    // batch shows its newest result about once a second.
    QElapsedTimer _since_flush;

    // A name waiting to stay unchanged for its quiet time.
    struct Settling {
        papyra::FileStamp stamp;
        qint64 unchanged_since_ms = 0;
        qint64 quiet_ms = 0;
    };
    // What the window knows of one watched folder.
    struct Folder {
        QString dir;
        bool inbox = true;
        QHash<QString, Settling> settling;
        QHash<QString, papyra::FileStamp> failed;    // as each was when it failed
        QHash<QString, papyra::FileStamp> taken_as;  // as each was when last handed over
        QHash<QString, int> pending;                 // jobs handed over, not yet back
        QSet<QString> open;                          // created, its writer not yet done
        papyra::FileStamp identity;                  // of the folder itself: a re-created one differs
        int watch = -1;                              // its events' watch, or -1
        bool trusted = false;                        // its events tell the whole story
        bool refused = false;                        // events refused: listed on the poll timer instead
    };
    Folder _folders[2];
    QSet<QString>& _seen(const Folder& f) { return f.inbox ? _seen_files : _seen_archive; }

    QElapsedTimer _clock;
    QTimer* _relist_timer = nullptr;
    QTimer* _settle_timer = nullptr;
    QTimer* _poll_timer = nullptr;
    bool _relist[2] = {false, false};

    std::unique_ptr<papyra::InboxLock> _lock;
    std::unique_ptr<papyra::FailedRecord> _failed_record;
    papyra::ClaimedNames _claims;
    papyra::RecentTakes _takes;
    std::atomic<bool> _stopping{false};
    std::unique_ptr<papyra::platform::FolderEvents> _events;
    QSocketNotifier* _events_notifier = nullptr;
    std::unique_ptr<papyra::ConversionEngine> _engine;
    // Messages (not documents) handed to the engine and not yet back.
    int _messages_in_flight = 0;

    // The last name and topic accepted and the window's place, as the state
    // file holds them.
    papyra::SavedState _saved;

    void _build_results(QVBoxLayout* layout);
    void _restore_place();
    void _save_place();
    void _show_failure(const papyra::JobOutcome& outcome);
    void _set_result(PendingResult r);
    void _show_progress();
    void _fit_labels();
    int _fitted_minimum_height();
    void _hold_least_height();
    void _build_initiate_panel(QVBoxLayout* layout);
    void _setup_watching();
    // A job's result (kept for the end of a batch, and never over a failure
    // of the batch), or one asked for by a click (a starter), shown at once.
    void _show_result(const QString& subject, const QString& md_path, const QString& markdown,
                      bool from_job = true);
    // The outcome of a job for the counter line: shown at once, or at the
    // end of the batch it belongs to.
    void _report(const QString& text, bool success);
    // A text for the counter line at once, batch or not (the initiate
    // panel's answers).
    void _tell(const QString& text, bool success);
    void _flush_display();
    quint64 _submit(papyra::JobKind kind, const QString& path, const QString& key = QString());
    void _job_done(const papyra::JobOutcome& outcome);
    void _list_folder(Folder& f);
    void _check_settling();
    void _watch_folders();
    void _poll();
    void _refuse_second_strip();
    void _on_events();
    // Hands a watched file over now, as it is.
    void _take(Folder& f, const QString& name, const papyra::FileStamp& stamp);
    // At start and when the inbox's lock comes: what was saved meanwhile.
    void _take_leftovers();
    void _forget_failed(Folder& f, const QString& name);
    // Forgets what was known of a folder that another one has replaced.
    bool _reset_if_replaced(Folder& f, bool gone = false);

protected:
    void closeEvent(QCloseEvent* event) override;
    void showEvent(QShowEvent* event) override;
    bool eventFilter(QObject* watched, QEvent* event) override;
};
