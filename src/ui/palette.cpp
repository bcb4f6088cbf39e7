#include "ui/palette.h"

namespace papyra {

const QString DARK_BG = QStringLiteral("#1a1a2e");
const QString DARK_CARD = QStringLiteral("#16213e");
const QString ACCENT = QStringLiteral("#4fc3f7");
const QString TEXT_COLOR = QStringLiteral("#e0e0e0");
const QString MUTED = QStringLiteral("#888888");
const QString SUCCESS = QStringLiteral("#4ecca3");
const QString ERROR = QStringLiteral("#e94560");

// Every sheet below is built from the constants above (defined earlier in this
// file, so they are initialised first), so one change of a colour reaches
// every sheet that uses it.

const QString STYLESHEET =
    QStringLiteral("QMainWindow { background-color: %1; }\n").arg(DARK_BG) +
    QStringLiteral(
        "QWidget { background-color: %1; color: %2; "
        "font-family: 'Menlo', 'Consolas', 'Cascadia Code', 'Monaco', monospace; "
        "font-size: 12px; }\n")
        .arg(DARK_BG, TEXT_COLOR) +
    QStringLiteral("QLabel { background: transparent; }\n") +
    QStringLiteral(
        "QPushButton { background-color: %1; color: %2; border: 1px solid %2; "
        "border-radius: 4px; padding: 6px 12px; font-weight: bold; font-size: 11px; }\n")
        .arg(DARK_CARD, ACCENT) +
    QStringLiteral("QPushButton:hover { background-color: %1; color: %2; }\n").arg(ACCENT, DARK_BG) +
    QStringLiteral("QPushButton:pressed { background-color: #3aa3d7; color: %1; }\n").arg(DARK_BG) +
    // A button with nothing to act on (Copy Markdown over a failure) looks it.
    QStringLiteral("QPushButton:disabled { background-color: %1; color: #555a70; border-color: #3a3f5c; }\n")
        .arg(DARK_BG) +
    QStringLiteral(
        "QTextEdit { background-color: %1; color: %2; border: 1px solid #333; "
        "border-radius: 4px; padding: 8px; font-size: 11px; "
        "selection-background-color: %3; selection-color: %4; }\n")
        .arg(DARK_CARD, TEXT_COLOR, ACCENT, DARK_BG) +
    // Scroll bars in the palette, not the desktop theme's light ones: a thin
    // muted handle on the window's background.
    QStringLiteral(
        "QScrollBar:vertical { background: %1; width: 10px; margin: 0; border: none; }\n"
        "QScrollBar:horizontal { background: %1; height: 10px; margin: 0; border: none; }\n"
        "QScrollBar::handle:vertical { background: #3a3f5c; min-height: 24px; border-radius: 4px; "
        "margin: 1px; }\n"
        "QScrollBar::handle:horizontal { background: #3a3f5c; min-width: 24px; border-radius: 4px; "
        "margin: 1px; }\n"
        "QScrollBar::handle:hover { background: %2; }\n"
        "QScrollBar::add-line, QScrollBar::sub-line { width: 0; height: 0; border: none; "
        "background: none; }\n"
        "QScrollBar::add-page, QScrollBar::sub-page { background: none; }\n")
        .arg(DARK_BG, MUTED);

namespace {

QString drop_look(const QString& background, const QString& border) {
    return QStringLiteral(
               "DropZone { background-color: %1; border: %2; border-radius: 12px; }\n"
               "DropZone QLabel { border: none; background: transparent; }\n")
        .arg(background, border);
}

}  // namespace

const QString DROP_IDLE = drop_look(DARK_CARD, QStringLiteral("2px dashed ") + ACCENT);
const QString DROP_HOVER = drop_look(QStringLiteral("#1a3a2a"), QStringLiteral("2px solid ") + SUCCESS);
const QString DROP_WORKING = drop_look(QStringLiteral("#1a2a1a"), QStringLiteral("2px solid ") + SUCCESS);

const QString TITLE_STYLE = QStringLiteral("color: %1; font-size: 18px; font-weight: bold;").arg(ACCENT);
const QString CAPTION_STYLE = QStringLiteral("color: %1; font-size: 10px;").arg(MUTED);
const QString FINE_PRINT_STYLE = QStringLiteral("color: %1; font-size: 9px;").arg(MUTED);
const QString SUCCESS_STATUS_STYLE = QStringLiteral("color: %1; font-size: 9px;").arg(SUCCESS);
const QString ERROR_STATUS_STYLE = QStringLiteral("color: %1; font-size: 9px;").arg(ERROR);
const QString SUBJECT_STYLE = QStringLiteral("color: %1; font-size: 12px; font-weight: bold;").arg(SUCCESS);
const QString ZONE_CAPTION_IDLE_STYLE =
    QStringLiteral("color: %1; font-size: 16px; font-weight: bold;").arg(ACCENT);
const QString ZONE_CAPTION_WORKING_STYLE =
    QStringLiteral("color: %1; font-size: 16px; font-weight: bold;").arg(SUCCESS);
const QString HINT_STYLE = QStringLiteral("color: %1; font-size: 11px;").arg(MUTED);
const QString ICON_STYLE = QStringLiteral("font-size: 36px;");
const QString _input_style = QStringLiteral(
                                 "background-color: %1; color: %2; border: 1px solid #333; "
                                 "border-radius: 4px; padding: 4px 8px; font-size: 11px;")
                                 .arg(DARK_CARD, TEXT_COLOR);
// Dismissing is no warning: the button is muted, not in the error colour.
const QString DISMISS_BUTTON_STYLE =
    QStringLiteral(
        "background-color: %1; color: %2; border: 1px solid %2; border-radius: 4px; "
        "padding: 6px 12px; font-weight: bold; font-size: 11px;")
        .arg(DARK_CARD, MUTED);
const QString FAILURE_SUBJECT_STYLE =
    QStringLiteral("color: %1; font-size: 12px; font-weight: bold;").arg(ERROR);
// The die's face at 11px is a smudge; at this size its pips can be counted.
const QString DICE_BUTTON_STYLE = QStringLiteral("font-size: 20px; padding: 0px 4px; font-weight: normal;");
const QString SCROLL_AREA_STYLE =
    QStringLiteral("QScrollArea { background-color: %1; border: none; }").arg(DARK_BG);

}  // namespace papyra
