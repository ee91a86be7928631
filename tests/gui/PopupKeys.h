#pragma once

#include <QCoreApplication>
#include <QTest>
#include <QWidget>
#include <QWindow>

// Presses Escape while `popup` is open, through the window system, as the
// desktop delivers the key: a drop-down's list and a menu (Qt::Popup
// windows) leave the keyboard with the window they opened from, which hands
// the key on to the open popup; a popover is a window of its own that has
// the keyboard. Whatever the key set going (a queued close) has run on
// return.
inline void pressEscapeIn(QWidget *popup)
{
    QWidget *keyboard =
        popup->windowType() == Qt::Popup && popup->parentWidget() ? popup->parentWidget()->window() : popup;
    QTest::keyClick(keyboard->windowHandle(), Qt::Key_Escape);
    QCoreApplication::sendPostedEvents();
}
