#include "CancelKey.h"

#include <QApplication>
#include <QKeyEvent>
#include <QWidget>

namespace Quillet {

namespace {

bool isCancel(const QEvent *event)
{
    return static_cast<const QKeyEvent *>(event)->matches(QKeySequence::Cancel);
}

} // namespace

CancelKey::CancelKey(QWidget *scope)
    : QObject(scope)
    , m_scope(scope)
{
    qApp->installEventFilter(this);
}

bool CancelKey::eventFilter(QObject *watched, QEvent *event)
{
    // Asked whether Escape is a shortcut while a popup is open, Qt 6.4's
    // drop-down closes its list there and then, and the key press itself
    // then reaches the drop-down in the pane; taken here, the question
    // leaves the key to the popup, which closes on it and keeps it.
    if (event->type() == QEvent::ShortcutOverride && isCancel(event) && QApplication::activePopupWidget()) {
        event->accept();
        return true;
    }
    // The pane sees the press only once every control between it and the
    // focus has left the key alone.
    if (event->type() == QEvent::KeyPress && watched == m_scope && m_enabled && isCancel(event)) {
        event->accept();
        Q_EMIT pressed();
        return true;
    }
    return QObject::eventFilter(watched, event);
}

} // namespace Quillet
