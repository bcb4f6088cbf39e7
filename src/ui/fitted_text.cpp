/*
 * Breaks a text into lines with QTextLayout and shortens it when it takes more lines than allowed.
 * Showing a text first fixes the label's height, which also settles its font, then fits the text
 * to the width left inside the label. Only what the label displays is shortened; its tool tip and
 * accessible name get the text as given.
 */
#include "ui/fitted_text.h"

#include <QFont>
#include <QFontMetrics>
#include <QLabel>
#include <QStringList>
#include <QTextLayout>
#include <QTextOption>

#include <algorithm>

namespace papyra {
namespace {

const QChar ELLIPSIS(0x2026);

QStringList wrapped(const QString& text, const QFont& font, int width, Fit fit) {
    QTextLayout layout(text, font);
    QTextOption option;
    option.setWrapMode(fit == Fit::Words ? QTextOption::WrapAtWordBoundaryOrAnywhere
                                         : QTextOption::WrapAnywhere);
    layout.setTextOption(option);
    QStringList lines;
    layout.beginLayout();
    for (QTextLine line = layout.createLine(); line.isValid(); line = layout.createLine()) {
        line.setLineWidth(width);
        // The blank a line was broken at stays behind on the line before.
        QString piece = text.mid(line.textStart(), line.textLength());
        while (piece.endsWith(u' ')) piece.chop(1);
        lines << piece;
    }
    layout.endLayout();
    return lines;
}

}  // namespace

QString fit_to_lines(const QString& text, const QFont& font, int width, int lines, Fit fit) {
    QString flat = text;
    flat.replace(u'\n', u' ');
    // Without a width there is nothing to lay out against, so the text comes back unshortened on
    // one line.
    if (width <= 0 || lines <= 0) return flat;
    QStringList laid = wrapped(flat, font, width, fit);
    if (laid.size() <= lines) return laid.join(u'\n');
    if (fit == Fit::Words) {
        // The first lines as they wrap; the last one ends in "…".
        QStringList kept = laid.mid(0, lines - 1);
        const QString rest = QStringList(laid.mid(lines - 1)).join(u' ');
        kept << QFontMetrics(font).elidedText(rest, Qt::ElideRight, width);
        return kept.join(u'\n');
    }
    // Anywhere: the longest start + "…" + end that still fits.
    qsizetype lo = 0, hi = flat.size();
    while (lo < hi) {
        // Rounding up lets the search end: with lo 4 and hi 5, keep is 5, while rounding down
        // would try 4 forever. Of an odd count the end gets the extra character: 5 keeps 2 at the
        // start and 3 at the end.
        const qsizetype keep = (lo + hi + 1) / 2;
        const QString cut = flat.left(keep / 2) + ELLIPSIS + flat.right(keep - keep / 2);
        if (wrapped(cut, font, width, fit).size() <= lines) lo = keep;
        else hi = keep - 1;
    }
    return wrapped(flat.left(lo / 2) + ELLIPSIS + flat.right(lo - lo / 2), font, width, fit).join(u'\n');
}

void hold_lines(QLabel* label, int lines) {
    // Applies the style sheet now, so that the font read next is the one the label is drawn in.
    label->ensurePolished();
    // As high as the label itself asks for `lines` lines of its font.
    const QFontMetrics fm(label->font());
    const QMargins m = label->contentsMargins();
    const QString tall = QStringList(QList<QString>(lines, QStringLiteral("Xg"))).join(u'\n');
    const int height = fm.boundingRect(QRect(0, 0, 10000, 10000), int(label->alignment()), tall).height() +
                       m.top() + m.bottom() + 2 * label->margin();
    if (label->minimumHeight() != height || label->maximumHeight() != height) label->setFixedHeight(height);
}

void show_fitted(QLabel* label, const QString& text, int lines, Fit fit) {
    hold_lines(label, lines);
    // An indent left unset is negative and must not widen the room, hence the floor of 0.
    const int width = label->contentsRect().width() - 2 * label->margin() - std::max(0, label->indent());
    const QString shown = fit_to_lines(text, label->font(), width, lines, fit);
    if (label->text() != shown) label->setText(shown);
    if (label->toolTip() != text) label->setToolTip(text);
    if (label->accessibleName() != text) label->setAccessibleName(text);
}

}  // namespace papyra
