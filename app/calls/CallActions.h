#pragma once

#include <QObject>
#include <QString>

class QWidget;

namespace Quillet {

class CallViewModel;
class Store;

// A press of a call button: starts a call with the agent, or ends the
// running one; one second later, when no call runs or starts, re-reads the
// call list (without the timed line) so that the call just ended shows in
// the history. The follow-up belongs to the Store, not to the pressed view: the
// view that ends a call is replaced by the agent's pane at that moment.
void pressCallButton(Store &store, CallViewModel &calls, const QString &agentId);

// Shows the call view model's "Error" alert while `showingAlert` is true
// and `host` is visible; dismissing it sets `showingAlert` back to false.
// The alert of a call that ended by itself offers "Open Call Record", as
// its transcript went with the call screen.
// Every view that can start a call has one, so that a failed start is never
// silent; the views that start calls are never on screen together.
class CallAlert : public QObject {
    Q_OBJECT
public:
    CallAlert(Store &store, CallViewModel &calls, QWidget *host);

protected:
    bool eventFilter(QObject *watched, QEvent *event) override;

private:
    void present();

    Store &m_store;
    CallViewModel &m_calls;
    QWidget *m_host;
    bool m_open = false;
};

} // namespace Quillet
