#pragma once

#include "TranscriptModel.h"
#include "call/KelvraClient.h"
#include "common/ServiceEndpoints.h"
#include "core/APIKeyManager.h"

#include <QObject>

#include <optional>

namespace Quillet {

// The application's one live call: holds the call client, publishes the
// call's state and transcript, and offers `makeCall`, which starts a call
// when none runs and ends the running one otherwise. Every property is
// assigned on the main thread and notifies on every assignment.
class CallViewModel : public QObject {
    Q_OBJECT
    Q_PROPERTY(Quillet::TranscriptModel *entries READ entries CONSTANT)
    Q_PROPERTY(bool showingAlert READ showingAlert WRITE setShowingAlert NOTIFY showingAlertChanged)
    Q_PROPERTY(QString alertMessage READ alertMessage NOTIFY alertMessageChanged)
    Q_PROPERTY(QString agentId READ agentIdText NOTIFY agentIdChanged)
    Q_PROPERTY(bool isCalling READ isCalling NOTIFY isCallingChanged)

public:
    // Reads the key now and again at every apiKeyUpdatedNotification, so a
    // key saved in the settings reaches the next call without a restart; a
    // call already starting or running keeps the key it began with. The call
    // client is a child of the view model.
    CallViewModel(APIKeyManager &keys, const Kelvra::ServiceEndpoints &endpoints,
                  Kelvra::LiveKit::AudioDevices devices = {}, QObject *parent = nullptr);

    TranscriptModel *entries() { return &m_entries; }
    bool showingAlert() const { return m_showingAlert; }
    void setShowingAlert(bool showing);
    QString alertMessage() const { return m_alertMessage; }
    const std::optional<QString> &agentId() const { return m_agentId; }
    QString agentIdText() const { return m_agentId.value_or(QString()); }
    bool isCalling() const { return m_isCalling; }

    // Starts the media engine's set-up in the background, for a call about
    // to be offered; a call not offered first sets it up itself.
    void prepareMedia();

public Q_SLOTS:
    void makeCall(const QString &agentId);
    // Hangs up the running call; isCalling turns false once it has left.
    void endCall();

Q_SIGNALS:
    void showingAlertChanged();
    void alertMessageChanged();
    void agentIdChanged();
    void isCallingChanged();

private:
    void handleCallState(Kelvra::CallState state);
    QCoro::Task<void> takeCurrentKey();
    QCoro::Task<void> toggleCall(QString agentId);
    void setAgentId(std::optional<QString> agentId);
    void setIsCalling(bool calling);
    void setAlertMessage(const QString &message);
    // Runs `work` on a later turn of the main thread's event loop.
    template <typename Work>
    void enqueue(Work work)
    {
        QMetaObject::invokeMethod(this, std::move(work), Qt::QueuedConnection);
    }

    APIKeyManager &m_keys;
    TranscriptModel m_entries;
    bool m_showingAlert = false;
    QString m_alertMessage;
    std::optional<QString> m_agentId;
    Kelvra::KelvraClient m_kelvraClient;
    bool m_isCalling = false;
    QString m_mediaServerUrl;
};

} // namespace Quillet
