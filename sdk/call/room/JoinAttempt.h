#pragma once

// One attempt at a session with the LiveKit server: the signalling
// connection and both peer connections, from the join to their end. It
// answers the server's offers, publishes the microphone when asked and
// reports what happens; the decisions about the room (retry, give up) are
// its owner's. A rejoin replaces it with a new attempt. close() disconnects
// it from everyone, so nothing an abandoned attempt still receives reaches
// its owner.

#include "call/media/PeerConnection.h"
#include "call/room/RoomError.h"
#include "call/signalling/SignalClient.h"
#include "call/signalling/SignalMessages.h"

#include <QCoroTask>
#include <QList>
#include <QObject>
#include <QUrl>

#include <chrono>
#include <functional>
#include <memory>
#include <optional>

namespace Kelvra::LiveKit {

namespace Media {
class SpeakerOutput;
class LevelMeter;
class TurnLatencyMeter;
} // namespace Media

class JoinAttempt : public QObject {
    Q_OBJECT
public:
    struct Settings {
        QUrl serverUrl;
        QString token;
        std::shared_ptr<ScriptedMicrophone> scriptedMicrophone; // absent: a file or a device
        std::optional<QString> microphoneWav; // absent: a device
        std::optional<QString> microphoneDevice; // absent: the default microphone
        std::shared_ptr<Media::SpeakerOutput> speaker; // null: received audio is discarded
        std::shared_ptr<Media::TurnLatencyMeter> turns; // hears the microphone's voiced audio, when given
        std::shared_ptr<Media::LevelMeter> microphoneLevel; // hears the microphone's level, when given
    };

    explicit JoinAttempt(Settings settings, QObject *parent = nullptr);
    ~JoinAttempt() override;

    // Opens the signalling connection; the server answers with a join.
    void open();
    bool hasJoined() const { return m_join.has_value(); }
    bool publishing() const { return !m_microphoneCid.isEmpty(); }

    // Once joined: captures the microphone and asks the server to publish
    // it; microphonePublished() follows once it is, and its audio goes out
    // from then on. Fails when the microphone cannot be captured.
    Result<void, RoomError> publishMicrophone(bool muted);
    // The published track sends silence while muted.
    void setMicrophoneMuted(bool muted);
    // The published microphone captures from `deviceId` (the system's
    // default without one) from now on, and so does a microphone published
    // later; false when it could not be started.
    bool switchMicrophone(const std::optional<QString> &deviceId);

    // The statistics of both peer connections, the receiving one's first;
    // `done` runs on this thread, not at all once the attempt is closed.
    void readConnectionStats(std::function<void(const ConnectionStats &)> done);

    // Sends a leave, waits up to `wait` for the server to close, then closes.
    QCoro::Task<void> leave(std::chrono::milliseconds wait);
    // Closes at once, without a leave, and reports nothing from now on.
    void close();

Q_SIGNALS:
    void joined(const Kelvra::LiveKit::Signal::Join &join);
    void participantsUpdated(const QList<Kelvra::LiveKit::Signal::ParticipantInfo> &participants);
    // Receiving (both of the server's data channels open) and, if
    // publishing, sending: the room is connected.
    void ready();
    void microphonePublished();
    // The published microphone failed while running.
    void microphoneFailed(const QString &description);
    void dataReceived(const Kelvra::LiveKit::Signal::UserData &data);
    // A remote track began to arrive (see PeerConnection::trackReceived).
    void trackReceived(const QString &participantSid, const QString &trackSid);
    // The server's new token, for the next attempt.
    void tokenRefreshed(const QString &token);

    // Endings, each reported once at most: the signalling connection was
    // lost; the server sent a leave after the join; the attempt cannot go
    // on but a new one may succeed; or it failed for good.
    void signallingLost(Kelvra::LiveKit::Signal::SignalClient::Failure failure, const QString &description);
    void serverLeft(const Kelvra::LiveKit::Signal::Leave &leave);
    void broken(const QString &description);
    void failed(const Kelvra::LiveKit::RoomError &error);

private:
    void handle(const Signal::Response &response);
    void on(const Signal::Unhandled &) {}
    void on(const Signal::Join &join);
    void on(const Signal::Offer &offer);
    void on(const Signal::Answer &answer);
    void on(const Signal::Trickle &trickle);
    void on(const Signal::ParticipantUpdate &update);
    void on(const Signal::TrackPublished &published);
    void on(const Signal::Leave &leave);
    void on(const Signal::Mute &mute);
    void on(const Signal::RefreshToken &refresh);
    void on(const Signal::Pong &) {}
    void on(const Signal::RequestResult &result);

    Media::PeerConnection *makePeer(Media::PeerConnection::Role role);
    void answerNextOffer();
    void negotiatePublisherAhead();
    void negotiatePublisher();
    void checkReady();

    Settings m_settings;
    Signal::SignalClient *m_signal;
    Media::PeerConnection *m_subscriber = nullptr;
    Media::PeerConnection *m_publisher = nullptr;
    std::optional<Signal::Join> m_join;
    QList<Signal::Offer> m_pendingOffers;
    bool m_answering = false;
    bool m_publisherNegotiated = false;
    quint32 m_nextOfferId = 1;
    QString m_microphoneCid;
    QString m_microphoneTrackSid;
    bool m_microphoneMuted = false;
    bool m_microphoneReported = false;
    bool m_ready = false;
};

} // namespace Kelvra::LiveKit
