/*
 * Clears the focus in the active window only when a text input or spin box holds it.
 */
#include "TextEditing.h"

#include <QAbstractSpinBox>
#include <QApplication>
#include <QLineEdit>
#include <QPlainTextEdit>
#include <QTextEdit>

namespace Quillet {

void endTextEditing()
{
    QWidget *window = QApplication::activeWindow();
    // Without an active window this is null, every cast fails and nothing happens.
    QWidget *focused = window ? window->focusWidget() : nullptr;
    if (qobject_cast<QLineEdit *>(focused) || qobject_cast<QPlainTextEdit *>(focused)
        || qobject_cast<QTextEdit *>(focused) || qobject_cast<QAbstractSpinBox *>(focused))
        focused->clearFocus();
}

} // namespace Quillet
