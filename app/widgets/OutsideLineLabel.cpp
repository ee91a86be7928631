/*
 * Keeps the whole line in m_line and hands QLabel only an elided copy, made afresh from m_line on
 * a new text, a resize or a font change.
 */
#include "OutsideLineLabel.h"

#include "OutsideText.h"

#include <QEvent>

namespace Quillet {

OutsideLineLabel::OutsideLineLabel(QWidget *parent)
    : QLabel(parent)
{
    // Otherwise QLabel would guess the format and could render tags in the text.
    setTextFormat(Qt::PlainText);
    setSizePolicy(QSizePolicy::Ignored, QSizePolicy::Preferred);
}

void OutsideLineLabel::setOutsideText(const QString &text)
{
    m_line = outsideLine(text);
    setAccessibleName(m_line);
    updateGeometry();
    showElided();
}

QSize OutsideLineLabel::minimumSizeHint() const
{
    return {0, QLabel::minimumSizeHint().height()};
}

QSize OutsideLineLabel::sizeHint() const
{
    // Measured from m_line, because a hint taken from the elided copy would shrink with the label.
    const QMargins margins = contentsMargins();
    return {fontMetrics().horizontalAdvance(m_line) + margins.left() + margins.right(), QLabel::sizeHint().height()};
}

void OutsideLineLabel::resizeEvent(QResizeEvent *event)
{
    QLabel::resizeEvent(event);
    showElided();
}

void OutsideLineLabel::changeEvent(QEvent *event)
{
    QLabel::changeEvent(event);
    if (event->type() == QEvent::FontChange)
        showElided();
}

void OutsideLineLabel::showElided()
{
    setText(fontMetrics().elidedText(m_line, Qt::ElideRight, contentsRect().width()));
}

} // namespace Quillet
