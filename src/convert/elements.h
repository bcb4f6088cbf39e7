#pragma once
// The element names a browser knows: HTML (obsolete ones included), SVG and
// MathML. A tag of one of them does something even without attributes,
// while an unknown one such as "<module>" or "<imageA>" is an empty box.
#include <QStringView>

namespace papyra {

// Whether `name` (any case) is one of them.
bool known_element(QStringView name);

}  // namespace papyra
