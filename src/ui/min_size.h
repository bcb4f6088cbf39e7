#pragma once
// Sizes given for buttons and caption labels are floors, not sizes: with the
// fonts of another desktop a caption needs more room, and a fixed size would
// cut it («opy Patl»). The fixed policy then lets the layout give the widget
// its size hint whenever that is larger.
#include <QSizePolicy>
#include <QWidget>

namespace papyra {

inline void at_least_wide(QWidget* w, int width) {
    w->setMinimumWidth(width);
    w->setSizePolicy(QSizePolicy::Fixed, w->sizePolicy().verticalPolicy());
}

inline void at_least_high(QWidget* w, int height) {
    w->setMinimumHeight(height);
    w->setSizePolicy(w->sizePolicy().horizontalPolicy(), QSizePolicy::Fixed);
}

}  // namespace papyra
