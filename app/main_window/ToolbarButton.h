#pragma once

#include <QToolButton>

class QAction;

namespace Quillet {

// A small borderless symbol button for a column's header bar: an 18 x 18
// symbol with a 5 px inset, a light gray rounded background while the
// pointer is over it. It shows `action`, so it takes the action's text as its
// accessible name and tooltip, its shortcut and its enabled state.
class ToolbarButton : public QToolButton {
    Q_OBJECT
public:
    ToolbarButton(QAction *action, const QString &symbolName, QWidget *parent = nullptr);
};

} // namespace Quillet
