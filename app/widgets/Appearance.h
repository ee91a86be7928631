#pragma once

#include <QColor>

#include <chrono>

class QPalette;
class QPushButton;
class QToolButton;

namespace Quillet {

// How long a read or a save runs before the window shows that it is busy:
// a fast answer shows nothing, so nothing flickers.
constexpr std::chrono::milliseconds busyIndicatorDelay{400};

// The accent blue of editing outlines and selection marks.
QColor accentBlue();

// The accent where white text is drawn on it (a prominent button, a
// selected row): a deeper blue that keeps white text at 4.5:1 and more.
QColor accentBehindText();

// The accent for text on `palette`'s window or fields (a link-like
// button's label): 4.5:1 and more against both, light or dark.
QColor accentText(const QPalette &palette);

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
