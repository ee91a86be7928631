/*
 * Turns a press into makeCall() plus a delayed look at the call list, and shows the view model's
 * alert over a host widget. CallAlert tries to present on each showingAlert change and whenever
 * its host is shown; present() decides whether it may.
 */
#include "CallActions.h"

#include "CallViewModel.h"
#include "core/Store.h"
#include "widgets/Dialogs.h"

#include <QEvent>
#include <QPointer>
#include <QTimer>
#include <QWidget>

namespace Quillet {

namespace {

constexpr int followUpMilliseconds = 1000;

} // namespace

void pressCallButton(Store &store, CallViewModel &calls, const QString &agentId)
{
    calls.makeCall(agentId);
    QTimer::singleShot(followUpMilliseconds, &store, [&store, &calls] {
        if (!calls.isCalling() && !calls.isStarting())
            store.refreshCalls();
    });
}

CallAlert::CallAlert(Store &store, CallViewModel &calls, QWidget *host)
    : QObject(host)
    , m_store(store)
    , m_calls(calls)
    , m_host(host)
{
    connect(&m_calls, &CallViewModel::showingAlertChanged, this, &CallAlert::present);
    m_host->installEventFilter(this);
}

bool CallAlert::eventFilter(QObject *watched, QEvent *event)
{
    // An alert raised while the view was out of sight shows when it appears.
    if (watched == m_host && event->type() == QEvent::Show)
        QTimer::singleShot(0, this, &CallAlert::present);
    return QObject::eventFilter(watched, event);
}

void CallAlert::present()
{
    // m_open keeps a second dialog from stacking on the first when the host is shown again.
    if (!m_calls.showingAlert() || !m_host->isVisible() || m_open)
        return;
    m_open = true;
    // The host, and this child with it, may be destroyed while the dialog is open; showingAlert
    // then stays true for another host to present.
    QPointer<CallAlert> self(this);
    Dialogs::AlertAction openRecord;
    if (const QString callId = m_calls.alertCallId(); !callId.isEmpty())
        openRecord = {tr("Open Call Record"), [&store = m_store, callId] { store.openCallRecord(callId); }};
    Dialogs::alert(
        m_host, tr("Error"), m_calls.alertMessage(),
        [self] {
            if (!self)
                return;
            self->m_open = false;
            self->m_calls.setShowingAlert(false);
        },
        m_calls.alertDetails(), std::move(openRecord));
}

} // namespace Quillet
