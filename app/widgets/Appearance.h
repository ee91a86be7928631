#pragma once

#include <QColor>

class QPushButton;

namespace Quillet {

// The accent blue of prominent buttons, editing outlines and selection marks.
QColor accentBlue();

// A prominent, blue-tinted push button: the confirming button of a form.
void makeProminent(QPushButton *button);

} // namespace Quillet
