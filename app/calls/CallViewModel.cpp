/*
 * Turns what the calling client reports into the state and texts a call screen binds to. A call
 * begins in makeCall, which goes through toggleCall; that coroutine awaits the client's start and
 * then either marks the call as running or raises an alert. Meanwhile the client's callbacks and
 * signals deliver the transcript, connection state, levels, statistics and turn latencies.
 * m_starting covers the time until the start has answered and m_isCalling the time the call runs,
 * and together they decide whether a failure is told as a failed start or as an ended call.
 */
#include "CallViewModel.h"

#include "AudioSettings.h"
#include "ConnectionDetails.h"

#include "common/Logging.h"
#include "core/ErrorText.h"
#include "core/PerceivedText.h"

namespace Quillet {

using Kelvra::CallState;
using Kelvra::printLine;
using Kelvra::LiveKit::RoomError;

namespace {

// What a call's end or failed start in the room means to the user: what
// happened and what to do, by its kind; the room's own words go to the
// alert's details. The agent's departure is already said plainly.
QString roomErrorSentence(const RoomError &error)
{
    switch (error.type) {
    case RoomError::Type::connectionFailed:
        return QStringLiteral("The media server could not be reached — check your network connection and call again.");
    case RoomError::Type::signallingRejected:
        return QStringLiteral("The media server refused the call — try again later.");
    case RoomError::Type::networkLost:
        return QStringLiteral(
            "The connection to the media server was lost and did not come back — check your network connection "
            "and call again.");
    case RoomError::Type::removedByServer: return QStringLiteral("The media server removed you from the call.");
    case RoomError::Type::roomClosed:
        return QStringLiteral("The media server closed the call — it may be restarting; call again in a moment.");
    case RoomError::Type::microphoneFailure:
        return QStringLiteral("No microphone could be opened — check the microphone in Settings.");
    case RoomError::Type::agentLeft:
    case RoomError::Type::cancelled: break;
    }
    // Reached by the kinds that break out above, and by a value the switch does not name; the
    // room's own description then serves as the sentence.
    return error.description + QLatin1Char('.');
}

QString roomErrorDetails(const RoomError &error)
{
    // For an agent that left, the sentence already is the room's description, so details would
    // only repeat it.
    return error.type == RoomError::Type::agentLeft ? QString()
                                                    : QStringLiteral("Media: ") + isolatedText(error.description);
}

} // namespace

CallViewModel::CallViewModel(APIKeyManager &keys, const Kelvra::ServiceEndpoints &endpoints,
                             Kelvra::LiveKit::AudioDevices devices, const QString &latencyDatabasePath, QObject *parent)
    : QObject(parent)
    , m_keys(keys)
    , m_kelvraClient(QString(), endpoints.restBaseUrl, std::move(devices), Kelvra::StatusOutput::standardOutput, this)
    , m_mediaServerUrl(endpoints.mediaServerUrl)
    , m_latencyLog(latencyDatabasePath)
    , m_measuredLatencies(latencyDatabasePath)
{
    printLine(QStringLiteral("CallViewModel::init"));
    // The returned task is not awaited: the coroutine runs on by itself and guards against this
    // object's end.
    connect(&ApiKeyNotifier::instance(), &ApiKeyNotifier::apiKeyUpdated, this, [this] { takeCurrentKey(); });
    takeCurrentKey();
    // The callbacks capture this without a guard; the client is a member and does not outlive it.
    m_kelvraClient.onCallState = [this](CallState state) { enqueue([this, state] { handleCallState(state); }); };
    m_kelvraClient.onTranscript = [this](const Kelvra::Transcript &transcript) {
        enqueue([this, entries = transcript.transcript] { m_entries.setEntries(entries); });
        printLine(Kelvra::transcriptText(transcript.transcript));
    };
    // A running call that ends by itself (the agent left, the network is
    // gone) says why; a call that fails to start says so through makeCall.
    m_kelvraClient.onError = [this](const Kelvra::LiveKit::RoomError &error) {
        // A cancelled call is no news to the user, so it leaves neither a reason nor an alert.
        if (error.type == Kelvra::LiveKit::RoomError::Type::cancelled)
            return;
        // It may come before the end (the agent left) or after it (the
        // network is gone).
        m_endReason = error.description;
        if (m_hasEnded)
            showEnd();
        // While a call is still starting this flag is false, and toggleCall reports the failure
        // from the start's result instead.
        if (m_isCalling)
            tellCallEnded(error);
    };
    connect(&m_kelvraClient, &Kelvra::KelvraClient::turnMeasured, this, &CallViewModel::keepTurn);
    connect(&m_kelvraClient, &Kelvra::KelvraClient::connectionStateChanged, this, &CallViewModel::showConnection);
    connect(&m_kelvraClient, &Kelvra::KelvraClient::isAgentTalkingChanged, this,
            [this](bool talking) { setAgentStateText(talking ? tr("Agent speaking") : tr("Agent listening")); });
    connect(&m_kelvraClient, &Kelvra::KelvraClient::microphoneLevelChanged, this, [this](double dbfs) {
        m_microphoneLevel = meterReading(dbfs);
        Q_EMIT microphoneLevelChanged();
    });
    connect(&m_kelvraClient, &Kelvra::KelvraClient::agentLevelChanged, this, [this](double dbfs) {
        m_agentLevel = meterReading(dbfs);
        Q_EMIT agentLevelChanged();
    });
    connect(&m_kelvraClient, &Kelvra::KelvraClient::fellBackToDefaultDevice, this, &CallViewModel::noteFallback);
    connect(&m_kelvraClient, &Kelvra::KelvraClient::connectionStatsChanged, this,
            [this](const Kelvra::LiveKit::ConnectionStats &stats) {
                m_connectionStats = stats;
                Q_EMIT connectionStatsChanged();
            });
    connect(&m_kelvraClient, &Kelvra::KelvraClient::callEventRecorded, &m_events, &CallEventModel::append);
    m_clock.setInterval(1000);
    connect(&m_clock, &QTimer::timeout, this, &CallViewModel::tick);
}

std::optional<Kelvra::LiveKit::AudioDevice> CallViewModel::chosenSpeaker() const
{
    return m_audioSettings ? m_audioSettings->speaker() : std::nullopt;
}

// Maps decibels to a bar between 0 and 1, with -60 dBFS and below as empty: -30 gives (-30 + 60) /
// 60 = 0.5, and 0 or louder gives 1.
double CallViewModel::meterReading(double dbfs)
{
    constexpr double floorDbfs = -60.0;
    return std::clamp((dbfs - floorDbfs) / -floorDbfs, 0.0, 1.0);
}

// Hours appear only from 3600 seconds on, and the leading number is not padded: 65 gives "1:05"
// and 3725 gives "1:02:05".
QString CallViewModel::elapsedTextOf(qint64 seconds)
{
    const auto two = [](qint64 value) { return QStringLiteral("%1").arg(value, 2, 10, QLatin1Char('0')); };
    if (seconds >= 3600)
        return QStringLiteral("%1:%2:%3").arg(seconds / 3600).arg(two(seconds / 60 % 60), two(seconds % 60));
    return QStringLiteral("%1:%2").arg(seconds / 60).arg(two(seconds % 60));
}

void CallViewModel::tick()
{
    m_elapsedText = elapsedTextOf(m_sinceConnected.isValid() ? m_sinceConnected.elapsed() / 1000 : 0);
    Q_EMIT elapsedTextChanged();
}

void CallViewModel::showConnection(Kelvra::LiveKit::ConnectionState state)
{
    using Kelvra::LiveKit::ConnectionState;
    switch (state) {
    case ConnectionState::connecting:
        // A reason left from the previous call must not appear in the ending of this one.
        m_endReason.reset();
        m_hasEnded = false;
        setConnectionText(tr("Connecting…"));
        break;
    case ConnectionState::connected:
        setConnectionText(tr("Connected"));
        // Connected also comes after a reconnection. The timer is then still valid and is left
        // alone, so the elapsed time counts on from the first connection.
        if (!m_sinceConnected.isValid())
            m_sinceConnected.start();
        // Shows the time at once rather than after the clock's first full second.
        tick();
        m_clock.start();
        break;
    case ConnectionState::reconnecting: setConnectionText(tr("Reconnecting…")); break;
    case ConnectionState::disconnected:
        m_clock.stop();
        // An invalid timer is what lets the next call start from zero. The text is left alone, so
        // the length of the ended call stays readable.
        m_sinceConnected.invalidate();
        setMuted(false);
        setAgentStateText({});
        m_microphoneLevel = m_agentLevel = 0;
        Q_EMIT microphoneLevelChanged();
        Q_EMIT agentLevelChanged();
        // Lets an error that arrives after the end rewrite "Ended" with its reason.
        m_hasEnded = true;
        showEnd();
        break;
    }
}

QString CallViewModel::connectionDetailsText() const
{
    return Quillet::connectionDetailsText(m_connectionStats);
}

void CallViewModel::showEnd()
{
    setConnectionText(m_endReason ? tr("Ended: %1").arg(*m_endReason) : tr("Ended"));
}

void CallViewModel::toggleMute()
{
    if (!m_isCalling)
        return;
    // The flag is flipped first, because the client is then given its new value.
    setMuted(!m_isMuted);
    m_kelvraClient.setMicrophoneMuted(m_isMuted);
}

void CallViewModel::setMuted(bool muted)
{
    m_isMuted = muted;
    Q_EMIT isMutedChanged();
}

void CallViewModel::setConnectionText(const QString &text)
{
    m_connectionText = text;
    Q_EMIT connectionTextChanged();
}

void CallViewModel::setAgentStateText(const QString &text)
{
    m_agentStateText = text;
    Q_EMIT agentStateTextChanged();
}

// Turns are counted from 1, so turn 3 goes to index 2. If it is the first to arrive, the list
// grows to three entries with zeros for turns 1 and 2; a turn measured late fills its place, and
// the list does not shrink.
void CallViewModel::keepTurn(const QString &callId, const Kelvra::LiveKit::TurnLatency &turn)
{
    QList<double> latencies = m_turnLatencies;
    latencies.resize(std::max<qsizetype>(latencies.size(), turn.turn));
    latencies[turn.turn - 1] = turn.latencyMs;
    setTurnLatencies(std::move(latencies));
    // The flag is raised by the first failure only, so a log that cannot be written is reported
    // once and not at every turn. The latencies on screen do not depend on it.
    if (const auto kept = m_latencyLog.record(callId, turn); !kept && !std::exchange(m_toldLatencyLog, true))
        printLine(QStringLiteral("Failed to keep the call's latencies: ") + kept.error());
}

void CallViewModel::setTurnLatencies(QList<double> latencies)
{
    m_turnLatencies = std::move(latencies);
    m_entries.setTurnLatencies(m_turnLatencies);
    Q_EMIT turnLatenciesChanged();
}

QCoro::Task<void> CallViewModel::takeCurrentKey()
{
    // The object may be destroyed while the keyring is being read, so the guard is taken before
    // the wait and checked before a member is touched.
    QPointer<CallViewModel> self(this);
    auto reading = m_keys.apiKey();
    const Kelvra::Result<QString, KeyringFailure> key = co_await std::move(reading);
    // A keyring that could not answer says nothing new of the key.
    if (self && key)
        m_kelvraClient.setApiKey(*key);
}

void CallViewModel::handleCallState(CallState state)
{
    // A call that is starting runs once its start has finished
    // (toggleCall), not when its room first connects: the microphone is
    // published after that, and a start that fails there is a failed start,
    // not a call that ended.
    if (state == CallState::connected) {
        if (!m_starting)
            enqueue([this] { setIsCalling(true); });
        return;
    }
    // Any state but connected counts as not running and also clears the agent id.
    enqueue([this] { setIsCalling(false); });
    setAgentId(std::nullopt);
}

void CallViewModel::prepareMedia()
{
    Kelvra::KelvraClient::prepareMedia();
}

// Asks for a toggle and not strictly for a start: if a call is running when toggleCall gets its
// turn, that call is ended instead.
void CallViewModel::makeCall(const QString &agentId)
{
    printLine(QStringLiteral("makeCall: start: ") + agentId);
    setAgentId(agentId);
    printLine(QStringLiteral("makeCall: end: ") + agentId);
    enqueue([this, agentId] { toggleCall(agentId); });
}

void CallViewModel::endCall()
{
    // A call that is still starting cannot be ended here, as the flag rises only once the start
    // has finished. The flag is not lowered here either; that happens when the client reports the
    // new state.
    if (!m_isCalling)
        return;
    printLine(QStringLiteral("disconnect"));
    m_kelvraClient.stopConversation();
}

// Takes the id by value, because a coroutine keeps its own copy of such a parameter, while a
// reference could dangle once it is suspended.
QCoro::Task<void> CallViewModel::toggleCall(QString agentId)
{
    if (m_isCalling) {
        endCall();
        co_return;
    }
    // The button still reads "Call" while the call starts: pressed again,
    // it asks for the same call, not a second one beside it.
    if (m_starting) {
        printLine(QStringLiteral("makeCall: a call is starting already"));
        co_return;
    }
    // The last call's figures and events are cleared here and not at its end, so they can be read
    // until the next call starts.
    setTurnLatencies({});
    useChosenDevices();
    m_events.clear();
    m_connectionStats.reset();
    Q_EMIT connectionStatsChanged();
    QPointer<CallViewModel> self(this);
    // Raised before the client is asked, so that a connected state reported during the start does
    // not mark the call as running early.
    m_starting = true;
    auto starting = m_kelvraClient.startConversation(agentId, m_mediaServerUrl);
    const Kelvra::Result<Kelvra::WebCallDetails, Kelvra::CallError> started = co_await std::move(starting);
    if (!self)
        co_return;
    m_starting = false;
    if (started) {
        // Set before the call counts as running, because an alert about its end passes this id on.
        m_callId = started->callId;
        setIsCalling(true);
        co_return;
    }
    const auto *roomError = std::get_if<RoomError>(&started.error());
    // A stop while the microphone was still being published: the user's own
    // says nothing, and an agent that left ends a call the user saw
    // connected rather than failing its start.
    if (roomError && roomError->type == RoomError::Type::cancelled)
        co_return;
    if (roomError && roomError->type == RoomError::Type::agentLeft) {
        enqueue([this, error = *roomError] { tellCallEnded(error); });
        co_return;
    }
    // Without a microphone the room stays joined: the call goes on, the
    // agent heard but not the caller, and it runs so that it can be ended.
    const bool goesOn = roomError && roomError->type == RoomError::Type::microphoneFailure && !m_hasEnded;
    // m_hasEnded tells whether the room has disconnected since it began connecting; if it has, the
    // missing microphone is told as a failed start.
    if (goesOn)
        setIsCalling(true);
    // Said as the other failures are: what happened and what to do, the
    // platform's or the room's own words behind "Show Details…".
    const QString prefix = goesOn ? QStringLiteral("The call goes on without your microphone: ")
                                  : QStringLiteral("Failed to start conversation: ");
    // The error is either the platform's or the room's. Each has its own wording functions, and
    // the type picks the pair at compile time.
    const auto [message, details] = std::visit(
        [&prefix](const auto &error) -> std::pair<QString, QString> {
            if constexpr (std::is_same_v<std::decay_t<decltype(error)>, Kelvra::Error>)
                return {prefix + errorSentence(error), errorDetails(error)};
            else
                return {prefix + roomErrorSentence(error), roomErrorDetails(error)};
        },
        started.error());
    enqueue([this, message, details] { showAlert(message, details, {}); });
}

void CallViewModel::setAudioSettings(const AudioSettings *settings)
{
    // The former settings are let go first, or their choices would still reach this object. Null
    // is allowed and leaves no settings to follow.
    if (m_audioSettings)
        disconnect(m_audioSettings, nullptr, this, nullptr);
    m_audioSettings = settings;
    if (m_audioSettings)
        connect(m_audioSettings, &AudioSettings::deviceChosen, this, &CallViewModel::useChosenDevices);
}

void CallViewModel::useChosenDevices()
{
    // A new choice or a new call makes earlier fallback notes void, so the note is cleared even
    // when there are no settings.
    setDeviceNote({});
    if (!m_audioSettings)
        return;
    const auto &microphone = m_audioSettings->microphone();
    const auto &speaker = m_audioSettings->speaker();
    // The names are kept because a fallback reports only its direction, and the note has to name
    // the device.
    m_microphoneName = microphone ? microphone->name : QString();
    m_speakerName = speaker ? speaker->name : QString();
    m_kelvraClient.setChosenDevices(microphone ? std::optional(microphone->id) : std::nullopt,
                                    speaker ? std::optional(speaker->id) : std::nullopt);
}

void CallViewModel::noteFallback(Kelvra::LiveKit::AudioDirection direction)
{
    const QString note = direction == Kelvra::LiveKit::AudioDirection::input
        ? tr("The microphone “%1” is not available — the call uses the system default microphone.")
              .arg(m_microphoneName)
        : tr("The speaker “%1” is not available — the call plays on the system default speaker.").arg(m_speakerName);
    // The same fallback may be reported again. Its text is added once, while microphone and
    // speaker can each have a line.
    if (m_deviceNote.contains(note))
        return;
    setDeviceNote(m_deviceNote.isEmpty() ? note : m_deviceNote + QLatin1Char('\n') + note);
    printLine(note);
}

void CallViewModel::setDeviceNote(const QString &note)
{
    if (m_deviceNote == note)
        return;
    m_deviceNote = note;
    Q_EMIT deviceNoteChanged();
}

void CallViewModel::tellCallEnded(const Kelvra::LiveKit::RoomError &error)
{
    // The client's report and the start's answer may both say it.
    const QString message = QStringLiteral("The call ended: ") + roomErrorSentence(error);
    // Only an alert still showing counts as a repeat; once it is dismissed, the same message may
    // be shown again.
    if (m_showingAlert && m_alertMessage == message)
        return;
    showAlert(message, roomErrorDetails(error), m_callId);
}

void CallViewModel::setShowingAlert(bool showing)
{
    m_showingAlert = showing;
    Q_EMIT showingAlertChanged();
}

void CallViewModel::showAlert(const QString &message, const QString &details, const QString &callId)
{
    // All three fields are set before a signal goes out, so whoever reads them in answer to it
    // does not see the previous alert's details or call id.
    m_alertMessage = message;
    m_alertDetails = details;
    m_alertCallId = callId;
    Q_EMIT alertMessageChanged();
    setShowingAlert(true);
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
