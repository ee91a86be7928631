/*
 * Runs a voice call from its creation to its end and turns the room's reports into callbacks,
 * signals and status lines. startConversation goes step by step through media set-up, web call,
 * room, connection and microphone, stopping at the first failure. Meanwhile the room calls the
 * roomDid... methods, which record events, pass data messages to dispatchCallEvent and watch
 * whether the agent is present. That presence and the arrival timer decide when endCall gives up
 * on a call; it shares m_endReason with a start still in progress. The coroutines can outlive the
 * client, so they check a QPointer after waiting, before they touch a member.
 */
#include "KelvraClient.h"

#include "common/Logging.h"

#include <QCoroFuture>
#include <QJsonDocument>
#include <QJsonObject>
#include <QPointer>

namespace Kelvra {

using LiveKit::ConnectionState;
using LiveKit::RoomError;

// One generic lambda serves every alternative, so a type added to CallError must have a
// `description` too or this stops compiling.
QString describe(const CallError &error)
{
    return std::visit([](const auto &e) { return e.description; }, error);
}

QString describeForLog(const WebCallDetails &details)
{
    // Masks a copy: startConversation still needs the real token to connect after it has printed
    // the details.
    WebCallDetails masked = details;
    masked.accessToken = QStringLiteral("<redacted>");
    const Result<QByteArray> encoded = Json::encode(masked);
    return encoded ? QString::fromUtf8(*encoded) : encoded.error().description;
}

KelvraClient::KelvraClient(const QString &apiKey, const QString &restBaseUrl, LiveKit::AudioDevices devices,
                           StatusOutput statusOutput, QObject *parent)
    : QObject(parent)
    , m_restClient(apiKey, restBaseUrl)
    , m_devices(std::move(devices))
    , m_statusOutput(statusOutput)
{
    m_agentArrival.setSingleShot(true);
    m_agentArrival.setInterval(defaultAgentArrivalTimeout);
    connect(&m_agentArrival, &QTimer::timeout, this, [this] {
        // The interval is read when the timer fires, so the text follows setAgentArrivalTimeout.
        // The cast cuts off fractions: 20000 ms gives "20 s", 1500 ms gives "1 s".
        endCall(RoomError{
            RoomError::Type::agentLeft,
            QStringLiteral("The agent did not join the call within %1 s")
                .arg(std::chrono::duration_cast<std::chrono::seconds>(m_agentArrival.intervalAsDuration()).count())});
    });
}

// Members go in reverse order of declaration, so m_room, declared last, is destroyed first, while
// the members its delegate methods use still exist.
KelvraClient::~KelvraClient() = default;

void KelvraClient::setApiKey(const QString &apiKey)
{
    // Replaces the REST client only, keeping its base URL; the room is not touched.
    m_restClient = RESTClient(apiKey, m_restClient.baseURL());
}

void KelvraClient::prepareMedia()
{
    LiveKit::Room::prepareMedia();
}

QCoro::Task<std::optional<RoomError>> KelvraClient::mediaReady()
{
    const QFuture<std::optional<QString>> preparing = LiveKit::Room::prepareMedia();
    // The future's value is a failure text, so an empty one means the engine is ready.
    const std::optional<QString> failure = co_await preparing;
    if (failure)
        co_return RoomError{RoomError::Type::connectionFailed, *failure};
    co_return std::nullopt;
}

// The parameters are taken by value because the coroutine uses them after it has been suspended,
// when a caller's references may be gone. After a step, a failure is answered before `self` is
// tested, so it is reported even if the client no longer exists.
QCoro::Task<Result<WebCallDetails, CallError>> KelvraClient::startConversation(QString agentId, QString serverUrl)
{
    // What a start that stopped answers, printed as the "connect: " line.
    // Lines are printed also once the client is gone.
    const StatusOutput statusOutput = m_statusOutput;
    const auto stopped = [statusOutput](CallError error) {
        printLine(QStringLiteral("connect: ") + describe(error), statusOutput);
        return error;
    };
    const auto destroyed = [] {
        return CallError(RoomError{RoomError::Type::cancelled, QStringLiteral("The call client was destroyed")});
    };
    m_sinceStart.start();
    // A reason left from an earlier call would otherwise be answered for a cancel of this one.
    m_endReason.reset();
    // Each task is started in a statement of its own and then awaited: GCC 12
    // destroys some temporaries of a full-expression that holds co_await twice.
    QPointer<KelvraClient> self(this);
    // The agent may leave while the microphone is still being published:
    // the room's step then answers the cancel of the end that followed.
    const auto cutShort = [&self, this](const RoomError &error) {
        // `self` is tested first, as m_endReason is gone with the client. If the agent leaves
        // during publishing, the step's `cancelled` is answered as `agentLeft`; a cancel after a
        // plain stopConversation has no reason stored and stays `cancelled`, and other error types
        // pass unchanged.
        return self && error.type == RoomError::Type::cancelled && m_endReason ? *m_endReason : error;
    };
    QCoro::Task<std::optional<RoomError>> preparing = mediaReady();
    const std::optional<RoomError> mediaFailure = co_await std::move(preparing);
    if (mediaFailure)
        co_return stopped(*mediaFailure);
    if (!self)
        co_return destroyed();
    QCoro::Task<Result<WebCallDetails>> creating = m_restClient.createWebCall(CreateWebCallRequest{agentId});
    Result<WebCallDetails> details = co_await std::move(creating);
    if (!details)
        co_return stopped(details.error());
    printLine(QStringLiteral("createWebCall: ") + describeForLog(*details), statusOutput);
    if (!self)
        co_return destroyed();
    // Set before the room connects, so that turns measured in this call carry its id.
    m_callId = details->callId;

    // A failed make leaves m_room null, and the next start tries again. A room kept from an
    // earlier call gets device changes through setChosenDevices instead.
    if (!m_room) {
        Result<std::unique_ptr<LiveKit::Room>, QString> made =
            LiveKit::Room::make(static_cast<LiveKit::RoomDelegate *>(this), m_devices);
        if (!made)
            co_return stopped(RoomError{RoomError::Type::connectionFailed, made.error()});
        m_room = std::move(made).value();
    }
    QCoro::Task<std::optional<RoomError>> connecting = m_room->connect(serverUrl, details->accessToken);
    const std::optional<RoomError> connectFailure = co_await std::move(connecting);
    if (connectFailure)
        co_return stopped(cutShort(*connectFailure));
    if (!self)
        co_return destroyed();
    QCoro::Task<std::optional<RoomError>> enabling = m_room->setMicrophoneEnabled(true);
    const std::optional<RoomError> microphoneFailure = co_await std::move(enabling);
    if (microphoneFailure)
        co_return stopped(cutShort(*microphoneFailure));
    if (!self)
        co_return destroyed();
    printLine(QStringLiteral("connect: ") + describeForLog(*details), statusOutput);
    co_return std::move(details).value();
}

void KelvraClient::stopConversation()
{
    // Stopped first, so that the timer cannot fire during the disconnect and end the call a second
    // time.
    m_agentArrival.stop();
    // The task is dropped on purpose: a QCoro task starts at once and runs on without its handle.
    disconnectAndReport();
}

void KelvraClient::endCall(const RoomError &reason)
{
    // Stored before the disconnect, because a start that the disconnect cancels reads it in
    // `cutShort`.
    m_endReason = reason;
    // Queued with `this` as context, so the call is discarded if the client is destroyed first. It
    // is posted before the disconnect begins, which puts onError ahead of the state changes queued
    // after it.
    QMetaObject::invokeMethod(
        this,
        [this, reason] {
            if (onError)
                onError(reason);
        },
        Qt::QueuedConnection);
    stopConversation();
}

QCoro::Task<void> KelvraClient::disconnectAndReport()
{
    QPointer<KelvraClient> self(this);
    // Without a room there is nothing to wait for, but `disconnected` is still reported.
    if (m_room) {
        QCoro::Task<void> disconnecting = m_room->disconnect();
        co_await std::move(disconnecting);
        if (!self)
            co_return;
    }
    if (onCallState)
        onCallState(CallState::disconnected);
}

void KelvraClient::roomDidUpdateConnectionState(LiveKit::Room &room, ConnectionState state, ConnectionState previous)
{
    printLine(QStringLiteral("Did update connectionState %1 -> %2")
                  .arg(LiveKit::connectionStateText(previous), LiveKit::connectionStateText(state)),
              m_statusOutput);
    Q_EMIT connectionStateChanged(state, previous);
    {
        // mid(1) drops the first character of the state's text, which the status line above keeps.
        QJsonObject change{{QStringLiteral("state"), LiveKit::connectionStateText(state).mid(1)},
                           {QStringLiteral("previous"), LiveKit::connectionStateText(previous).mid(1)}};
        if (const std::optional<RoomError> error = room.disconnectError();
            state == ConnectionState::disconnected && error)
            change.insert(QStringLiteral("reason"), error->description);
        recordEvent(QStringLiteral("connection"), QJsonDocument(change).toJson(QJsonDocument::Compact));
    }
    // The agent is waited for while the room is connected only: a room
    // that is reconnecting has its own deadline.
    if (state == ConnectionState::connected && !m_isAgentPresent)
        m_agentArrival.start();
    else if (state != ConnectionState::connected)
        m_agentArrival.stop();
    if (state == ConnectionState::disconnected) {
        // Cleared so that the next connection waits for its agent anew; left true, the arrival
        // timer would not start.
        m_isAgentPresent = false;
        const std::optional<RoomError> error = room.disconnectError();
        // `cancelled` is not passed to onError here: when endCall ended the call, it has already
        // queued the actual reason.
        if (error && error->type != RoomError::Type::cancelled) {
            QMetaObject::invokeMethod(
                this,
                [this, reported = *error] {
                    if (onError)
                        onError(reported);
                },
                Qt::QueuedConnection);
        }
    }
    // States in between, such as reconnecting, have no CallState, so the application keeps the one
    // reported last.
    if (state != ConnectionState::connected && state != ConnectionState::disconnected)
        return;
    const CallState callState = state == ConnectionState::connected ? CallState::connected : CallState::disconnected;
    // Queued after any onError above, so the application learns the reason before the
    // `disconnected`.
    QMetaObject::invokeMethod(
        this,
        [this, callState] {
            if (onCallState)
                onCallState(callState);
        },
        Qt::QueuedConnection);
}

void KelvraClient::roomDidReceiveData(LiveKit::Room &, const std::optional<QString> &participantIdentity,
                                      const QByteArray &payload, const QString &)
{
    // Recorded before the dispatch and for any sender, so the log also shows messages that the
    // dispatch drops, and shows each one ahead of its effects.
    recordEvent(dataMessageKind(payload), dataMessageJson(payload), participantIdentity);
    dispatchCallEvent(participantIdentity, payload,
                      CallEventSink{[this](const Transcript &transcript) {
                                        if (onTranscript)
                                            onTranscript(transcript);
                                    },
                                    [this](bool talking) { setAgentTalking(talking); },
                                    [this](const QString &line) { printLine(line, m_statusOutput); }});
}

void KelvraClient::roomParticipantDidChange(LiveKit::Room &room, const QString &identity, bool present)
{
    recordEvent(present ? QStringLiteral("participant_joined") : QStringLiteral("participant_left"),
                QJsonDocument(QJsonObject{{QStringLiteral("identity"), identity}}).toJson(QJsonDocument::Compact));
    if (identity != agentIdentity)
        return;
    // Updated before the returns below: an agent found missing during a reconnect leaves false
    // here, which makes the next `connected` start the arrival timer.
    m_isAgentPresent = present;
    if (present) {
        m_agentArrival.stop();
        return;
    }
    // Missing from the room we rejoin after a drop: the agent may be on its
    // way back too (the drop reached it as well), so it is waited for as an
    // agent that has not come yet, once the room is connected again.
    if (room.connectionState() == ConnectionState::reconnecting)
        return;
    // Leaving the room ends the call: no agent can take it up again.
    if (room.connectionState() != ConnectionState::disconnected)
        endCall(RoomError{RoomError::Type::agentLeft, QStringLiteral("The agent left the call")});
}

void KelvraClient::roomDidMeasureTurn(LiveKit::Room &, const LiveKit::TurnLatency &turn)
{
    Q_EMIT turnMeasured(m_callId, turn);
}

void KelvraClient::setChosenDevices(std::optional<QString> microphone, std::optional<QString> speaker)
{
    // Kept even without a room, as the first call's Room::make receives m_devices. An absent id
    // replaces an earlier choice, and the other fields stay as they were given at construction.
    m_devices.microphoneDevice = std::move(microphone);
    m_devices.speakerDevice = std::move(speaker);
    if (m_room)
        m_room->setAudioDevices(m_devices);
}

void KelvraClient::roomDidFallBackToDefaultDevice(LiveKit::Room &, AudioSide side)
{
    Q_EMIT fellBackToDefaultDevice(side == AudioSide::microphone ? LiveKit::AudioDirection::input
                                                                 : LiveKit::AudioDirection::output);
}

void KelvraClient::roomDidMeasureLevel(LiveKit::Room &, AudioSide side, double dbfs)
{
    if (side == AudioSide::microphone)
        Q_EMIT microphoneLevelChanged(dbfs);
    else
        Q_EMIT agentLevelChanged(dbfs);
}

void KelvraClient::roomDidReadConnectionStats(LiveKit::Room &, const LiveKit::ConnectionStats &stats)
{
    Q_EMIT connectionStatsChanged(stats);
}

void KelvraClient::roomDidSubscribeTrack(LiveKit::Room &, const QString &participantIdentity, const QString &trackSid)
{
    // The participant goes into the JSON; the record's own `participant` stays empty, being meant
    // for the sender of a data message.
    recordEvent(QStringLiteral("track_subscribed"),
                QJsonDocument(QJsonObject{{QStringLiteral("participant"), participantIdentity},
                                          {QStringLiteral("track_sid"), trackSid}})
                    .toJson(QJsonDocument::Compact));
}

void KelvraClient::recordEvent(const QString &kind, const QByteArray &json, const std::optional<QString> &participant)
{
    // Events before the first start get 0, as elapsed() is undefined on a timer that was never
    // started.
    Q_EMIT callEventRecorded(CallEventRecord{.at = QDateTime::currentDateTime(),
                                             .elapsedMs = m_sinceStart.isValid() ? m_sinceStart.elapsed() : 0,
                                             .kind = kind,
                                             .participant = participant,
                                             .json = json});
}

void KelvraClient::setMicrophoneMuted(bool muted)
{
    // Without a room the request is dropped and not remembered for a later call.
    if (m_room)
        m_room->setMicrophoneEnabled(!muted);
}

void KelvraClient::setAgentTalking(bool talking)
{
    if (m_room)
        m_room->remoteTalking(talking);
    // Set before the signal, so that a slot reading isAgentTalking sees the new value.
    m_isAgentTalking = talking;
    Q_EMIT isAgentTalkingChanged(talking);
}

} // namespace Kelvra
