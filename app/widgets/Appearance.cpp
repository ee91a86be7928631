#include "Appearance.h"

#include <QPushButton>
#include <QToolButton>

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

void makeSymbolButton(QToolButton *button)
{
    button->setAutoRaise(true);
    // The border is always there, transparent, so focus moves nothing.
    button->setStyleSheet(QStringLiteral(
        "QToolButton { border: 2px solid transparent; padding: 3px; border-radius: 5px; background: transparent; }"
        " QToolButton:hover { background: rgba(128, 128, 128, 51); }"
        " QToolButton:focus { border-color: palette(highlight); }"));
}

} // namespace Quillet
