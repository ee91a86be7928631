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

// Every key press is offered to its window as a possible shortcut first, so
// the application's events tell whether a popup was open when the key came;
// the pane sees the press itself only once every control between it and the
// focus has left the key alone.
CancelKey::CancelKey(QWidget *scope)
    : QObject(scope)
    , m_scope(scope)
{
    qApp->installEventFilter(this);
}

bool CancelKey::eventFilter(QObject *watched, QEvent *event)
{
    switch (event->type()) {
    case QEvent::ShortcutOverride:
        // The question comes to the window first, before a popup can
        // close on it.
        if (watched->isWindowType() && isCancel(event))
            m_pressedInPopup = QApplication::activePopupWidget() != nullptr;
        break;
    case QEvent::KeyRelease:
        if (isCancel(event))
            m_pressedInPopup = false;
        break;
    case QEvent::KeyPress:
        if (watched == m_scope && isCancel(event) && !std::exchange(m_pressedInPopup, false) && m_enabled) {
            event->accept();
            Q_EMIT pressed();
            return true;
        }
        break;
    default: break;
    }
    return QObject::eventFilter(watched, event);
}

} // namespace Quillet
