#pragma once

#include "CallEvents.h"
#include "call/room/Room.h"
#include "common/Logging.h"
#include "rest/RESTClient.h"

#include <QCoroTask>
#include <QElapsedTimer>
#include <QObject>
#include <QTimer>

#include <chrono>
#include <functional>
#include <memory>
#include <variant>

namespace Kelvra {

// Why a call could not start: the platform refused to create it, or the
// room could not connect or publish the microphone.
using CallError = std::variant<Error, LiveKit::RoomError>;
QString describe(const CallError &error);

// The call details as printed: every field, the access token masked.
QString describeForLog(const WebCallDetails &details);

// One live voice conversation at a time with an agent: creates the web call
// on the platform, joins its LiveKit room with the access token, publishes
// the microphone and turns what the room reports into call state, a live
// transcript and the agent's talking flag. The application keeps one for
// its whole life; the room object is created on first use and reused.
//
// A call ends by itself when the agent leaves the room, or has not come
// within the agent arrival time-out once the room is connected: the client
// reports `onError` (type agentLeft) and then ends the call as
// `stopConversation` does, reporting `disconnected` once it is done. An agent
// missing from the room rejoined after a drop is waited for like one that
// has not come yet.
//
// Lives on the main thread; the room reports there too. `onCallState` and
// `onError` are always called from a queued call on the main thread.
class KelvraClient : public QObject, private LiveKit::RoomDelegate {
    Q_OBJECT
    Q_PROPERTY(bool isAgentTalking READ isAgentTalking NOTIFY isAgentTalkingChanged)

public:
    // Its status lines (the call's creation and connection, transcript
    // updates) go to `statusOutput`.
    explicit KelvraClient(const QString &apiKey, const QString &restBaseUrl = defaultRestBaseUrl(),
                          LiveKit::AudioDevices devices = {}, StatusOutput statusOutput = StatusOutput::standardOutput,
                          QObject *parent = nullptr);
    ~KelvraClient() override;

    std::function<void(CallState)> onCallState;
    std::function<void(const Transcript &)> onTranscript;
    std::function<void(const LiveKit::RoomError &)> onError;

    bool isAgentTalking() const { return m_isAgentTalking; }

    // Mutes the running call's microphone: the agent hears silence (not the
    // last sound) until it is unmuted. Every call starts unmuted.
    void setMicrophoneMuted(bool muted);

    // The sound devices (AudioDevice ids; absent: the system's default) the
    // next call uses, and the call under way switches to. Files given at
    // construction take precedence.
    void setChosenDevices(std::optional<QString> microphone, std::optional<QString> speaker);

    // The key the next `startConversation` creates its web call with; a call
    // already starting or running keeps the key it was started with.
    void setApiKey(const QString &apiKey);

    // Starts the media engine's one-time set-up (loading GStreamer, making
    // the DTLS certificate) in the background, so a call started later
    // connects sooner. It takes a core for a moment and several megabytes;
    // a program that may never call asks when a call is offered. A call
    // starts it itself when nobody has.
    static void prepareMedia();

    // Waits for the media engine's one-time set-up, starting it if nobody
    // has; answers what keeps this machine from calls.
    static QCoro::Task<std::optional<LiveKit::RoomError>> mediaReady();

    // Once the media engine is ready, creates a web call for `agentId`, joins
    // its room on `serverUrl` and enables the microphone. Answers the call's
    // details or what stopped it; no call is created on a machine that
    // cannot make one.
    QCoro::Task<Result<WebCallDetails, CallError>> startConversation(QString agentId, QString serverUrl);

    // Ends the call in the background, then reports `disconnected`.
    void stopConversation();

    // How long a connected call waits for the agent to join the room.
    static constexpr std::chrono::milliseconds defaultAgentArrivalTimeout{20'000};
    void setAgentArrivalTimeout(std::chrono::milliseconds timeout) { m_agentArrival.setInterval(timeout); }

Q_SIGNALS:
    // Emitted on every talking event, also when the value does not change.
    void isAgentTalkingChanged(bool talking);
    // Every change of the room's connection state, connecting and
    // reconnecting included.
    void connectionStateChanged(Kelvra::LiveKit::ConnectionState state, Kelvra::LiveKit::ConnectionState previous);
    // In the call `callId`, the caller waited this long for a reply of the
    // agent (see LiveKit::TurnLatency); measured while the call plays to a
    // speaker.
    void turnMeasured(const QString &callId, const Kelvra::LiveKit::TurnLatency &turn);
    // Ten times a second during a call: the loudest 10 ms of the
    // microphone's capture (before mute), and of the agent's audio as played
    // (not with a muted speaker), in dBFS.
    void microphoneLevelChanged(double dbfs);
    void agentLevelChanged(double dbfs);
    // The chosen device of `direction` is missing at the call's start or
    // went away during it: the call goes on with the system's default.
    void fellBackToDefaultDevice(Kelvra::LiveKit::AudioDirection direction);
    // Once a second while the call is connected: the media connection's
    // round trip, jitter, packet loss and codec.
    void connectionStatsChanged(const Kelvra::LiveKit::ConnectionStats &stats);
    // Every change of the room (its connection, participants coming and
    // leaving, tracks subscribed) and every data message, from any sender,
    // as it arrives.
    void callEventRecorded(const Kelvra::CallEventRecord &record);

private:
    void roomDidUpdateConnectionState(LiveKit::Room &room, LiveKit::ConnectionState state,
                                      LiveKit::ConnectionState previous) override;
    void roomDidReceiveData(LiveKit::Room &room, const std::optional<QString> &participantIdentity,
                            const QByteArray &payload, const QString &topic) override;
    void roomParticipantDidChange(LiveKit::Room &room, const QString &identity, bool present) override;
    void roomDidMeasureTurn(LiveKit::Room &room, const LiveKit::TurnLatency &turn) override;
    void roomDidMeasureLevel(LiveKit::Room &room, AudioSide side, double dbfs) override;
    void roomDidFallBackToDefaultDevice(LiveKit::Room &room, AudioSide side) override;
    void roomDidReadConnectionStats(LiveKit::Room &room, const LiveKit::ConnectionStats &stats) override;
    void roomDidSubscribeTrack(LiveKit::Room &room, const QString &participantIdentity,
                               const QString &trackSid) override;
    void recordEvent(const QString &kind, const QByteArray &json, const std::optional<QString> &participant = {});

    // Ends the call for `reason` (reported first), as stopConversation does.
    void endCall(const LiveKit::RoomError &reason);
    QCoro::Task<void> disconnectAndReport();
    void setAgentTalking(bool talking);

    RESTClient m_restClient;
    LiveKit::AudioDevices m_devices;
    StatusOutput m_statusOutput;
    bool m_isAgentTalking = false;
    bool m_isAgentPresent = false;
    QString m_callId; // of the call started last
    QTimer m_agentArrival;
    // Why the client ended the call itself (the agent left or never came):
    // a start that this cut short answers it rather than its own cancel.
    std::optional<LiveKit::RoomError> m_endReason;
    QElapsedTimer m_sinceStart; // of the call started last
    // Made by the first call that finds the media engine ready.
    std::unique_ptr<LiveKit::Room> m_room;
};

} // namespace Kelvra
