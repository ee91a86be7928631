/*
 * Lets the base style draw each primitive, then strokes a controlBoundary() outline on top for
 * check boxes and radio buttons.
 */
#include "ControlStyle.h"

#include "Appearance.h"

#include <QPainter>
#include <QStyleOption>

namespace Quillet {

ControlStyle::ControlStyle(const QString &baseStyle)
    : QProxyStyle(baseStyle)
{
}

void ControlStyle::drawPrimitive(PrimitiveElement element, const QStyleOption *option, QPainter *painter,
                                 const QWidget *widget) const
{
    QProxyStyle::drawPrimitive(element, option, painter, widget);
    if (element != PE_IndicatorCheckBox && element != PE_IndicatorRadioButton)
        return;
    // The keyboard focus keeps the style's own highlighted outline.
    if (option->state.testFlag(State_HasFocus) && option->state.testFlag(State_KeyboardFocusChange))
        return;
    painter->save();
    painter->setRenderHint(QPainter::Antialiasing, true);
    painter->setPen(QPen(controlBoundary(option->palette), 1));
    painter->setBrush(Qt::NoBrush);
    // A 1 px pen is centred on its path, so the half-pixel inset keeps the line inside the rect:
    // for a 16 px box at 0 the path runs from 0.5 to 15.5 and the line covers 0 to 16.
    const QRectF edge = QRectF(option->rect).adjusted(0.5, 0.5, -0.5, -0.5);
    if (element == PE_IndicatorCheckBox)
        painter->drawRect(edge);
    else
        painter->drawEllipse(edge);
    painter->restore();
}

} // namespace Quillet
