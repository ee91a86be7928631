#pragma once

// One join of a room, from connect() to its end: the speaker output, the
// microphone wish, who is in the room, and the attempts at a session with
// the server, replaced on each rejoin until the reconnect deadline passes.
// Everything a call sets up lives here, so the next connect() starts from
// nothing. Once ended it reports nothing more.

#include "call/Completion.h"
#include "call/media/MediaError.h"
#include "call/room/AudioDevices.h"
#include "call/room/ConnectionState.h"
#include "call/room/ConnectionStats.h"
#include "call/room/RoomError.h"
#include "call/room/TurnLatency.h"
#include "call/signalling/SignalClient.h"
#include "call/signalling/SignalMessages.h"

#include <QCoroTask>
#include <QDeadlineTimer>
#include <QHash>
#include <QObject>
#include <QSet>
#include <QTimer>
#include <QUrl>

#include <chrono>
#include <memory>
#include <optional>

namespace Kelvra::LiveKit {

namespace Media {
class AudioDeviceCatalog;
class SpeakerOutput;
class LevelMeter;
class ThreadBridge;
class TurnLatencyMeter;
} // namespace Media

class JoinAttempt;

class RoomSession : public QObject {
    Q_OBJECT
public:
    struct Settings {
        QUrl serverUrl;
        QString token;
        AudioDevices devices;
        std::chrono::milliseconds reconnectTimeout;
        // The microphone wished for before the join: published with it.
        bool microphoneWanted = false;
        bool microphoneMuted = false;
    };
    using Outcome = Completion<std::optional<RoomError>>;

    explicit RoomSession(Settings settings, QObject *parent = nullptr);
    ~RoomSession() override;

    // Starts the speaker and the first attempt; answers once connected, or
    // with the error that ended the session first.
    Outcome::Awaiter start();
    QCoro::Task<std::optional<RoomError>> setMicrophoneEnabled(bool enabled);
    // Leaves the server (leave message, peer connections and socket closed)
    // and ends with `reason`.
    QCoro::Task<void> leave(RoomError reason);
    // Ends at once, without a leave and without reporting it (its owner is
    // going away): whatever waits gets `reason`.
    void abandon(const RoomError &reason);

    // The far end started or stopped talking (see Room::remoteTalking).
    void remoteTalking(bool talking);
    // The caller chose these devices during the call (none: the system's
    // default): the speaker and the microphone switch to them now, the call
    // going on; one that is not there gives way to the default, as at the
    // start. WAV files and a muted speaker stay as they are.
    void useDevices(const std::optional<QString> &microphone, const std::optional<QString> &speaker);

    QString localIdentity() const { return m_identity; }
    QString localSid() const { return m_sid; }

Q_SIGNALS:
    void stateChanged(Kelvra::LiveKit::ConnectionState state);
    void dataReceived(const std::optional<QString> &participantIdentity, const QByteArray &payload,
                      const QString &topic);
    // Another participant came (`present`) or left.
    void participantChanged(const QString &identity, bool present);
    // The caller waited this long for a reply (measured while a speaker plays).
    void turnMeasured(const Kelvra::LiveKit::TurnLatency &turn);
    // The loudest 10 ms of the last tenth of a second, in dBFS: of the
    // microphone's capture (before mute), and of what is played.
    void microphoneLevel(double dbfs);
    void speakerLevel(double dbfs);
    // The chosen device of that side is missing or went away: the call goes
    // on with the system's default one.
    void fellBackToDefaultDevice(Kelvra::LiveKit::AudioDirection direction);
    // Once a second while connected: the media connection's statistics.
    void connectionStatsRead(const Kelvra::LiveKit::ConnectionStats &stats);
    // A track of another participant began to arrive.
    void trackSubscribed(const QString &participantIdentity, const QString &trackSid);
    // The last report: connected() waiters have their outcome by now.
    void ended(const Kelvra::LiveKit::RoomError &reason);

private:
    void setState(ConnectionState next);
    void watchChosenDevices();
    void checkChosenDevices();
    void microphoneFallsBack();
    void speakerFailed(const QString &description);
    Media::MediaResult<void> speakerFallsBack();
    void startAttempt();
    void dropAttempt();
    void attemptLost(const QString &why);
    void end(const RoomError &reason);
    void finish(const RoomError &reason);

    void onJoined(const Signal::Join &join);
    void onSignallingLost(Signal::SignalClient::Failure failure, const QString &description);
    void onServerLeft(const Signal::Leave &leave);
    void onMicrophoneFailed(const QString &description);
    void onReady();
    void onData(const Signal::UserData &data);
    void onParticipants(const QList<Signal::ParticipantInfo> &participants);

    Settings m_settings;
    ConnectionState m_state = ConnectionState::disconnected;
    bool m_ended = false;
    JoinAttempt *m_attempt = nullptr;
    std::shared_ptr<Media::SpeakerOutput> m_speaker;
    // The turn meter reports through it from GStreamer's threads.
    std::shared_ptr<Media::ThreadBridge> m_bridge;
    std::shared_ptr<Media::TurnLatencyMeter> m_turns;
    std::shared_ptr<Media::LevelMeter> m_microphoneLevel;
    // Watches the devices while one is chosen, to notice it going away.
    std::unique_ptr<Media::AudioDeviceCatalog> m_devices;
    QTimer m_attemptTimer;
    QTimer m_retryTimer;
    QTimer m_statsTimer;
    QDeadlineTimer m_reconnectDeadline;
    QString m_identity;
    QString m_sid;
    // Participants' identities by SID: the last resort for naming the
    // sender of a data packet that carries only a SID.
    QHash<QString, QString> m_identities;
    // The SIDs of the other participants in the room now.
    QSet<QString> m_present;
    Outcome m_connected;
    Outcome m_microphonePublished;
};

} // namespace Kelvra::LiveKit
