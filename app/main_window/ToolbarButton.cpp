/*
 * Dresses a tool button from an action, which gets its icon here before the button adopts it.
 */
#include "ToolbarButton.h"

#include "widgets/Appearance.h"
#include "widgets/Icons.h"

#include <QAction>

namespace Quillet {

ToolbarButton::ToolbarButton(QAction *action, const QString &symbolName, QWidget *parent)
    : QToolButton(parent)
{
    action->setIcon(symbolIcon(symbolName));
    setDefaultAction(action);
    setToolButtonStyle(Qt::ToolButtonIconOnly);
    makeSymbolButton(this);
    setIconSize(QSize(18, 18));
    setFocusPolicy(Qt::TabFocus);
    const QString shortcut = action->shortcut().toString(QKeySequence::NativeText);
    // Set after setDefaultAction(), which fills in the action's own tooltip: "New" with Ctrl+N
    // gives "New (Ctrl+N)".
    setToolTip(shortcut.isEmpty() ? action->text() : QStringLiteral("%1 (%2)").arg(action->text(), shortcut));
}

} // namespace Quillet
