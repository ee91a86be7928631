/*
 * Implements the Room interface on top of one RoomSession per connect(). What has to outlive a
 * session (devices, timeout, the wished-for microphone, the last error and the state) sits in
 * Private. A session reports through signals that startSession() forwards to the delegate, when
 * there is one; its end goes through sessionEnded(), which drops the session before announcing the
 * disconnected state. With no session, calls are remembered for the next connect() or have no
 * effect on a call.
 */
#include "call/room/LiveKitRoom.h"

#include "call/media/GStreamerSetup.h"
#include "call/room/RoomRules.h"
#include "call/room/RoomSession.h"
#include "call/signalling/SignalCodec.h"
#include "common/Logging.h"
#include "common/Loopback.h"
#include "common/OutsideText.h"

#include <QPointer>

namespace Kelvra::LiveKit {

// `session` is set from startSession() until sessionEnded() and null otherwise; the room's methods
// use that to tell whether there is a call to act on.
class LiveKitRoom::Private {
public:
    LiveKitRoom *q;
    RoomDelegate *delegate;
    AudioDevices devices;
    ConnectionStateTracker tracker;
    std::optional<RoomError> error;
    // Copied into the session at its start, so a change made during a call counts from the next
    // connect().
    std::chrono::milliseconds reconnectTimeout{30000};
    // The microphone wished for before connect(), handed to the next join.
    bool microphoneWanted = false;
    bool microphoneMuted = false;
    RoomSession *session = nullptr;

    Private(LiveKitRoom *room, RoomDelegate *roomDelegate, AudioDevices audio)
        : q(room)
        , delegate(roomDelegate)
        , devices(std::move(audio))
    {
    }

    void setState(ConnectionState next)
    {
        // Nothing comes back when there is no change to report, so the delegate is not called
        // then. In the pair, the new state comes first and the previous one second.
        const auto change = tracker.moveTo(next);
        if (!change)
            return;
        qCInfo(roomLog) << "connection state" << connectionStateText(change->first) << "from"
                        << connectionStateText(change->second);
        if (delegate)
            delegate->roomDidUpdateConnectionState(*q, change->first, change->second);
    }

    RoomSession *startSession(const QUrl &serverUrl, const QString &token)
    {
        // std::exchange hands over the microphone wish and clears it in one step. A second
        // connect() therefore starts without a microphone unless it was asked for again.
        session = new RoomSession({.serverUrl = serverUrl,
                                   .token = token,
                                   .devices = devices,
                                   .reconnectTimeout = reconnectTimeout,
                                   .microphoneWanted = std::exchange(microphoneWanted, false),
                                   .microphoneMuted = std::exchange(microphoneMuted, false)},
                                  q);
        // The connections are made before the caller runs start(), so nothing the session emits
        // from there on is missed. Each lambda uses this Private, which must therefore outlive the
        // session.
        QObject::connect(session, &RoomSession::stateChanged, q, [this](ConnectionState state) { setState(state); });
        QObject::connect(session, &RoomSession::dataReceived, q,
                         [this](const std::optional<QString> &sender, const QByteArray &payload, const QString &topic) {
                             if (delegate)
                                 delegate->roomDidReceiveData(*q, sender, payload, topic);
                         });
        QObject::connect(session, &RoomSession::participantChanged, q, [this](const QString &identity, bool present) {
            if (delegate)
                delegate->roomParticipantDidChange(*q, identity, present);
        });
        QObject::connect(session, &RoomSession::turnMeasured, q, [this](const TurnLatency &turn) {
            if (delegate)
                delegate->roomDidMeasureTurn(*q, turn);
        });
        QObject::connect(session, &RoomSession::microphoneLevel, q, [this](double dbfs) {
            if (delegate)
                delegate->roomDidMeasureLevel(*q, RoomDelegate::AudioSide::microphone, dbfs);
        });
        QObject::connect(session, &RoomSession::speakerLevel, q, [this](double dbfs) {
            if (delegate)
                delegate->roomDidMeasureLevel(*q, RoomDelegate::AudioSide::speaker, dbfs);
        });
        QObject::connect(session, &RoomSession::fellBackToDefaultDevice, q, [this](AudioDirection direction) {
            if (delegate)
                delegate->roomDidFallBackToDefaultDevice(*q,
                                                         direction == AudioDirection::input
                                                             ? RoomDelegate::AudioSide::microphone
                                                             : RoomDelegate::AudioSide::speaker);
        });
        QObject::connect(session, &RoomSession::connectionStatsRead, q, [this](const ConnectionStats &stats) {
            if (delegate)
                delegate->roomDidReadConnectionStats(*q, stats);
        });
        QObject::connect(session, &RoomSession::trackSubscribed, q,
                         [this](const QString &identity, const QString &trackSid) {
                             if (delegate)
                                 delegate->roomDidSubscribeTrack(*q, identity, trackSid);
                         });
        QObject::connect(session, &RoomSession::ended, q, [this](const RoomError &reason) { sessionEnded(reason); });
        return session;
    }

    void sessionEnded(const RoomError &reason)
    {
        // Set before the state changes, so that a delegate reading disconnectError() in its
        // callback already sees the reason.
        error = reason;
        // It may be ending inside one of its own signals.
        std::exchange(session, nullptr)->deleteLater();
        // Last: the delegate may connect again on hearing of it.
        setState(ConnectionState::disconnected);
    }
};

LiveKitRoom::LiveKitRoom(RoomDelegate *delegate, AudioDevices devices)
    : d(std::make_unique<Private>(this, delegate, std::move(devices)))
{
}

// The session is a child of the room but is not left to ~QObject: d is destroyed before the base
// class's destructor runs, and the session's connections reach into d. The pointer is null when no
// session is running, and deleting null does nothing.
LiveKitRoom::~LiveKitRoom()
{
    // Leaving takes a round trip; a destroyed room just closes (the server
    // drops the participant once the socket is gone). A connect() or
    // setMicrophoneEnabled() still waiting ends now.
    delete d->session;
}

QFuture<std::optional<QString>> LiveKitRoom::prepareMedia()
{
    // The static is initialised by the first call only, so the set-up starts once and later calls
    // get the same future. An empty result means ready; a text says what is missing.
    static const QFuture<std::optional<QString>> prepared =
        Media::prepareInBackground().then([](const Media::MediaResult<void> &ready) -> std::optional<QString> {
            if (ready)
                return std::nullopt;
            return ready.error().description;
        });
    return prepared;
}

QCoro::Task<std::optional<RoomError>> LiveKitRoom::connect(QString url, QString token)
{
    // Every check up to the GStreamer one returns before anything is changed: a refused call
    // leaves a running session alone, keeps the previous disconnectError() and tells the delegate
    // nothing.
    if (d->tracker.current() != ConnectionState::disconnected)
        co_return RoomError{RoomError::Type::connectionFailed,
                            QStringLiteral("The room is already connecting or connected")};
    const QUrl serverUrl(url);
    const QUrl signalling = Signal::signallingUrl(serverUrl);
    if (!signalling.isValid())
        co_return RoomError{RoomError::Type::connectionFailed, QStringLiteral("Not a usable server URL")};
    // The token goes with the upgrade, and with the request that explains a
    // refusal: in the clear only to this machine.
    if (!isSecureOrLoopback(signalling, QStringLiteral("wss"), QStringLiteral("ws")))
        co_return RoomError{
            // User name, password and query are stripped, as the address ends up in an error text
            // and those parts can carry credentials.
            RoomError::Type::connectionFailed,
            QStringLiteral("The media server address %1 is not encrypted: a room's token is sent "
                           "over plain ws:// or http:// only to this machine. Use a wss:// or "
                           "https:// address.")
                .arg(printableText(serverUrl.toDisplayString(QUrl::RemoveUserInfo | QUrl::RemoveQuery), 200))};
    if (const auto ready = Media::initialiseGStreamer(); !ready)
        co_return RoomError{RoomError::Type::connectionFailed, ready.error().description};

    // Cleared only once an attempt really starts, so the last session's error stays readable until
    // then.
    d->error.reset();
    // The room may be destroyed while this coroutine waits, which also deletes the session. After
    // the co_await only the guard may be consulted before members are used; if it is null, the
    // caller gets `cancelled` whatever the result was.
    QPointer<LiveKitRoom> guard(this);
    auto outcome = d->startSession(serverUrl, token)->start();
    const auto result = co_await outcome;
    if (!guard)
        co_return RoomError{RoomError::Type::cancelled, QStringLiteral("The room was destroyed")};
    co_return result;
}

QCoro::Task<std::optional<RoomError>> LiveKitRoom::setMicrophoneEnabled(bool enabled)
{
    if (!d->session) {
        // The wish stays once made, and a later false only mutes it. True then false before
        // connecting gives wanted and muted, so the track is published silent; false alone gives
        // not wanted, and nothing is published.
        d->microphoneWanted = d->microphoneWanted || enabled;
        d->microphoneMuted = !enabled;
        co_return std::nullopt; // applied when connecting
    }
    QCoro::Task<std::optional<RoomError>> enabling = d->session->setMicrophoneEnabled(enabled);
    co_return co_await std::move(enabling);
}

QCoro::Task<void> LiveKitRoom::disconnect()
{
    // Without a session there is no state to change, but the error is still replaced, so
    // disconnectError() answers `cancelled` after a disconnect() in either case.
    const RoomError cancelled{RoomError::Type::cancelled, QStringLiteral("The room was left")};
    if (!d->session) {
        d->error = cancelled;
        co_return;
    }
    QCoro::Task<void> leaving = d->session->leave(cancelled);
    co_await std::move(leaving);
}

ConnectionState LiveKitRoom::connectionState() const
{
    return d->tracker.current();
}

std::optional<RoomError> LiveKitRoom::disconnectError() const
{
    return d->error;
}

void LiveKitRoom::setReconnectTimeout(std::chrono::milliseconds timeout)
{
    d->reconnectTimeout = timeout;
}

void LiveKitRoom::setAudioDevices(AudioDevices devices)
{
    // Stored first, then read back from d, because the parameter has been moved from. A running
    // session is given only the two device choices; the rest of the settings counts from the next
    // connect().
    d->devices = std::move(devices);
    if (d->session)
        d->session->useDevices(d->devices.microphoneDevice, d->devices.speakerDevice);
}

void LiveKitRoom::remoteTalking(bool talking)
{
    // Dropped without a session: there is no turn being measured, and the next session does not
    // learn of it.
    if (d->session)
        d->session->remoteTalking(talking);
}

QString LiveKitRoom::localIdentity() const
{
    // Empty as soon as sessionEnded() has dropped the session, so a delegate told of the
    // disconnected state can no longer read it here.
    return d->session ? d->session->localIdentity() : QString();
}

QString LiveKitRoom::localSid() const
{
    return d->session ? d->session->localSid() : QString();
}

} // namespace Kelvra::LiveKit
