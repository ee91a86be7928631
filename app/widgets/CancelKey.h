#pragma once

#include <QObject>

class QWidget;

namespace Quillet {

// Escape (the desktop's Cancel key) for a whole pane: `pressed` when the key
// reaches `scope` because no control inside took it. A field with no use for
// the key passes it on to its parents, so Escape works from anywhere in the
// pane, while the Escape that closes a drop-down's list, a completer or a
// menu (a Qt::Popup window) stays with that popup, and a popover is a window
// of its own. A shortcut would not do: Qt matches a pane's shortcut also
// while the focus is in a popup of one of its controls, before the popup
// sees the key. While disabled, the key goes on to the pane's parents.
class CancelKey : public QObject {
    Q_OBJECT
public:
    explicit CancelKey(QWidget *scope);

    void setEnabled(bool enabled) { m_enabled = enabled; }

Q_SIGNALS:
    void pressed();

protected:
    bool eventFilter(QObject *watched, QEvent *event) override;

private:
    QWidget *m_scope;
    bool m_enabled = true;
};

} // namespace Quillet
