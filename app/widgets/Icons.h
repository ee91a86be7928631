#pragma once

#include <QColor>
#include <QIcon>
#include <QString>

class QWidget;

namespace Quillet {

// The symbols the views use ("plus", "gearshape", "phone.fill", ...), our
// own SVGs in the resources, drawn in `tint`; without a tint, in the text
// colour of the current palette (light or dark).
QIcon symbolIcon(const QString &name, const QColor &tint = QColor());
// The same symbol as a pixmap of `size` device-independent pixels for
// `widget`'s screen (HiDPI).
QPixmap symbolPixmap(const QString &name, QSize size, const QWidget *widget, const QColor &tint = QColor());

// Whether the palette is dark: its window colour's lightness below half.
bool isDarkAppearance(const QWidget *widget);

} // namespace Quillet
