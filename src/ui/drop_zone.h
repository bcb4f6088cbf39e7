#pragma once
// The framed target onto which the user drags messages. It converts nothing:
// it shows its looks and hands what a drop carries to the window, every
// .eml and .msg file in the order the drag lists them, or, from a mail
// program that drags a message's data rather than a file, those bytes.
//
// Deliberately outside any namespace: Qt's style sheets select it by the
// meta-object class name, and "papyra::DropZone" would not match the
// "DropZone" type selector of its looks.
#include <QByteArray>
#include <QFrame>
#include <QString>

class QLabel;
class QMimeData;

class DropZone : public QFrame {
    Q_OBJECT
public:
    explicit DropZone(QWidget* parent = nullptr);

    // Whether a drag carries a message: a local file whose path, lower-cased,
    // ends in ".eml" or ".msg", or a message's data (message/rfc822). Looks
    // at the path texts and the formats only; nothing is opened or read.
    static bool _has_eml(const QMimeData* mime_data);

    // The hint under the caption in each of its states.
    static QString idle_hint();
    static QString refusal_hint();

    QLabel* _icon = nullptr;
    QLabel* _label = nullptr;
    QLabel* _hint = nullptr;

public slots:
    void show_working();
    void show_idle();

signals:
    // Once per mail file of a drop, in the drag's order: the local path
    // exactly as the drag data gave it (letter case untouched).
    void file_dropped(const QString& path);
    // A drop that carried no mail file but a message's data: its bytes (of
    // any size; the window refuses what it will not take).
    void message_dropped(const QByteArray& message);

protected:
    void dragEnterEvent(QDragEnterEvent* event) override;
    void dragMoveEvent(QDragMoveEvent* event) override;
    void dragLeaveEvent(QDragLeaveEvent* event) override;
    void dropEvent(QDropEvent* event) override;
    void resizeEvent(QResizeEvent* event) override;
    void changeEvent(QEvent* event) override;

public:
    // The labels keep one height in every look and with every hint, so that
    // nothing below the zone moves when the look changes. Runs by itself
    // when the hint's width changes; a hidden zone hears of no resize.
    void fit_heights();
    bool hasHeightForWidth() const override;
    int heightForWidth(int width) const override;
    QSize sizeHint() const override;

private:
    int _hint_height(int hint_width) const;
    void _restore_hint();
    QLabel* _probe = nullptr;  // hidden: measures texts in a label's look
    bool _working = false;
};
