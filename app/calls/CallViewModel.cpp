#include "CallViewModel.h"

#include "common/Logging.h"

namespace Quillet {

using Kelvra::CallState;
using Kelvra::printLine;

CallViewModel::CallViewModel(APIKeyManager &keys, const Kelvra::ServiceEndpoints &endpoints,
                             Kelvra::LiveKit::AudioDevices devices, QObject *parent)
    : QObject(parent)
    , m_keys(keys)
    , m_kelvraClient(QString(), endpoints.restBaseUrl, std::move(devices), this)
    , m_mediaServerUrl(endpoints.mediaServerUrl)
{
    printLine(QStringLiteral("CallViewModel::init"));
    connect(&ApiKeyNotifier::instance(), &ApiKeyNotifier::apiKeyUpdated, this, [this] { takeCurrentKey(); });
    takeCurrentKey();
    m_kelvraClient.onCallState = [this](CallState state) { enqueue([this, state] { handleCallState(state); }); };
    m_kelvraClient.onTranscript = [this](const Kelvra::Transcript &transcript) {
        enqueue([this, entries = transcript.transcript] { m_entries.setEntries(entries); });
        printLine(Kelvra::transcriptText(transcript.transcript));
    };
    // A running call that ends by itself (the agent left, the network is
    // gone) says why; a call that fails to start says so through makeCall.
    m_kelvraClient.onError = [this](const Kelvra::LiveKit::RoomError &error) {
        if (error.type == Kelvra::LiveKit::RoomError::Type::cancelled || !m_isCalling)
            return;
        setAlertMessage(QStringLiteral("The call ended: ") + error.description);
        setShowingAlert(true);
    };
}

QCoro::Task<void> CallViewModel::takeCurrentKey()
{
    QPointer<CallViewModel> self(this);
    auto reading = m_keys.apiKey();
    const QString key = co_await std::move(reading);
    if (self)
        m_kelvraClient.setApiKey(key);
}

void CallViewModel::handleCallState(CallState state)
{
    if (state == CallState::connected) {
        enqueue([this] { setIsCalling(true); });
        return;
    }
    enqueue([this] { setIsCalling(false); });
    setAgentId(std::nullopt);
}

void CallViewModel::prepareMedia()
{
    Kelvra::KelvraClient::prepareMedia();
}

void CallViewModel::makeCall(const QString &agentId)
{
    printLine(QStringLiteral("makeCall: start: ") + agentId);
    setAgentId(agentId);
    printLine(QStringLiteral("makeCall: end: ") + agentId);
    enqueue([this, agentId] { toggleCall(agentId); });
}

void CallViewModel::endCall()
{
    if (!m_isCalling)
        return;
    printLine(QStringLiteral("disconnect"));
    m_kelvraClient.stopConversation();
}

QCoro::Task<void> CallViewModel::toggleCall(QString agentId)
{
    if (m_isCalling) {
        endCall();
        co_return;
    }
    QPointer<CallViewModel> self(this);
    auto starting = m_kelvraClient.startConversation(agentId, m_mediaServerUrl);
    const Kelvra::Result<Kelvra::WebCallDetails, Kelvra::CallError> started = co_await std::move(starting);
    if (!self)
        co_return;
    if (started) {
        setIsCalling(true);
        co_return;
    }
    enqueue([this, message = QStringLiteral("Failed to start conversation: ") + Kelvra::describe(started.error())] {
        setAlertMessage(message);
        setShowingAlert(true);
    });
}

void CallViewModel::setShowingAlert(bool showing)
{
    m_showingAlert = showing;
    Q_EMIT showingAlertChanged();
}

void CallViewModel::setAlertMessage(const QString &message)
{
    m_alertMessage = message;
    Q_EMIT alertMessageChanged();
}

void CallViewModel::setAgentId(std::optional<QString> agentId)
{
    m_agentId = std::move(agentId);
    Q_EMIT agentIdChanged();
}

void CallViewModel::setIsCalling(bool calling)
{
    m_isCalling = calling;
    Q_EMIT isCallingChanged();
}

} // namespace Quillet
