#pragma once

// A LiveKit room client: signalling over a WebSocket with LiveKit's protobuf
// messages, media through GStreamer's webrtcbin. It publishes one microphone
// track, plays every remote audio track, delivers data messages and reports
// its connection state.
//
// Threading: a Room lives on the thread that created it (the main thread in
// the application) and calls its delegate only on that thread; GStreamer's
// own threads post into it.

#include "call/room/AudioDeviceWatch.h"
#include "call/room/AudioDevices.h"
#include "call/room/ConnectionState.h"
#include "call/room/ConnectionStats.h"
#include "call/room/RoomError.h"
#include "call/room/TurnLatency.h"
#include "common/Result.h"

#include <QCoroTask>
#include <QFuture>
#include <QObject>
#include <QString>

#include <chrono>
#include <functional>
#include <memory>
#include <optional>

namespace Kelvra::LiveKit {

class Room;

// What a room tells its owner. Called on the room's thread.
class RoomDelegate {
public:
    virtual ~RoomDelegate() = default;
    virtual void roomDidUpdateConnectionState(Room &room, ConnectionState state, ConnectionState previous) = 0;
    // `participantIdentity` is absent when the sender is unknown.
    virtual void roomDidReceiveData(Room &room, const std::optional<QString> &participantIdentity,
                                    const QByteArray &payload, const QString &topic) = 0;
    // Another participant is in the room (`present`), or has left it: once
    // per change, for those there at the join too.
    virtual void roomParticipantDidChange(Room &, const QString & /*identity*/, bool /*present*/) {}
    // The caller waited `turn.latencyMs` for a reply; measured while the
    // room plays what it receives (not with a muted speaker).
    virtual void roomDidMeasureTurn(Room &, const TurnLatency & /*turn*/) {}
    // The loudest 10 ms of the last tenth of a second, in dBFS, of the
    // microphone's capture (before mute) or of what the room plays.
    enum class AudioSide { microphone, speaker };
    virtual void roomDidMeasureLevel(Room &, AudioSide /*side*/, double /*dbfs*/) {}
    // The device chosen for `side` is missing at the start or went away
    // during the call: the call goes on with the system's default device.
    virtual void roomDidFallBackToDefaultDevice(Room &, AudioSide /*side*/) {}
    // Once a second while connected: the media connection's statistics.
    virtual void roomDidReadConnectionStats(Room &, const ConnectionStats & /*stats*/) {}
    // A track of another participant began to arrive (LiveKit subscribes
    // to every track): its publisher's identity (its SID when unknown) and
    // the track's SID.
    virtual void roomDidSubscribeTrack(Room &, const QString & /*participantIdentity*/, const QString & /*trackSid*/) {}
};

// A LiveKit room. The implementation lives in the room library
// (libkelvra-room.so), which brings GStreamer, protobuf and Qt WebSockets
// with it and is loaded on the first `prepareMedia` or `make`, so a program
// run that never calls never maps them. Room has no Q_OBJECT: the library
// derives from it and cannot reach the program's own symbols.
class Room : public QObject {
public:
    // Makes a room, loading the room library if nobody has; answers why it
    // could not.
    static Result<std::unique_ptr<Room>, QString> make(RoomDelegate *delegate, AudioDevices devices = {});

    // Starts the media engine's one-time set-up (the room library,
    // GStreamer, the DTLS certificate) in the background, so that the first
    // connect does not wait for it. Every call answers the same future: what
    // is missing for calls, or nothing once the media engine is ready.
    static QFuture<std::optional<QString>> prepareMedia();

    // The machine's sound devices, live: `changed` is called on this thread
    // whenever one comes or goes. Loads the room library; fails when no
    // device can be watched.
    static Result<std::unique_ptr<AudioDeviceWatch>, QString> watchAudioDevices(std::function<void()> changed);
    // Captures the microphone `deviceId` (the default without one) until
    // the test is destroyed, reporting its level on this thread.
    static Result<std::unique_ptr<MicrophoneTest>, QString> testMicrophone(std::optional<QString> deviceId,
                                                                           std::function<void(double dbfs)> level);

    ~Room() override = default;

    // Joins the room of `token` on the LiveKit server at `url` (ws:// or
    // wss://; http(s):// is taken as the same). Answers once connected (the
    // receiving peer connection up with the server's data channels open,
    // and the microphone published if it was enabled before), or with the
    // error that stopped it. May be called again after a disconnect.
    // Destroying the room ends a pending call with `cancelled`.
    virtual QCoro::Task<std::optional<RoomError>> connect(QString url, QString token) = 0;

    // Captures the microphone and publishes it as an Opus audio track;
    // answers once the track is published and its connection is up, or with
    // the error (microphoneFailure when no microphone could be opened).
    // Before connect() it only records the wish: connecting publishes it.
    // The wish lasts one connection: after a disconnect the microphone is
    // off until enabled again.
    // `false` mutes the published track (it keeps sending silence).
    virtual QCoro::Task<std::optional<RoomError>> setMicrophoneEnabled(bool enabled) = 0;

    // Leaves the room (leave message, both peer connections and the socket
    // closed). Safe in any state, any number of times; ends with the state
    // disconnected and the error type cancelled.
    virtual QCoro::Task<void> disconnect() = 0;

    virtual ConnectionState connectionState() const = 0;
    // The error of the last disconnect, if any.
    virtual std::optional<RoomError> disconnectError() const = 0;

    // How long a dropped connection is retried (full rejoins) before the
    // room gives up with networkLost. 30 s unless set.
    virtual void setReconnectTimeout(std::chrono::milliseconds timeout) = 0;
    // Where the next connect() takes audio from and plays it to; during a
    // call, the chosen devices also take over at once (the call goes on).
    virtual void setAudioDevices(AudioDevices devices) = 0;
    // The far end says it started (true) or stopped talking: its utterances
    // tell the turn meter which audio answers the caller and which only
    // goes on with what it was saying.
    virtual void remoteTalking(bool talking) = 0;
    // This participant's identity and SID while joined (empty otherwise).
    virtual QString localIdentity() const = 0;
    virtual QString localSid() const = 0;

protected:
    Room() = default;
};

// What the room library hands the program that loads it: its two ways in,
// as plain function pointers, reached through its one exported function
// `kelvra_room_library`.
struct RoomLibrary {
    QFuture<std::optional<QString>> (*prepareMedia)();
    Room *(*makeRoom)(RoomDelegate *delegate, AudioDevices devices);
    Result<std::unique_ptr<AudioDeviceWatch>, QString> (*watchAudioDevices)(std::function<void()> changed);
    Result<std::unique_ptr<MicrophoneTest>, QString> (*testMicrophone)(std::optional<QString> deviceId,
                                                                       std::function<void(double dbfs)> level);
};

} // namespace Kelvra::LiveKit

// The room library's one exported function.
extern "C" const Kelvra::LiveKit::RoomLibrary *kelvra_room_library();
