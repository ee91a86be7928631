#pragma once

// A LiveKit room client: signalling over a WebSocket with LiveKit's protobuf
// messages, media through GStreamer's webrtcbin. It publishes one microphone
// track, plays every remote audio track, delivers data messages and reports
// its connection state. GStreamer and protobuf stay behind the pimpl.
//
// Threading: a Room lives on the thread that created it (the main thread in
// the application) and calls its delegate only on that thread; GStreamer's
// own threads post into it.

#include "call/room/AudioDevices.h"
#include "call/room/ConnectionState.h"
#include "call/room/RoomError.h"

#include <QCoroTask>
#include <QFuture>
#include <QObject>
#include <QString>

#include <chrono>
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
};

class Room : public QObject {
    Q_OBJECT
public:
    explicit Room(RoomDelegate *delegate, AudioDevices devices = {}, QObject *parent = nullptr);

    // Starts the media engine's one-time set-up (GStreamer, the DTLS
    // certificate) in the background, so that the first connect does not
    // wait for it. Every call answers the same future: what is missing for
    // calls, or nothing once the media engine is ready.
    static QFuture<std::optional<QString>> prepareMedia();
    ~Room() override;

    // Joins the room of `token` on the LiveKit server at `url` (ws:// or
    // wss://; http(s):// is taken as the same). Answers once connected (the
    // receiving peer connection up with the server's data channels open,
    // and the microphone published if it was enabled before), or with the
    // error that stopped it. May be called again after a disconnect.
    // Destroying the room ends a pending call with `cancelled`.
    QCoro::Task<std::optional<RoomError>> connect(QString url, QString token);

    // Captures the microphone and publishes it as an Opus audio track;
    // answers once the track is published and its connection is up, or with
    // the error (microphoneFailure when no microphone could be opened).
    // Before connect() it only records the wish: connecting publishes it.
    // The wish lasts one connection: after a disconnect the microphone is
    // off until enabled again.
    // `false` mutes the published track (it keeps sending silence).
    QCoro::Task<std::optional<RoomError>> setMicrophoneEnabled(bool enabled);

    // Leaves the room (leave message, both peer connections and the socket
    // closed). Safe in any state, any number of times; ends with the state
    // disconnected and the error type cancelled.
    QCoro::Task<void> disconnect();

    ConnectionState connectionState() const;
    // The error of the last disconnect, if any.
    std::optional<RoomError> disconnectError() const;

    // How long a dropped connection is retried (full rejoins) before the
    // room gives up with networkLost. 30 s unless set.
    void setReconnectTimeout(std::chrono::milliseconds timeout);
    // This participant's identity and SID while joined (empty otherwise).
    QString localIdentity() const;
    QString localSid() const;

private:
    class Private;
    std::unique_ptr<Private> d;
};

} // namespace Kelvra::LiveKit
