#include "ui/drop_zone.h"

#include "convert/inbox_drop.h"
#include "ui/palette.h"

#include <QDragEnterEvent>
#include <QDragLeaveEvent>
#include <QDragMoveEvent>
#include <QDropEvent>
#include <QLabel>
#include <QMimeData>
#include <QUrl>
#include <QVBoxLayout>

#include <algorithm>

using namespace papyra;

namespace {

const QString IDLE_ICON = QStringLiteral("\U0001F4E7");  // 📧
const QString WORKING_ICON = QStringLiteral("\u2699");   // ⚙, no variation selector
const QString IDLE_CAPTION = QStringLiteral("Drop .eml or .msg here");
const QString WORKING_CAPTION = QStringLiteral("Converting...");
const QString REFUSAL_HINT = QStringLiteral("Only .eml and .msg messages can be dropped here");
// Where messages come from on the system the strip runs on.
#if defined(Q_OS_MACOS)
const QString HINT = QStringLiteral(
    "Drag messages from Finder, or save them into the inbox folder.\n"
    "From Mail, save a message first if the drag is refused.");
#elif defined(Q_OS_WIN)
const QString HINT = QStringLiteral(
    "Drag messages from File Explorer, or save them into the inbox folder.\n"
    "From Outlook, save a message first if the drag is refused.");
#else
const QString HINT = QStringLiteral(
    "Drag messages from the file manager, or save them into the inbox folder.\n"
    "From a mail program, save a message first if the drag is refused.");
#endif

// A message's own bytes, as mail programs on Linux drag one.
const QString MESSAGE_FORMAT = QStringLiteral("message/rfc822");

QLabel* centred_label(const QString& text, const QString& style) {
    auto* label = new QLabel(text);
    label->setTextFormat(Qt::PlainText);
    label->setStyleSheet(style);
    label->setAlignment(Qt::AlignCenter);
    return label;
}

// Setting a style sheet polishes the widget again even when nothing changes;
// in a burst of conversions every one asks for the working look.
void restyle(QWidget* w, const QString& style) {
    if (w->styleSheet() != style) w->setStyleSheet(style);
}

bool has_mail_file(const QMimeData* mime) {
    if (!mime->hasUrls()) return false;
    for (const QUrl& url : mime->urls())
        if (is_mail_file_name(url.toLocalFile())) return true;  // a web address gives ""
    return false;
}

// The height a label needs for the tallest of the texts at its width (a
// wrapped text grows with fewer columns), measured on a hidden label of the
// same look so that the shown one never flickers or speaks.
int tallest(QLabel* probe, const QLabel* label, const QStringList& texts, int width) {
    if (probe->styleSheet() != label->styleSheet()) probe->setStyleSheet(label->styleSheet());
    probe->setWordWrap(label->wordWrap());
    probe->ensurePolished();
    int h = 0;
    for (const QString& t : texts) {
        probe->setText(t);
        h = std::max(
            h, label->wordWrap() && width > 0 ? probe->heightForWidth(width) : probe->sizeHint().height());
    }
    return h;
}

}  // namespace

DropZone::DropZone(QWidget* parent) : QFrame(parent) {
    setAcceptDrops(true);
    setMinimumHeight(150);
    // As high as its looks need, never more: spare height is the preview's.
    setSizePolicy(QSizePolicy::Preferred, QSizePolicy::Fixed);
    setStyleSheet(DROP_IDLE);
    setAccessibleName(IDLE_CAPTION);

    // The labels span the zone's width (so the hint wraps at a width known
    // from the zone's), centred between two stretches.
    auto* layout = new QVBoxLayout(this);
    layout->setContentsMargins(20, 20, 20, 20);
    layout->setSpacing(10);
    layout->addStretch();
    _icon = centred_label(IDLE_ICON, ICON_STYLE);
    layout->addWidget(_icon);
    _label = centred_label(IDLE_CAPTION, ZONE_CAPTION_IDLE_STYLE);
    layout->addWidget(_label);
    _hint = centred_label(HINT, HINT_STYLE);
    _hint->setWordWrap(true);
    layout->addWidget(_hint);
    layout->addStretch();
    _probe = new QLabel(this);
    _probe->setTextFormat(Qt::PlainText);
    _probe->hide();
    fit_heights();
}

QString DropZone::idle_hint() { return HINT; }
QString DropZone::refusal_hint() { return REFUSAL_HINT; }

bool DropZone::_has_eml(const QMimeData* mime_data) {
    if (!mime_data) return false;
    return has_mail_file(mime_data) || mime_data->hasFormat(MESSAGE_FORMAT);
}

void DropZone::fit_heights() {
    // The icons come from different fonts (an emoji, a symbol) and the hints
    // wrap differently; each label is held at the tallest of its texts, the
    // hint at the width it has now.
    if (!_probe) return;  // the zone's own look is set before its labels exist
    const int icon = tallest(_probe, _icon, {IDLE_ICON, WORKING_ICON}, 0);
    const int caption = tallest(_probe, _label, {IDLE_CAPTION, WORKING_CAPTION}, 0);
    // The hint spans the zone inside the layout's margins (read from the
    // zone, which knows its width even while hidden).
    const QMargins m = layout()->contentsMargins();
    const int hint = _hint_height(contentsRect().width() - m.left() - m.right());
    if (_icon->minimumHeight() != icon) _icon->setFixedHeight(icon);
    if (_label->minimumHeight() != caption) _label->setFixedHeight(caption);
    if (_hint->minimumHeight() != hint) _hint->setFixedHeight(hint);
}

int DropZone::_hint_height(int hint_width) const {
    return tallest(_probe, _hint, {HINT, REFUSAL_HINT}, hint_width);
}

bool DropZone::hasHeightForWidth() const { return true; }

int DropZone::heightForWidth(int width) const {
    // Worked out from the texts, not from the labels' geometry: a hidden
    // zone (the strip measuring its least height before it shows) has none.
    const QMargins m = layout()->contentsMargins();
    const int frame_w = this->width() - contentsRect().width();
    const int frame_h = this->height() - contentsRect().height();
    const int spacing = layout()->spacing();
    const int h = frame_h + m.top() + m.bottom() + _icon->minimumHeight() + _label->minimumHeight() +
                  _hint_height(width - frame_w - m.left() - m.right()) + 2 * spacing;
    return std::max(minimumHeight(), h);
}

QSize DropZone::sizeHint() const { return QSize(QFrame::sizeHint().width(), heightForWidth(width())); }

void DropZone::resizeEvent(QResizeEvent* event) {
    // A new width wraps the hint anew; setting a height changes no width.
    QFrame::resizeEvent(event);
    fit_heights();
}

void DropZone::changeEvent(QEvent* event) {
    QFrame::changeEvent(event);
    if (event->type() == QEvent::FontChange || event->type() == QEvent::StyleChange) fit_heights();
}

void DropZone::_restore_hint() { _hint->setText(_working ? QString() : HINT); }

void DropZone::show_working() {
    _working = true;
    _icon->setText(WORKING_ICON);
    _label->setText(WORKING_CAPTION);
    restyle(_label, ZONE_CAPTION_WORKING_STYLE);
    _hint->setText(QString());
    restyle(this, DROP_WORKING);
}

void DropZone::show_idle() {
    _working = false;
    _icon->setText(IDLE_ICON);
    _label->setText(IDLE_CAPTION);
    restyle(_label, ZONE_CAPTION_IDLE_STYLE);
    _hint->setText(HINT);
    restyle(this, DROP_IDLE);
}

void DropZone::dragEnterEvent(QDragEnterEvent* event) {
    // Every drag is let in, so that its moves and its leaving come here too
    // (the toolkit sends neither to a widget that refused the entry); one
    // without a message is refused at each move, which is what the source
    // hears, and the zone says why while it is over it.
    event->acceptProposedAction();
    if (_has_eml(event->mimeData())) setStyleSheet(DROP_HOVER);
    else _hint->setText(REFUSAL_HINT);
}

void DropZone::dragMoveEvent(QDragMoveEvent* event) {
    if (_has_eml(event->mimeData())) event->acceptProposedAction();
    else event->ignore();
}

void DropZone::dragLeaveEvent(QDragLeaveEvent*) {
    setStyleSheet(DROP_IDLE);
    if (_hint->text() == REFUSAL_HINT) _restore_hint();
}

void DropZone::dropEvent(QDropEvent* event) {
    // The drop is deliberately left unaccepted: the source keeps its file
    // whatever action it proposed (a "move" must never delete the original).
    const QMimeData* mime = event->mimeData();
    if (_hint->text() == REFUSAL_HINT) _restore_hint();
    bool any = false;
    for (const QUrl& url : mime->urls()) {
        const QString path = url.toLocalFile();
        if (!is_mail_file_name(path)) continue;
        any = true;
        emit file_dropped(path);  // the window queues each conversion and returns
    }
    if (any) return;
    // A mail program's message: files first, since one that offers both
    // names the file it saved the message in.
    if (mime->hasFormat(MESSAGE_FORMAT)) {
        emit message_dropped(mime->data(MESSAGE_FORMAT));
        return;
    }
    setStyleSheet(DROP_IDLE);
}
