#pragma once
// The framed target onto which the user drags .eml files. It converts nothing:
// it shows its looks and hands the first .eml path of a drop to the window.
//
// Deliberately outside any namespace: Qt's style sheets select it by the
// meta-object class name, and "papyra::DropZone" would not match the
// "DropZone" type selector of its looks.
#include <QFrame>
#include <QString>

class QLabel;
class QMimeData;

class DropZone : public QFrame {
    Q_OBJECT
public:
    explicit DropZone(QWidget* parent = nullptr);

    // Whether a drag carries at least one local file whose path, lower-cased,
    // ends in ".eml". Looks at the path text only; nothing is opened.
    static bool _has_eml(const QMimeData* mime_data);

    QLabel* _icon = nullptr;
    QLabel* _label = nullptr;
    QLabel* _hint = nullptr;

public slots:
    void show_working();
    void show_idle();

signals:
    // The local path exactly as the drag data gave it (letter case untouched).
    void file_dropped(const QString& path);

protected:
    void dragEnterEvent(QDragEnterEvent* event) override;
    void dragLeaveEvent(QDragLeaveEvent* event) override;
    void dropEvent(QDropEvent* event) override;
};
