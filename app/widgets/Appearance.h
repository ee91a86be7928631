#pragma once

#include <QColor>

class QPushButton;

namespace Quillet {

// The accent blue of prominent buttons, editing outlines and selection marks.
QColor accentBlue();

// A prominent, blue-tinted push button: the confirming button of a form.
void makeProminent(QPushButton *button);

// A button whose action cannot be undone (delete, discard): its label in a
// red that keeps text contrast on the button in light and dark palettes.
void makeDestructive(QPushButton *button);

} // namespace Quillet
