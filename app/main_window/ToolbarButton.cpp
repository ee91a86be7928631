#include "ToolbarButton.h"

#include "widgets/Icons.h"

#include <QAction>

namespace Quillet {

ToolbarButton::ToolbarButton(QAction *action, const QString &symbolName, QWidget *parent)
    : QToolButton(parent)
{
    action->setIcon(symbolIcon(symbolName));
    setDefaultAction(action);
    setToolButtonStyle(Qt::ToolButtonIconOnly);
    setAutoRaise(true);
    setIconSize(QSize(18, 18));
    setFocusPolicy(Qt::TabFocus);
    setStyleSheet(
        QStringLiteral("QToolButton { border: none; padding: 5px; border-radius: 5px; background: transparent; }"
                       "QToolButton:hover { background: rgba(128, 128, 128, 51); }"));
    const QString shortcut = action->shortcut().toString(QKeySequence::NativeText);
    setToolTip(shortcut.isEmpty() ? action->text() : QStringLiteral("%1 (%2)").arg(action->text(), shortcut));
}

} // namespace Quillet
