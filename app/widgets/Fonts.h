#pragma once

#include <QFont>

namespace Quillet {

// The transcript bubbles' body font: "Sohne-Buch" when the system has it,
// otherwise the desktop's own UI font, so a window shows one typeface; 16
// pixels, regular. Needs the QGuiApplication.
QFont bubbleFont();

// The application font at the sizes of the desktop's title styles: the
// screen title (28 pixels) and the third title level (20 pixels).
QFont titleFont();
QFont title3Font();

} // namespace Quillet
