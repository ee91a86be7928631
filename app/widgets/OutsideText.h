#pragma once

#include "core/PerceivedText.h"

#include <QString>
#include <QWidget>

namespace Quillet {

// Text from outside the application (the platform, the update feed) for
// the places where Qt takes text that begins with an HTML tag for rich
// text: tooltips and a message box's details. Escaped, it is shown as
// written, and an image tag in it names no file for Qt to read (a FIFO
// there would hang the window); its spaces and line breaks stay, and long
// lines wrap. Empty stays empty, so no empty tooltip. A tooltip shows a
// bounded part of a long text (outsideTooltipLength characters).
inline constexpr qsizetype outsideTooltipLength = 2000;
inline QString escapedForRichText(const QString &text)
{
    if (text.isEmpty())
        return {};
    return QStringLiteral("<p style=\"white-space:pre-wrap\">%1</p>")
        .arg(boundedForDisplay(text, outsideTooltipLength).toHtmlEscaped());
}

// `widget`'s tooltip shows `text` from outside as written. A screen reader
// reads a tooltip's markup as it stands, so it is given the text itself.
inline void setOutsideToolTip(QWidget *widget, const QString &text)
{
    widget->setToolTip(escapedForRichText(text));
    widget->setAccessibleDescription(text);
}

} // namespace Quillet
