#include "Appearance.h"

#include <QPushButton>

namespace Quillet {

QColor accentBlue()
{
    return QColor(0x0a, 0x84, 0xff);
}

void makeProminent(QPushButton *button)
{
    button->setStyleSheet(QStringLiteral("QPushButton { background: %1; color: white; border-radius: 5px;"
                                         " padding: 4px 16px; } QPushButton:pressed { background: %2; }"
                                         " QPushButton:focus { border: 2px solid palette(window-text); }")
                              .arg(accentBlue().name(), accentBlue().darker(130).name()));
}

void makeDestructive(QPushButton *button)
{
    const bool dark = button->palette().color(QPalette::Button).lightnessF() < 0.5;
    const QColor red = dark ? QColor(0xff, 0x8a, 0x80) : QColor(0xb3, 0x26, 0x1e);
    button->setStyleSheet(QStringLiteral("QPushButton { color: %1; font-weight: 600; }").arg(red.name()));
}

} // namespace Quillet
