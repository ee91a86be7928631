#pragma once

#include <QColor>

class QPalette;
class QPushButton;
class QToolButton;

namespace Quillet {

// The accent blue of prominent buttons, editing outlines and selection marks.
QColor accentBlue();

// The boundary of a control (a check box's frame): at least 3:1 against
// the field and window backgrounds of `palette`, light or dark.
QColor controlBoundary(const QPalette &palette);

// A prominent, blue-tinted push button: the confirming button of a form.
void makeProminent(QPushButton *button);

// A button whose action cannot be undone (delete, discard): its label in a
// red that keeps text contrast on the button in light and dark palettes.
void makeDestructive(QPushButton *button);

// A button drawn as its symbol alone: no frame, a grey background under
// the pointer, and an outline in the highlight colour while it has the
// keyboard focus, so a keyboard user sees where they are.
void makeSymbolButton(QToolButton *button);

} // namespace Quillet
