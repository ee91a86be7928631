#pragma once

#include "call/room/Room.h"

namespace Kelvra::LiveKit {

// The room client of the room library: signalling through SignalClient,
// media through GStreamer's webrtcbin, one RoomSession per join. GStreamer
// and protobuf stay behind the pimpl.
class LiveKitRoom final : public Room {
public:
    explicit LiveKitRoom(RoomDelegate *delegate, AudioDevices devices = {});
    ~LiveKitRoom() override;

    static QFuture<std::optional<QString>> prepareMedia();

    QCoro::Task<std::optional<RoomError>> connect(QString url, QString token) override;
    QCoro::Task<std::optional<RoomError>> setMicrophoneEnabled(bool enabled) override;
    QCoro::Task<void> disconnect() override;
    ConnectionState connectionState() const override;
    std::optional<RoomError> disconnectError() const override;
    void setReconnectTimeout(std::chrono::milliseconds timeout) override;
    void setAudioDevices(AudioDevices devices) override;
    void remoteTalking(bool talking) override;
    QString localIdentity() const override;
    QString localSid() const override;

private:
    class Private;
    std::unique_ptr<Private> d;
};

} // namespace Kelvra::LiveKit
