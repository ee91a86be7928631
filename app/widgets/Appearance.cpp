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

} // namespace Quillet
