#pragma once

#include <QObject>

class QWidget;

namespace Quillet {

// Escape (the desktop's Cancel key) for a whole pane: `pressed` when the key
// reaches `scope` because no control inside took it. A field with no use for
// the key passes it on to its parents, so Escape works from anywhere in the
// pane; a popover is a window of its own that keeps its Escape. The Escape
// that closes a drop-down's list, a completer or a menu (a Qt::Popup) never
// counts: Qt lets a drop-down close its list while it is still asked whether
// the key is a shortcut, and the key press itself then reaches the drop-down
// in the pane. A shortcut would not do either: Qt matches a pane's shortcut
// as well while the focus is in such a popup. While disabled, the key goes
// on to the pane's parents.
class CancelKey : public QObject {
    Q_OBJECT
public:
    explicit CancelKey(QWidget *scope);

    void setEnabled(bool enabled) { m_enabled = enabled; }
    bool isEnabled() const { return m_enabled; }

Q_SIGNALS:
    void pressed();

protected:
    bool eventFilter(QObject *watched, QEvent *event) override;

private:
    QWidget *m_scope;
    bool m_enabled = true;
    // Whether the Escape being pressed now came while a popup was open.
    bool m_pressedInPopup = false;
};

} // namespace Quillet
