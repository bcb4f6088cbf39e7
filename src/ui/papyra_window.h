#pragma once
// The strip: the program's only window. Its code is split by concern:
// window_layout.cpp (frame, widget tree, conversion results and their
// buttons), window_watch.cpp (inbox and for_archive watching) and
// window_initiate.cpp (the initiate panel and its state file).
//
// Outside any namespace, like DropZone, so that Qt sees the plain class names.
#include "ui/drop_zone.h"
#include "ui/state_file.h"

#include <QMainWindow>
#include <QSet>
#include <QString>
#include <optional>
#include <utility>

class QFileSystemWatcher;
class QLabel;
class QLineEdit;
class QPushButton;
class QTextEdit;
class QVBoxLayout;

// How long the drop zone keeps its working look after a conversion, and a
// copy button its "Copied!" caption.
inline constexpr int IDLE_LOOK_DELAY_MS = 500;
inline constexpr int COPIED_CAPTION_MS = 1500;

class PapyraWindow : public QMainWindow {
    Q_OBJECT
public:
    // Needs the settings loaded. Throws papyra::Error when a folder cannot be
    // created or listed; the window must then not be shown.
    explicit PapyraWindow(QWidget* parent = nullptr);

    // Members in the order construction sets them. They are public so that the
    // window's tests can reach each widget by the name used throughout.
    DropZone* drop_zone = nullptr;
    QWidget* _results = nullptr;
    QLabel* _subj = nullptr;
    QLabel* _path = nullptr;
    QPushButton* _cp_path = nullptr;
    QTextEdit* _preview = nullptr;
    QPushButton* _cp_md = nullptr;
    QPushButton* _open = nullptr;
    QPushButton* _reset_btn = nullptr;
    QLineEdit* _name_input = nullptr;
    QLineEdit* _topic_input = nullptr;
    QPushButton* _dice_btn = nullptr;
    QLabel* _counter = nullptr;
    // The last result: set together, cleared together.
    QString _md_path;
    QString _folder;
    QString _markdown;
    // Conversions and archivings since the window opened.
    long long _count = 0;
    QSet<QString> _seen_files;
    QSet<QString> _seen_archive;
    QFileSystemWatcher* _watcher = nullptr;

    // Initiate panel helpers (window_initiate.cpp).
    static QString _random_topic();
    static papyra::SavedState _load_state();
    static void _save_state(const QString& name, const QString& topic);
    static QString _clean_input(const QString& text);
    // The cleaned name and topic, or nothing after a refusal has been shown.
    // Throws when the state file cannot be written.
    std::optional<std::pair<QString, QString>> _validate_inputs();

public slots:
    // Converts one .eml file and shows the result; reports a failure on the
    // counter line. Never throws.
    void on_drop(const QString& filepath);
    void _copy_path();
    void _copy_md();
    void _open_folder();
    void _reset();
    void _flash_btn(QPushButton* btn, const QString& msg);
    void _on_dir_changed(const QString& path);
    void _archive_md(const QString& md_path);
    void _initiate_pattern(const QString& pattern_name);

private:
    // What the window is to show next. Outside a batch of watched files it is
    // shown at once; inside one only the newest is kept, and it is shown when
    // the batch ends, so a result that a later one replaces before it could
    // be seen is never laid out or painted.
    struct PendingResult {
        QString subject, md_path, markdown;
    };
    struct PendingReport {
        QString text;
        bool success = false;
    };
    std::optional<PendingResult> _pending_result;
    std::optional<PendingReport> _pending_report;
    // Nesting of folder handling: above 0 while new files are being taken.
    int _batch_depth = 0;
    // Folders notified while a batch ran; listed again when it has ended.
    bool _relist_inbox = false;
    bool _relist_archive = false;

    void _build_results(QVBoxLayout* layout);
    void _build_initiate_panel(QVBoxLayout* layout);
    void _setup_watching();
    void _show_result(const QString& subject, const QString& md_path, const QString& markdown);
    void _report(const QString& text, bool success);
    void _flush_display();
    void _take_new_files(bool inbox);
};
