#include "Appearance.h"

#include <QPalette>
#include <QPushButton>
#include <QToolButton>

namespace Quillet {

QColor accentBlue()
{
    return QColor(0x0a, 0x84, 0xff);
}

QColor accentBehindText()
{
    // White on accentBlue() is 3.6:1; on this 4.8:1, and as a focus
    // outline or selection mark it still stands 3:1 off the dark window.
    return QColor(0x00, 0x70, 0xe0);
}

QColor accentText(const QPalette &palette)
{
    // accentBlue() is 3.1:1 on the light window; a deeper blue there, a
    // lighter one on the dark.
    constexpr int lightBackground = 128;
    return palette.color(QPalette::Window).lightness() > lightBackground ? QColor(0x00, 0x60, 0xc0)
                                                                         : QColor(0x4d, 0xa3, 0xff);
}

QColor controlBoundary(const QPalette &palette)
{
    // Halfway and more from the field's colour to the text's.
    const QColor base = palette.color(QPalette::Base);
    const QColor text = palette.color(QPalette::Text);
    constexpr double towardsText = 0.55;
    return QColor::fromRgbF(float(base.redF() + (text.redF() - base.redF()) * towardsText),
                            float(base.greenF() + (text.greenF() - base.greenF()) * towardsText),
                            float(base.blueF() + (text.blueF() - base.blueF()) * towardsText));
}

void makeProminent(QPushButton *button)
{
    // Disabled (a save on its way), it fades to half its strength.
    const QColor accent = accentBehindText();
    const QString faded =
        QStringLiteral("rgba(%1, %2, %3, 50%)").arg(accent.red()).arg(accent.green()).arg(accent.blue());
    button->setStyleSheet(QStringLiteral("QPushButton { background: %1; color: white; border-radius: 5px;"
                                         " padding: 4px 16px; } QPushButton:pressed { background: %2; }"
                                         " QPushButton:disabled { background: %3; }"
                                         " QPushButton:focus { border: 2px solid palette(window-text); }")
                              .arg(accent.name(), accent.darker(130).name(), faded));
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
