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

// Outside text (a name, a prompt, an error's words) on one line of a row,
// a header or a label: at most outsideLineLength characters, far more than
// any line shows, so eliding or laying it out never shapes megabytes; line
// breaks as spaces; and one isolated run, so its bidirectional controls
// cannot reorder what the line shows around it.
inline constexpr qsizetype outsideLineLength = 500;
inline QString outsideLine(const QString &text)
{
    QString line = boundedForDisplay(text, outsideLineLength);
    line.replace(QLatin1Char('\n'), QLatin1Char(' '));
    return isolatedText(line);
}

// `widget`'s tooltip shows `text` from outside as written. A screen reader
// reads a tooltip's markup as it stands, so it is given the text itself.
inline void setOutsideToolTip(QWidget *widget, const QString &text)
{
    widget->setToolTip(escapedForRichText(text));
    widget->setAccessibleDescription(text);
}

} // namespace Quillet
