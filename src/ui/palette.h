#pragma once
// The strip window's one dark look: seven palette colours, the application
// style sheet, the drop zone's three looks and the inline widget styles. All
// are fixed texts built from the palette; nothing follows the desktop theme.
#include <QString>

namespace papyra {

extern const QString DARK_BG;     // "#1a1a2e"
extern const QString DARK_CARD;   // "#16213e"
extern const QString ACCENT;      // "#4fc3f7"
extern const QString TEXT_COLOR;  // "#e0e0e0"
extern const QString MUTED;       // "#888888"
extern const QString SUCCESS;     // "#4ecca3"
extern const QString ERROR;       // "#e94560"

// Set once on the application object, before the window is built.
extern const QString STYLESHEET;

// The drop zone's own style sheet in each of its looks. The type selector
// "DropZone" matches the meta-object class name, which is why DropZone sits
// outside any namespace.
extern const QString DROP_IDLE;
extern const QString DROP_HOVER;
extern const QString DROP_WORKING;

// Declaration lists set as one widget's own style sheet.
extern const QString TITLE_STYLE;
extern const QString CAPTION_STYLE;
extern const QString FINE_PRINT_STYLE;
extern const QString SUCCESS_STATUS_STYLE;
extern const QString ERROR_STATUS_STYLE;
extern const QString SUBJECT_STYLE;
extern const QString ZONE_CAPTION_IDLE_STYLE;
extern const QString ZONE_CAPTION_WORKING_STYLE;
extern const QString HINT_STYLE;
extern const QString ICON_STYLE;
extern const QString _input_style;
extern const QString DISMISS_BUTTON_STYLE;
extern const QString FAILURE_SUBJECT_STYLE;  // the headline of a failure, where a subject stands
extern const QString DICE_BUTTON_STYLE;
// A full rule, for the scroll area that fills the window.
extern const QString SCROLL_AREA_STYLE;

}  // namespace papyra
