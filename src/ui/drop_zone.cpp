#include "ui/drop_zone.h"

#include "ui/palette.h"

#include <QDragEnterEvent>
#include <QDragLeaveEvent>
#include <QDropEvent>
#include <QLabel>
#include <QMimeData>
#include <QUrl>
#include <QVBoxLayout>

using namespace papyra;

namespace {

const QString IDLE_ICON = QStringLiteral("\U0001F4E7");  // 📧
const QString WORKING_ICON = QStringLiteral("\u2699");   // ⚙, no variation selector
const QString IDLE_CAPTION = QStringLiteral("Drop e-mail (.eml) here");
const QString WORKING_CAPTION = QStringLiteral("Converting...");
const QString HINT = QStringLiteral(
    "Drag from Finder or drop in the inbox folder.\n"
    "Direct drag from Outlook won't work on most systems.");

// A message as a mail program saves it, or as Outlook does.
bool is_eml_path(const QString& local_path) {
    const QString lower = local_path.toLower();
    return lower.endsWith(QLatin1String(".eml")) || lower.endsWith(QLatin1String(".msg"));
}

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

}  // namespace

DropZone::DropZone(QWidget* parent) : QFrame(parent) {
    setAcceptDrops(true);
    setMinimumHeight(150);
    setStyleSheet(DROP_IDLE);
    setAccessibleName(IDLE_CAPTION);

    auto* layout = new QVBoxLayout(this);
    layout->setAlignment(Qt::AlignCenter);
    layout->setContentsMargins(20, 20, 20, 20);
    layout->setSpacing(10);

    _icon = centred_label(IDLE_ICON, ICON_STYLE);
    layout->addWidget(_icon);
    _label = centred_label(IDLE_CAPTION, ZONE_CAPTION_IDLE_STYLE);
    layout->addWidget(_label);
    _hint = centred_label(HINT, HINT_STYLE);
    _hint->setWordWrap(true);
    layout->addWidget(_hint);
}

bool DropZone::_has_eml(const QMimeData* mime_data) {
    if (!mime_data || !mime_data->hasUrls()) return false;
    for (const QUrl& url : mime_data->urls())
        if (is_eml_path(url.toLocalFile())) return true;  // a web address gives ""
    return false;
}

void DropZone::show_working() {
    _icon->setText(WORKING_ICON);
    _label->setText(WORKING_CAPTION);
    restyle(_label, ZONE_CAPTION_WORKING_STYLE);
    _hint->setText(QString());
    restyle(this, DROP_WORKING);
}

void DropZone::show_idle() {
    _icon->setText(IDLE_ICON);
    _label->setText(IDLE_CAPTION);
    restyle(_label, ZONE_CAPTION_IDLE_STYLE);
    _hint->setText(HINT);
    restyle(this, DROP_IDLE);
}

void DropZone::dragEnterEvent(QDragEnterEvent* event) {
    if (_has_eml(event->mimeData())) {
        event->acceptProposedAction();
        setStyleSheet(DROP_HOVER);
    } else {
        event->ignore();
    }
}

void DropZone::dragLeaveEvent(QDragLeaveEvent*) { setStyleSheet(DROP_IDLE); }

void DropZone::dropEvent(QDropEvent* event) {
    // The drop is deliberately left unaccepted: the source keeps its file
    // whatever action it proposed (a "move" must never delete the original).
    const QList<QUrl> urls = event->mimeData()->urls();
    for (const QUrl& url : urls) {
        const QString path = url.toLocalFile();
        if (is_eml_path(path)) {
            emit file_dropped(path);  // the window queues the conversion and returns
            return;
        }
    }
    setStyleSheet(DROP_IDLE);
}
