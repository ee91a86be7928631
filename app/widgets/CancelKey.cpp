#include "CancelKey.h"

#include <QKeyEvent>
#include <QWidget>

namespace Quillet {

CancelKey::CancelKey(QWidget *scope)
    : QObject(scope)
    , m_scope(scope)
{
    scope->installEventFilter(this);
}

// The pane sees a key press only once every control between it and the
// focus has left the key alone.
bool CancelKey::eventFilter(QObject *watched, QEvent *event)
{
    if (m_enabled && watched == m_scope && event->type() == QEvent::KeyPress
        && static_cast<QKeyEvent *>(event)->matches(QKeySequence::Cancel)) {
        event->accept();
        Q_EMIT pressed();
        return true;
    }
    return QObject::eventFilter(watched, event);
}

} // namespace Quillet
