#pragma once
// Texts of any length shown in a fixed number of lines, so that what stands
// below them never moves: a subject that wraps to three lines or a path of
// a hundred characters is broken into lines and shortened with "…" to fit.
#include <QString>

class QFont;
class QLabel;

namespace papyra {

enum class Fit {
    Words,     // breaks between words where it can; a cut end loses its last words
    Anywhere,  // breaks at any character (a path); a cut keeps its start and end
};

// The text laid out in `font` at `width` pixels in at most `lines` lines, the
// lines joined by line feeds.
QString fit_to_lines(const QString& text, const QFont& font, int width, int lines, Fit fit);

// Holds the label at the height of `lines` lines of its font, whatever text
// it shows (a longer one is cut off at the bottom).
void hold_lines(QLabel* label, int lines);

// Holds the label at the height of `lines` lines of its font, shows `text`
// fitted to its width, and keeps the whole text as its tool tip and its
// accessible name. Call again when the label's width changes.
void show_fitted(QLabel* label, const QString& text, int lines, Fit fit);

}  // namespace papyra
