#pragma once

#include <QObject>

class QWidget;

namespace Quillet {

// Escape (the desktop's Cancel key) for a whole pane: `pressed` when the key
// reaches `scope` because no control inside took it. A drop-down's list, a
// completer, a menu and a popover are windows of their own that take their
// Escape to close, so closing one never reaches the pane; a field with no
// use for the key passes it on to its parents, so Escape works from anywhere
// else in the pane. A shortcut would not do: Qt matches a widget's shortcut
// also while the focus is in a popup of one of its children, before the
// popup sees the key. While disabled, the key goes on to the pane's parents.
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
};

} // namespace Quillet
