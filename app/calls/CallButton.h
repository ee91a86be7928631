#pragma once

#include <QAbstractButton>

namespace Quillet {

class CallViewModel;
class Store;

// The call button: green with "phone.fill" to start a call, red with
// "phone.down.fill" to end it; named "Call" or "End Call" for screen readers
// by the same state. Never disabled.
class CallButton : public QAbstractButton {
    Q_OBJECT
public:
    explicit CallButton(QWidget *parent = nullptr);

    void setCalling(bool calling);
    bool isCalling() const { return m_calling; }

    QSize sizeHint() const override;

protected:
    void paintEvent(QPaintEvent *event) override;
    void enterEvent(QEnterEvent *event) override;
    void leaveEvent(QEvent *event) override;

private:
    bool m_calling = false;
    bool m_hovered = false;
};

// A CallButton for one agent, centred in its row, following the view
// model's `isCalling`.
class CallButtonRow : public QWidget {
    Q_OBJECT
public:
    CallButtonRow(Store &store, CallViewModel &calls, QString agentId, QWidget *parent = nullptr);

    CallButton *button() const { return m_button; }

private:
    CallButton *m_button;
};

} // namespace Quillet
