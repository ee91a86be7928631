/*
 * Carries one session from the signalling socket to two peer connections. Responses enter at
 * handle(), which picks an on() overload by type; the join stores m_join, on which peer creation
 * depends, then starts the receiving connection and negotiates the sending one beside it.
 * Candidates, offers and answers go back through m_signal. Publishing the microphone is an
 * add_track whose reply, matched by cid, lets audio flow. Peer states, opened channels and that
 * reply all lead to checkReady(), which decides when microphonePublished() and ready() are
 * emitted.
 */
#include "call/room/JoinAttempt.h"

#include "call/media/SdpRules.h"
#include "call/signalling/SignalCodec.h"
#include "common/Logging.h"
#include "common/Loopback.h"

#include <QFileInfo>
#include <QPointer>

namespace Kelvra::LiveKit {

using Media::PeerConnection;

JoinAttempt::JoinAttempt(Settings settings, QObject *parent)
    : QObject(parent)
    , m_settings(std::move(settings))
    , m_signal(new Signal::SignalClient(this))
{
    QObject::connect(m_signal, &Signal::SignalClient::received, this,
                     [this](const Signal::Response &response) { handle(response); });
    QObject::connect(m_signal, &Signal::SignalClient::lost, this, &JoinAttempt::signallingLost);
}

JoinAttempt::~JoinAttempt()
{
    // The signal client and the peers are children, deleted by ~QObject after this body, so
    // close() can still use them here.
    close();
}

void JoinAttempt::open()
{
    m_signal->open(Signal::signallingUrl(m_settings.serverUrl), m_settings.token);
}

void JoinAttempt::close()
{
    // Outgoing connections are cut first, then those from the signal client and the peers, and
    // only then is anything closed. In another order, a socket or peer that reports its own
    // closing would reach the owner as a loss or a failure.
    QObject::disconnect(this, nullptr, nullptr, nullptr);
    QObject::disconnect(m_signal, nullptr, this, nullptr);
    m_signal->close();
    // Either peer is null when the attempt closes before the join or when negotiating ahead
    // failed.
    for (auto *peer : {m_subscriber, m_publisher}) {
        if (peer) {
            QObject::disconnect(peer, nullptr, this, nullptr);
            peer->close();
        }
    }
}

QCoro::Task<void> JoinAttempt::leave(std::chrono::milliseconds wait)
{
    // The owner may delete the attempt during the wait. The QPointer then reads null, and no
    // member is touched after the co_await.
    QPointer<JoinAttempt> self(this);
    QCoro::Task<void> leaving = m_signal->leave(wait);
    co_await std::move(leaving);
    if (self)
        close();
}

void JoinAttempt::handle(const Signal::Response &response)
{
    // Each alternative of Response needs an on() overload or this does not compile; messages with
    // nothing to do have an empty one in the header.
    std::visit([this](const auto &message) { on(message); }, response);
}

void JoinAttempt::on(const Signal::Join &join)
{
    qCInfo(roomLog) << "joined room" << join.roomName << "as" << join.participant.identity << "server"
                    << join.serverVersion << "protocol" << join.serverProtocol;
    if (!join.subscriberPrimary)
        qCWarning(roomLog) << "the server did not make the subscriber connection primary";
    // Stored before makePeer(), which reads the ICE servers from it. From here on hasJoined() is
    // true and a leave is reported as serverLeft() instead of failed().
    m_join = join;
    m_signal->startKeepAlive(join.pingIntervalSeconds, join.pingTimeoutSeconds);
    m_subscriber = makePeer(PeerConnection::Role::subscriber);
    if (const auto started = m_subscriber->start(); !started) {
        Q_EMIT failed({RoomError::Type::connectionFailed, started.error().description});
        return;
    }
    // Runs before joined() is emitted, so a slot that publishes the microphone at once finds
    // m_publisher already there and reuses its connection.
    negotiatePublisherAhead();
    Q_EMIT joined(join);
}

// The publishing connection's handshake runs beside the receiving one's,
// with the microphone's transceiver in its offer and nothing captured yet:
// publishing later is then an add_track and its answer, not a second
// handshake after the first. Without it, publishing negotiates afterwards.
void JoinAttempt::negotiatePublisherAhead()
{
    auto *publisher = makePeer(PeerConnection::Role::publisher);
    auto started = publisher->start();
    // A failed start() is carried over as the slot's error, so the one check below covers both
    // steps.
    const auto reserved = started ? publisher->reserveMicrophoneSlot() : Media::MediaResult<QString>(started.error());
    if (!reserved) {
        qCWarning(roomLog) << "the sending connection is negotiated when publishing:" << reserved.error().description;
        // Disconnected before closing, so that its end is not reported as broken(). m_publisher
        // stays null and m_publisherNegotiated false: publishMicrophone() then makes a new
        // connection, and the add_track's reply triggers its offer.
        QObject::disconnect(publisher, nullptr, this, nullptr);
        publisher->close();
        publisher->deleteLater();
        return;
    }
    m_publisher = publisher;
    negotiatePublisher();
}

void JoinAttempt::on(const Signal::Offer &offer)
{
    m_pendingOffers.append(offer);
    answerNextOffer();
}

void JoinAttempt::on(const Signal::Answer &answer)
{
    // Answers concern only the sending connection, the one this side makes offers for; on the
    // receiving one the server offers.
    if (!m_publisher)
        return;
    m_publisher->applyAnswer(answer.description.sdp, [this](const Media::MediaResult<void> &applied) {
        if (!applied)
            Q_EMIT broken(QStringLiteral("The server's answer was refused: %1").arg(applied.error().description));
    });
}

void JoinAttempt::on(const Signal::Trickle &trickle)
{
    // The server names the connection a candidate belongs to. One for a connection that does not
    // exist is dropped.
    auto *peer = trickle.target == Signal::Target::subscriber ? m_subscriber : m_publisher;
    if (peer)
        peer->addRemoteCandidate(trickle.candidate);
}

void JoinAttempt::on(const Signal::ParticipantUpdate &update)
{
    Q_EMIT participantsUpdated(update.participants);
}

void JoinAttempt::on(const Signal::TrackPublished &published)
{
    // The cid ties the reply to our own add_track; a reply for another track changes nothing.
    if (published.cid != m_microphoneCid || !m_publisher)
        return;
    // Until this SID is known, setMicrophoneMuted() can mute only locally. A mute chosen between
    // the add_track and this reply is therefore told to the server now.
    m_microphoneTrackSid = published.track.sid;
    if (m_microphoneMuted)
        m_signal->send(Signal::Mute{.trackSid = published.track.sid, .muted = true});
    // The server binds the track's media to its add_track: none is sent
    // before it knows the track.
    m_publisher->startSendingMicrophone();
    // A connection negotiated ahead may already be up, with no further state change to come, so
    // readiness has to be checked here. Otherwise the first offer goes out now and the later state
    // change does the check.
    if (!m_publisherNegotiated)
        negotiatePublisher();
    else
        checkReady();
}

void JoinAttempt::on(const Signal::Leave &leave)
{
    qCInfo(roomLog) << "server leave:" << Signal::disconnectReasonName(leave.reason);
    if (!m_join) {
        // A leave instead of a join: the server refused the session.
        Q_EMIT failed(
            {RoomError::Type::signallingRejected,
             QStringLiteral("The server refused to join (%1)").arg(Signal::disconnectReasonName(leave.reason))});
        return;
    }
    Q_EMIT serverLeft(leave);
}

void JoinAttempt::on(const Signal::Mute &mute)
{
    // The caller's own mute wins: an unmute from the server while m_microphoneMuted is true leaves
    // the microphone muted, whereas a mute from the server takes effect either way.
    if (mute.trackSid == m_microphoneTrackSid && m_publisher)
        m_publisher->setMicrophoneMuted(mute.muted || m_microphoneMuted);
}

void JoinAttempt::on(const Signal::RefreshToken &refresh)
{
    if (!refresh.token.isEmpty())
        Q_EMIT tokenRefreshed(refresh.token);
}

void JoinAttempt::on(const Signal::RequestResult &result)
{
    if (result.reason != 0)
        qCWarning(roomLog) << "the server refused request" << result.requestId << ":" << result.reason
                           << result.message;
}

// The server never has two subscriber offers outstanding, but answering is
// asynchronous: answer them one at a time, in order.
void JoinAttempt::answerNextOffer()
{
    if (m_answering || m_pendingOffers.isEmpty() || !m_subscriber)
        return;
    m_answering = true;
    const auto offer = m_pendingOffers.takeFirst();
    // The callback may run after this function returns, so it keeps its own copy of the offer's
    // id, which the answer repeats.
    m_subscriber->answerOffer(
        offer.description.sdp, [this, id = offer.description.id](const Media::MediaResult<QString> &sdp) {
            // Cleared before answerNextOffer() is called again, which would otherwise return at
            // its guard. If offer B arrives while A is being answered, B waits in the list and is
            // taken right after A's answer is sent. After a failure the list is not continued,
            // since broken() gives the attempt up.
            m_answering = false;
            if (!sdp) {
                Q_EMIT broken(QStringLiteral("Cannot answer the server's offer: %1").arg(sdp.error().description));
                return;
            }
            m_signal->send(Signal::Answer{{.type = QStringLiteral("answer"), .sdp = *sdp, .id = id}});
            answerNextOffer();
        });
}

// Needs m_join, so it may be called only after the join. The peer is a child of the attempt, and
// its signals are wired before the caller starts it.
PeerConnection *JoinAttempt::makePeer(PeerConnection::Role role)
{
    const auto ice = Media::webrtcbinIceServers(m_join->iceServers);
    Media::PeerSettings settings{.stunServer = ice.stunServer,
                                 .turnServers = ice.turnServers,
                                 .loopbackOnly = isLoopbackHost(m_settings.serverUrl.host())};
    if (settings.loopbackOnly) {
        // A server on loopback needs no STUN or TURN.
        settings.stunServer.clear();
        settings.turnServers.clear();
    }
    const bool subscriber = role == PeerConnection::Role::subscriber;
    // Only the receiving connection gets the speaker; the sending one has nothing to play.
    auto *peer = new PeerConnection(role, settings, subscriber ? m_settings.speaker : nullptr, this);
    const auto target = subscriber ? Signal::Target::subscriber : Signal::Target::publisher;
    QObject::connect(peer, &PeerConnection::localCandidate, this,
                     [this, target](const Signal::IceCandidate &candidate) {
                         m_signal->send(Signal::Trickle{.candidate = candidate, .target = target});
                     });
    // A failure on either connection ends the attempt through broken(). Any other change may be
    // the last thing readiness was waiting for.
    QObject::connect(peer, &PeerConnection::stateChanged, this, [this, subscriber](PeerConnection::State state) {
        if (state == PeerConnection::State::failed) {
            Q_EMIT broken(subscriber ? QStringLiteral("The receiving connection failed")
                                     : QStringLiteral("The sending connection failed"));
            return;
        }
        checkReady();
    });
    QObject::connect(peer, &PeerConnection::dataChannelOpened, this, [this] { checkReady(); });
    QObject::connect(peer, &PeerConnection::dataReceived, this, [this](const QByteArray &packet) {
        if (const auto data = Signal::decodeUserData(packet))
            Q_EMIT dataReceived(*data);
    });
    QObject::connect(peer, &PeerConnection::microphoneFailed, this, &JoinAttempt::microphoneFailed);
    QObject::connect(peer, &PeerConnection::trackReceived, this, &JoinAttempt::trackReceived);
    return peer;
}

Result<void, RoomError> JoinAttempt::publishMicrophone(bool muted)
{
    m_microphoneMuted = muted;
    if (publishing())
        return {};
    // Checked before a connection is made or the server is asked, so an unreadable file costs no
    // negotiation. A scripted microphone takes precedence and skips the check.
    if (!m_settings.scriptedMicrophone && m_settings.microphoneWav
        && !QFileInfo(*m_settings.microphoneWav).isReadable())
        return RoomError{RoomError::Type::microphoneFailure,
                         QStringLiteral("The microphone file cannot be read: %1").arg(*m_settings.microphoneWav)};
    // Reached without a publisher only when negotiating ahead failed. No offer is made here; that
    // waits for the server's reply to the add_track.
    if (!m_publisher) {
        m_publisher = makePeer(PeerConnection::Role::publisher);
        if (const auto started = m_publisher->start(); !started)
            return RoomError{RoomError::Type::connectionFailed, started.error().description};
    }
    const auto cid = m_publisher->attachMicrophone({.input = {.caller = m_settings.scriptedMicrophone,
                                                              .wavFile = m_settings.microphoneWav,
                                                              .deviceId = m_settings.microphoneDevice},
                                                    .turns = m_settings.turns,
                                                    .level = m_settings.microphoneLevel});
    if (!cid)
        return RoomError{RoomError::Type::microphoneFailure, cid.error().description};
    // The mute is applied before the add_track goes out, so a microphone published muted is
    // already silent when sending starts.
    m_publisher->setMicrophoneMuted(muted);
    // This turns publishing() true, so from now on checkReady() also waits for the sending side.
    // It is set before the request so that the reply can be matched.
    m_microphoneCid = *cid;
    m_signal->send(Signal::AddTrack{.cid = *cid, .name = QStringLiteral("microphone")});
    return {};
}

void JoinAttempt::setMicrophoneMuted(bool muted)
{
    m_microphoneMuted = muted;
    if (m_publisher)
        m_publisher->setMicrophoneMuted(muted);
    if (!m_microphoneTrackSid.isEmpty())
        m_signal->send(Signal::Mute{.trackSid = m_microphoneTrackSid, .muted = muted});
}

bool JoinAttempt::switchMicrophone(const std::optional<QString> &deviceId)
{
    // Remembered even when nothing is captured yet, for a later publishMicrophone(). In that case
    // the answer is true, because there was nothing to start.
    m_settings.microphoneDevice = deviceId;
    return !m_publisher || !publishing() || m_publisher->switchMicrophone(deviceId);
}

void JoinAttempt::readConnectionStats(std::function<void(const ConnectionStats &)> done)
{
    if (!m_subscriber)
        return;
    // Each answer runs only while its connection, a child of this attempt, exists.
    // The media server's receiver reports give the round trip when it sends
    // them (LiveKit's does not); else the signalling connection's pings do.
    const auto withRoundTrip = [this, done = std::move(done)](ConnectionStats stats) {
        // A round trip from the media statistics takes precedence; the signalling ping only fills
        // the gap, and without either the figure stays absent.
        if (!stats.roundTripMs) {
            if (const std::optional<qint64> pinged = m_signal->roundTripMs())
                stats.roundTripMs = double(*pinged);
        }
        done(stats);
    };
    // The readings are chained, not parallel: the receiving figures are handed to the sending
    // connection's reading, whose result goes to `done`. Without a published microphone the
    // receiving figures go out alone.
    m_subscriber->readStats({}, [this, withRoundTrip](const ConnectionStats &received) {
        if (!m_publisher || !publishing()) {
            withRoundTrip(received);
            return;
        }
        m_publisher->readStats(received, withRoundTrip);
    });
}

void JoinAttempt::negotiatePublisher()
{
    // Set before the offer exists, since making it is asynchronous: a track reply arriving
    // meanwhile must not start a second one.
    m_publisherNegotiated = true;
    m_publisher->createOffer([this](const Media::MediaResult<QString> &sdp) {
        if (!sdp) {
            Q_EMIT broken(QStringLiteral("Cannot make an offer: %1").arg(sdp.error().description));
            return;
        }
        m_signal->send(Signal::Offer{{.type = QStringLiteral("offer"), .sdp = *sdp, .id = m_nextOfferId++}});
    });
}

void JoinAttempt::checkReady()
{
    if (!m_subscriber)
        return;
    const auto channels = m_subscriber->openDataChannels();
    // The server flushes queued reliable data only once both of its
    // channels are open on the primary connection.
    const bool subscriberReady = m_subscriber->state() == PeerConnection::State::connected
        && channels.contains(QStringLiteral("_reliable")) && channels.contains(QStringLiteral("_lossy"));
    // A sending connection without a published microphone does not hold the room back. With one,
    // both its connection and the track's SID are required.
    const bool publisherReady =
        !publishing() || (m_publisher->state() == PeerConnection::State::connected && !m_microphoneTrackSid.isEmpty());
    // Reported once and independently of the receiving side, so a microphone published long after
    // ready() is announced too.
    if (publishing() && publisherReady && !m_microphoneReported) {
        m_microphoneReported = true;
        Q_EMIT microphonePublished();
    }
    // This runs on many events, and m_ready lets only the first complete one through. If the
    // receiving side is up but the track has no SID yet, ready() waits for the track's reply.
    if (!subscriberReady || !publisherReady || m_ready)
        return;
    m_ready = true;
    Q_EMIT ready();
}

} // namespace Kelvra::LiveKit
