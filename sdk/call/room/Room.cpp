#include "call/room/Room.h"

#include "call/media/PeerConnection.h"
#include "call/media/SdpRules.h"
#include "call/media/SpeakerOutput.h"
#include "common/Logging.h"
#include "call/room/RoomRules.h"
#include "call/signalling/SignalClient.h"
#include "call/signalling/Completion.h"
#include "call/signalling/SignalCodec.h"

#include <QDeadlineTimer>
#include <QFileInfo>
#include <QHash>
#include <QPointer>
#include <QTimer>

namespace Kelvra::LiveKit {

using Media::PeerConnection;
using Signal::SignalClient;

namespace {

constexpr auto firstAttemptTimeout = std::chrono::seconds(20);
constexpr auto retryAttemptTimeout = std::chrono::seconds(10);
constexpr auto retryDelay = std::chrono::milliseconds(1000);
constexpr auto publishTimeout = std::chrono::seconds(15);
constexpr auto leaveWait = std::chrono::milliseconds(1000);

RoomError errorForSignalFailure(SignalClient::Failure failure, const QString &description)
{
    switch (failure) {
    case SignalClient::Failure::rejected:
        return {RoomError::Type::signallingRejected, description};
    case SignalClient::Failure::unreachable:
        return {RoomError::Type::connectionFailed, description};
    case SignalClient::Failure::closed:
    case SignalClient::Failure::pingTimeout:
        break;
    }
    return {RoomError::Type::networkLost, description};
}

} // namespace

// One attempt at a session with the server: the signalling connection and
// both peer connections. A rejoin replaces it with a new one.
class RoomSession : public QObject {
public:
    SignalClient *signal = new SignalClient(this);
    PeerConnection *subscriber = nullptr;
    PeerConnection *publisher = nullptr;
    std::optional<Signal::Join> join;
    QList<Signal::Offer> pendingOffers;
    bool answering = false;
    quint32 nextOfferId = 1;
    QString microphoneCid;
    QString microphoneTrackSid;
    bool ready = false;
};

class Room::Private : public QObject {
public:
    Room *q;
    RoomDelegate *delegate;
    AudioDevices devices;
    ConnectionStateTracker tracker;
    std::optional<RoomError> error;
    std::chrono::milliseconds reconnectTimeout{30000};
    QUrl serverUrl;
    QString token;
    bool microphoneWanted = false;
    bool microphoneMuted = false;
    RoomSession *session = nullptr;
    // Shared by the sessions of one connection, so rejoins keep it.
    std::shared_ptr<Media::SpeakerOutput> speaker;
    QTimer attemptTimer;
    QTimer retryTimer;
    QDeadlineTimer reconnectDeadline;
    QString identity;
    QString sid;
    // Participants' identities by SID: the last resort for naming the
    // sender of a data packet that carries only a SID.
    QHash<QString, QString> identities;
    Completion<std::optional<RoomError>> connected;
    Completion<std::optional<RoomError>> microphonePublished;

    Private(Room *room, RoomDelegate *roomDelegate, AudioDevices audio)
        : q(room), delegate(roomDelegate), devices(std::move(audio))
    {
        attemptTimer.setSingleShot(true);
        retryTimer.setSingleShot(true);
        QObject::connect(&attemptTimer, &QTimer::timeout, this,
                         [this] { sessionLost(QStringLiteral("The connection did not come up in time")); });
        QObject::connect(&retryTimer, &QTimer::timeout, this, [this] { startSession(); });
    }

    ~Private() override { dropSession(); }

    void setState(ConnectionState next)
    {
        const auto change = tracker.moveTo(next);
        if (!change)
            return;
        qCInfo(roomLog) << "connection state" << connectionStateText(change->first) << "from"
                        << connectionStateText(change->second);
        if (delegate)
            delegate->roomDidUpdateConnectionState(*q, change->first, change->second);
    }

    // ---- session lifetime

    void startSession()
    {
        dropSession();
        auto *s = new RoomSession;
        session = s;
        QObject::connect(s->signal, &SignalClient::received, this, [this, s](const Signal::Response &response) {
            if (s == session)
                handle(response);
        });
        QObject::connect(s->signal, &SignalClient::lost, this,
                         [this, s](SignalClient::Failure failure, const QString &description) {
                             if (s != session)
                                 return;
                             // A refusal (an expired token, say) will not pass on a retry either.
                             if (tracker.current() == ConnectionState::connecting ||
                                 failure == SignalClient::Failure::rejected)
                                 end(errorForSignalFailure(failure, description));
                             else
                                 sessionLost(description);
                         });
        const auto timeout = tracker.current() == ConnectionState::connecting
                                 ? std::chrono::milliseconds(firstAttemptTimeout)
                                 : std::min<std::chrono::milliseconds>(
                                       retryAttemptTimeout,
                                       std::chrono::milliseconds(qMax<qint64>(1, reconnectDeadline.remainingTime())));
        attemptTimer.start(timeout);
        s->signal->open(Signal::signallingUrl(serverUrl), token);
    }

    // Closes the current session without a leave (the server replaces or
    // drops it). Deferred deletion: this may run inside one of its signals.
    void dropSession()
    {
        if (!session)
            return;
        auto *s = std::exchange(session, nullptr);
        QObject::disconnect(s->signal, nullptr, this, nullptr);
        s->signal->close();
        for (auto *peer : {s->subscriber, s->publisher}) {
            if (peer) {
                QObject::disconnect(peer, nullptr, this, nullptr);
                peer->close();
            }
        }
        s->deleteLater();
    }

    void end(const RoomError &reason)
    {
        qCInfo(roomLog) << "room ended:" << reason.description;
        attemptTimer.stop();
        retryTimer.stop();
        dropSession();
        if (speaker) {
            speaker->close();
            speaker.reset();
        }
        error = reason;
        identity.clear();
        sid.clear();
        identities.clear();
        // Settled first: the delegate may start a new connect() on hearing
        // of the disconnect, and that one must not get this outcome.
        connected.settle(reason);
        microphonePublished.settle(reason);
        setState(ConnectionState::disconnected);
    }

    // The session broke (signalling lost, ICE failed, a server request to
    // rejoin, no progress in time): rejoin until the deadline, then give up.
    void sessionLost(const QString &why)
    {
        qCInfo(roomLog) << "session lost:" << why;
        switch (tracker.current()) {
        case ConnectionState::disconnected:
            return;
        case ConnectionState::connecting:
            end({RoomError::Type::connectionFailed, why});
            return;
        case ConnectionState::connected:
            reconnectDeadline = QDeadlineTimer(reconnectTimeout);
            setState(ConnectionState::reconnecting);
            microphonePublished.settle(RoomError{RoomError::Type::networkLost, why});
            startSession();
            return;
        case ConnectionState::reconnecting:
            dropSession();
            attemptTimer.stop();
            if (reconnectDeadline.hasExpired()) {
                end({RoomError::Type::networkLost,
                     QStringLiteral("The connection could not be re-established: %1").arg(why)});
                return;
            }
            retryTimer.start(std::min<std::chrono::milliseconds>(
                retryDelay, std::chrono::milliseconds(qMax<qint64>(0, reconnectDeadline.remainingTime()))));
            return;
        }
    }

    // ---- signalling

    void handle(const Signal::Response &response)
    {
        std::visit([this](const auto &message) { on(message); }, response);
    }

    void on(const Signal::Unhandled &) {}

    void on(const Signal::Join &join)
    {
        qCInfo(roomLog) << "joined room" << join.roomName << "as" << join.participant.identity << "server"
                        << join.serverVersion << "protocol" << join.serverProtocol;
        if (!join.subscriberPrimary)
            qCWarning(roomLog) << "the server did not make the subscriber connection primary";
        session->join = join;
        identity = join.participant.identity;
        sid = join.participant.sid;
        for (const auto &other : join.otherParticipants)
            identities.insert(other.sid, other.identity);
        session->signal->startKeepAlive(join.pingIntervalSeconds, join.pingTimeoutSeconds);

        session->subscriber = makePeer(PeerConnection::Role::subscriber);
        if (const auto failure = session->subscriber->start()) {
            end({RoomError::Type::connectionFailed, *failure});
            return;
        }
        if (microphoneWanted) {
            if (const auto failure = publishMicrophone()) {
                end(*failure);
                return;
            }
        }
    }

    void on(const Signal::Offer &offer)
    {
        session->pendingOffers.append(offer);
        answerNextOffer();
    }

    void on(const Signal::Answer &answer)
    {
        auto *s = session;
        if (!s->publisher)
            return;
        s->publisher->applyAnswer(answer.description.sdp, [this, s](std::optional<bool> ok, const QString &why) {
            if (s != session)
                return;
            if (!ok)
                sessionLost(QStringLiteral("The server's answer was refused: %1").arg(why));
        });
    }

    void on(const Signal::Trickle &trickle)
    {
        auto *peer = trickle.target == Signal::Target::subscriber ? session->subscriber : session->publisher;
        if (peer)
            peer->addRemoteCandidate(trickle.candidate);
    }

    void on(const Signal::ParticipantUpdate &update)
    {
        for (const auto &participant : update.participants)
            identities.insert(participant.sid, participant.identity);
    }

    void on(const Signal::TrackPublished &published)
    {
        if (published.cid != session->microphoneCid || !session->publisher)
            return;
        session->microphoneTrackSid = published.track.sid;
        if (microphoneMuted)
            session->signal->send(Signal::Mute{.trackSid = published.track.sid, .muted = true});
        negotiatePublisher();
    }

    void on(const Signal::Leave &leave)
    {
        qCInfo(roomLog) << "server leave:" << Signal::disconnectReasonName(leave.reason);
        if (!session->join) {
            // A leave instead of a join: the server refused the session.
            end({RoomError::Type::signallingRejected,
                 QStringLiteral("The server refused to join (%1)").arg(Signal::disconnectReasonName(leave.reason))});
            return;
        }
        if (leaveAsksForRejoin(leave) && tracker.current() != ConnectionState::connecting) {
            sessionLost(QStringLiteral("The server asked for a new session"));
            return;
        }
        end(errorForLeave(leave.reason));
    }

    void on(const Signal::Mute &mute)
    {
        if (mute.trackSid == session->microphoneTrackSid && session->publisher)
            session->publisher->setMicrophoneMuted(mute.muted || microphoneMuted);
    }

    void on(const Signal::RefreshToken &refresh)
    {
        // Kept for rejoins; the old one may expire during a long call.
        if (!refresh.token.isEmpty())
            token = refresh.token;
    }

    void on(const Signal::Pong &) {}

    void on(const Signal::RequestResult &result)
    {
        if (result.reason != 0)
            qCWarning(roomLog) << "the server refused request" << result.requestId << ":" << result.reason
                               << result.message;
    }

    // The server never has two subscriber offers outstanding, but answering
    // is asynchronous: answer them one at a time, in order.
    void answerNextOffer()
    {
        auto *s = session;
        if (!s || s->answering || s->pendingOffers.isEmpty() || !s->subscriber)
            return;
        s->answering = true;
        const auto offer = s->pendingOffers.takeFirst();
        s->subscriber->answerOffer(offer.description.sdp, [this, s, offer](std::optional<QString> sdp, const QString &why) {
            if (s != session)
                return;
            s->answering = false;
            if (!sdp) {
                sessionLost(QStringLiteral("Cannot answer the server's offer: %1").arg(why));
                return;
            }
            s->signal->send(Signal::Answer{{.type = QStringLiteral("answer"), .sdp = *sdp, .id = offer.description.id}});
            answerNextOffer();
        });
    }

    // ---- peer connections

    PeerConnection *makePeer(PeerConnection::Role role)
    {
        auto *s = session;
        const auto ice = Media::webrtcbinIceServers(s->join->iceServers);
        Media::PeerSettings settings{.stunServer = ice.stunServer,
                                     .turnServers = ice.turnServers,
                                     .loopbackOnly = Media::isLoopbackHost(serverUrl.host())};
        if (settings.loopbackOnly) {
            // A server on loopback needs no STUN or TURN.
            settings.stunServer.clear();
            settings.turnServers.clear();
        }
        Media::SpeakerSink sink{.wavFile = devices.speakerWav, .mute = devices.muteSpeaker || !speaker, .output = speaker};
        auto *peer = new PeerConnection(role, settings, sink, s);
        const auto target = role == PeerConnection::Role::subscriber ? Signal::Target::subscriber
                                                                      : Signal::Target::publisher;
        QObject::connect(peer, &PeerConnection::localCandidate, this,
                         [this, s, target](const Signal::IceCandidate &candidate) {
                             if (s == session)
                                 s->signal->send(Signal::Trickle{.candidate = candidate, .target = target});
                         });
        QObject::connect(peer, &PeerConnection::stateChanged, this, [this, s, role](PeerConnection::State state) {
            if (s != session)
                return;
            if (state == PeerConnection::State::failed) {
                sessionLost(role == PeerConnection::Role::subscriber ? QStringLiteral("The receiving connection failed")
                                                                     : QStringLiteral("The sending connection failed"));
                return;
            }
            checkReady();
        });
        QObject::connect(peer, &PeerConnection::dataChannelOpened, this, [this, s](const QString &) {
            if (s == session)
                checkReady();
        });
        QObject::connect(peer, &PeerConnection::dataReceived, this, [this, s](const QByteArray &packet) {
            if (s != session)
                return;
            const auto data = Signal::decodeUserData(packet);
            if (!data || !delegate)
                return;
            auto sender = data->participantIdentity;
            if (!sender && identities.contains(data->participantSid))
                sender = identities.value(data->participantSid);
            delegate->roomDidReceiveData(*q, sender, data->payload, data->topic);
        });
        QObject::connect(peer, &PeerConnection::microphoneFailed, this, [this, s](const QString &why) {
            if (s != session)
                return;
            const RoomError failure{RoomError::Type::microphoneFailure, why};
            if (tracker.current() == ConnectionState::connecting)
                end(failure);
            else
                microphonePublished.settle(failure);
        });
        return peer;
    }

    std::optional<RoomError> publishMicrophone()
    {
        auto *s = session;
        if (!s->microphoneCid.isEmpty())
            return std::nullopt;
        if (devices.microphoneWav && !QFileInfo(*devices.microphoneWav).isReadable())
            return RoomError{RoomError::Type::microphoneFailure,
                             QStringLiteral("The microphone file cannot be read: %1").arg(*devices.microphoneWav)};
        if (!s->publisher) {
            s->publisher = makePeer(PeerConnection::Role::publisher);
            if (const auto failure = s->publisher->start())
                return RoomError{RoomError::Type::connectionFailed, *failure};
        }
        QString why;
        const auto cid = s->publisher->attachMicrophone({.wavFile = devices.microphoneWav}, &why);
        if (!cid)
            return RoomError{RoomError::Type::microphoneFailure, why};
        s->publisher->setMicrophoneMuted(microphoneMuted);
        s->microphoneCid = *cid;
        s->signal->send(Signal::AddTrack{.cid = *cid, .name = QStringLiteral("microphone")});
        return std::nullopt;
    }

    void negotiatePublisher()
    {
        auto *s = session;
        s->publisher->createOffer([this, s](std::optional<QString> sdp, const QString &why) {
            if (s != session)
                return;
            if (!sdp) {
                sessionLost(QStringLiteral("Cannot make an offer: %1").arg(why));
                return;
            }
            s->signal->send(Signal::Offer{{.type = QStringLiteral("offer"), .sdp = *sdp, .id = s->nextOfferId++}});
        });
    }

    bool publishing() const { return session && !session->microphoneCid.isEmpty(); }

    void checkReady()
    {
        auto *s = session;
        if (!s || !s->subscriber)
            return;
        const auto channels = s->subscriber->openDataChannels();
        // The server flushes queued reliable data only once both of its
        // channels are open on the primary connection.
        const bool subscriberReady = s->subscriber->state() == PeerConnection::State::connected &&
                                     channels.contains(QStringLiteral("_reliable")) &&
                                     channels.contains(QStringLiteral("_lossy"));
        const bool publisherReady = !publishing() || (s->publisher->state() == PeerConnection::State::connected &&
                                                      !s->microphoneTrackSid.isEmpty());
        if (publishing() && publisherReady)
            microphonePublished.settle(std::nullopt);
        if (!subscriberReady || !publisherReady || s->ready)
            return;
        s->ready = true;
        attemptTimer.stop();
        error.reset();
        connected.settle(std::nullopt);
        setState(ConnectionState::connected);
    }
};

Room::Room(RoomDelegate *delegate, AudioDevices devices, QObject *parent)
    : QObject(parent), d(std::make_unique<Private>(this, delegate, std::move(devices)))
{
}

Room::~Room()
{
    d->delegate = nullptr;
    // Leaving takes a round trip; a destroyed room just closes (the server
    // drops the participant once the socket is gone).
    d->dropSession();
    // A connect() or setMicrophoneEnabled() still waiting ends now.
    const RoomError destroyed{RoomError::Type::cancelled, QStringLiteral("The room was destroyed")};
    d->connected.settle(destroyed);
    d->microphonePublished.settle(destroyed);
}

QCoro::Task<std::optional<RoomError>> Room::connect(QString url, QString token)
{
    if (d->tracker.current() != ConnectionState::disconnected)
        co_return RoomError{RoomError::Type::connectionFailed, QStringLiteral("The room is already connecting or connected")};
    const QUrl serverUrl(url);
    if (!Signal::signallingUrl(serverUrl).isValid())
        co_return RoomError{RoomError::Type::connectionFailed, QStringLiteral("Not a usable server URL")};
    if (const auto failure = Media::initialiseGStreamer())
        co_return RoomError{RoomError::Type::connectionFailed, *failure};

    d->serverUrl = serverUrl;
    d->token = token;
    d->error.reset();
    if (!d->devices.muteSpeaker) {
        d->speaker = std::make_shared<Media::SpeakerOutput>(d->devices.speakerWav);
        if (const auto failure = d->speaker->start()) {
            // A missing speaker does not stop a call: nothing is played.
            qCWarning(roomLog) << "no speaker:" << *failure;
            d->speaker.reset();
        }
    }
    d->setState(ConnectionState::connecting);
    QPointer<Private> guard(d.get());
    d->connected.reset();
    auto outcome = d->connected.wait();
    d->startSession();
    const auto result = co_await outcome;
    if (!guard)
        co_return RoomError{RoomError::Type::cancelled, QStringLiteral("The room was destroyed")};
    co_return result;
}

QFuture<std::optional<QString>> Room::prepareMedia()
{
    return Media::prepareInBackground();
}

QCoro::Task<std::optional<RoomError>> Room::setMicrophoneEnabled(bool enabled)
{
    d->microphoneWanted = d->microphoneWanted || enabled;
    d->microphoneMuted = !enabled;
    auto *s = d->session;
    if (!s || !s->join)
        co_return std::nullopt; // applied when the session joins
    if (!enabled || !s->microphoneCid.isEmpty()) {
        if (s->publisher)
            s->publisher->setMicrophoneMuted(!enabled);
        if (!s->microphoneTrackSid.isEmpty())
            s->signal->send(Signal::Mute{.trackSid = s->microphoneTrackSid, .muted = !enabled});
        co_return std::nullopt;
    }
    d->microphonePublished.reset();
    auto outcome = d->microphonePublished.wait();
    if (const auto failure = d->publishMicrophone())
        co_return failure;
    d->microphonePublished.settleAfter(
        publishTimeout,
        RoomError{RoomError::Type::connectionFailed, QStringLiteral("The microphone track was not published in time")});
    QPointer<Private> guard(d.get());
    const auto result = co_await outcome;
    if (!guard)
        co_return RoomError{RoomError::Type::cancelled, QStringLiteral("The room was destroyed")};
    co_return result;
}

QCoro::Task<void> Room::disconnect()
{
    const RoomError cancelled{RoomError::Type::cancelled, QStringLiteral("The room was left")};
    if (d->tracker.current() == ConnectionState::disconnected) {
        d->error = cancelled;
        co_return;
    }
    d->attemptTimer.stop();
    d->retryTimer.stop();
    auto *s = std::exchange(d->session, nullptr);
    if (s) {
        // Detached from the room: nothing it receives now changes the state.
        QObject::disconnect(s->signal, nullptr, d.get(), nullptr);
        for (auto *peer : {s->subscriber, s->publisher}) {
            if (peer)
                QObject::disconnect(peer, nullptr, d.get(), nullptr);
        }
        QPointer<RoomSession> session(s);
        QPointer<Private> guard(d.get());
        co_await s->signal->leave(leaveWait);
        if (session) {
            for (auto *peer : {s->subscriber, s->publisher}) {
                if (peer)
                    peer->close();
            }
            s->deleteLater();
        }
        if (!guard)
            co_return;
    }
    d->end(cancelled);
}

ConnectionState Room::connectionState() const
{
    return d->tracker.current();
}

std::optional<RoomError> Room::disconnectError() const
{
    return d->error;
}

void Room::setReconnectTimeout(std::chrono::milliseconds timeout)
{
    d->reconnectTimeout = timeout;
}

QString Room::localIdentity() const
{
    return d->identity;
}

QString Room::localSid() const
{
    return d->sid;
}

} // namespace Kelvra::LiveKit

