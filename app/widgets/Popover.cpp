/*
 * Places a frameless dialog under its anchor and closes it on a mouse press outside. The
 * constructor wraps the content in a frame, positions the window and installs an application-wide
 * event filter, which watches presses until the popover is gone; open() then shows and activates
 * it. Closing also deletes it, so the pointer open() returns must not be used after that.
 */
#include "Popover.h"

#include <QApplication>
#include <QFrame>
#include <QMouseEvent>
#include <QScreen>
#include <QVBoxLayout>

#include <algorithm>

namespace Quillet {

Popover *Popover::open(QWidget *anchor, QWidget *content, QSize size, const QString &title)
{
    auto *popover = new Popover(anchor, content, size, title);
    popover->show();
    popover->raise();
    popover->activateWindow();
    return popover;
}

Popover::Popover(QWidget *anchor, QWidget *content, QSize size, const QString &title)
    : QDialog(anchor, Qt::Dialog | Qt::FramelessWindowHint)
    , m_anchor(anchor)
{
    setAttribute(Qt::WA_DeleteOnClose);
    setWindowTitle(title);
    setAccessibleName(title);
    auto *frame = new QFrame(this);
    frame->setFrameShape(QFrame::StyledPanel);
    auto *frameLayout = new QVBoxLayout(frame);
    frameLayout->setContentsMargins(1, 1, 1, 1);
    content->setParent(frame);
    frameLayout->addWidget(content);
    auto *layout = new QVBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->addWidget(frame);
    place(size);
    qApp->installEventFilter(this);
}

void Popover::place(QSize size)
{
    QRect area(QPoint(), size);
    if (const QScreen *screen = m_anchor->screen()) {
        // Never larger than the screen's free area, whatever the scale.
        const QRect available = screen->availableGeometry();
        area.setSize(size.boundedTo(available.size()));
        QPoint position = m_anchor->mapToGlobal(QPoint(0, m_anchor->height()));
        // right() is the last column inside, hence the + 1: with a free area from 0 to 1919 and a
        // width of 300, x is at most 1620. The size is bounded first because std::clamp needs a
        // lower limit no greater than the upper one.
        position.setX(std::clamp(position.x(), available.left(), available.right() + 1 - area.width()));
        position.setY(std::clamp(position.y(), available.top(), available.bottom() + 1 - area.height()));
        area.moveTopLeft(position);
    }
    resize(area.size());
    move(area.topLeft());
}

// Also through windows of its own children (a combo box's list).
bool Popover::contains(const QObject *object) const
{
    for (; object; object = object->parent()) {
        if (object == this)
            return true;
    }
    return false;
}

bool Popover::eventFilter(QObject *watched, QEvent *event)
{
    // The filter sees events of objects all over the application, not only widgets; isWidgetType()
    // is what makes the cast below valid.
    if (event->type() == QEvent::MouseButtonPress && isVisible() && watched->isWidgetType() && !contains(watched)) {
        const bool onAnchor =
            m_anchor && (watched == m_anchor || m_anchor->isAncestorOf(static_cast<QWidget *>(watched)));
        close();
        // The click that closes the popover on its own control must not open it again.
        return onAnchor;
    }
    return QDialog::eventFilter(watched, event);
}

} // namespace Quillet
