#pragma once

// One WebRTC peer connection on GStreamer's webrtcbin, in its own pipeline.
// A publisher connection sends the microphone as Opus and makes offers; a
// subscriber connection answers offers, receives the server's data channels
// and plays every remote audio track into a SpeakerOutput.
//
// Threading: the object lives on its creator's thread and emits its signals
// and runs its callbacks there; webrtcbin's threads only post to it.

#include "call/media/MediaError.h"
#include "call/media/MicrophoneInput.h"
#include "call/room/ConnectionStats.h"
#include "call/signalling/SignalMessages.h"

#include <QObject>
#include <QString>
#include <QStringList>

#include <functional>
#include <memory>
#include <optional>

namespace Kelvra::LiveKit::Media {

class SpeakerOutput;
class LevelMeter;
class TurnLatencyMeter;

struct MicrophoneSource {
    MicrophoneInput input; // a file, a device or the system's default
    std::shared_ptr<TurnLatencyMeter> turns; // hears where the caller's speech ends, when given
    std::shared_ptr<LevelMeter> level; // hears the captured level, when given
};

struct PeerSettings {
    QString stunServer; // webrtcbin form, empty for none
    QStringList turnServers; // webrtcbin form
    bool loopbackOnly = false; // gather only 127.0.0.1 (the server is on loopback)
};

class PeerConnection : public QObject {
    Q_OBJECT
public:
    enum class Role { publisher, subscriber };
    enum class State { idle, connecting, connected, failed, closed };
    Q_ENUM(State)

    // A subscriber plays what it receives into `speaker`; without one it
    // discards it.
    PeerConnection(Role role, PeerSettings settings, std::shared_ptr<SpeakerOutput> speaker = {},
                   QObject *parent = nullptr);
    ~PeerConnection() override;

    // Builds and starts the pipeline.
    MediaResult<void> start();

    // Publisher: adds the microphone's send-only transceiver, so the
    // connection can be negotiated before the microphone is captured.
    // Answers the transceiver's name, which LiveKit binds the track to as
    // its cid. Idempotent.
    MediaResult<QString> reserveMicrophoneSlot();
    // Publisher: captures the microphone into its transceiver (reserved
    // now if it was not), holding its audio back until
    // startSendingMicrophone(). Answers the transceiver's name.
    MediaResult<QString> attachMicrophone(const MicrophoneSource &source);
    // Publisher: the attached microphone's audio goes out from now on.
    void startSendingMicrophone();
    void setMicrophoneMuted(bool muted);
    // Publisher: the microphone captures from `deviceId` (the system's
    // default without one) from now on; false when it could not.
    bool switchMicrophone(const std::optional<QString> &deviceId);

    // Publisher: creates an offer and sets it as local description.
    void createOffer(MediaDone<QString> done);
    // Publisher: applies the server's answer.
    void applyAnswer(const QString &sdp, MediaDone<void> done);
    // Subscriber: applies a server offer and answers it (set as local).
    void answerOffer(const QString &serverSdp, MediaDone<QString> done);

    void addRemoteCandidate(const Signal::IceCandidate &candidate);

    // Asks webrtcbin for its statistics; `done` gets `known` with the
    // figures it lacked filled from them (see WebrtcStats.h), on the owner's
    // thread. Not called once the connection is closed.
    void readStats(ConnectionStats known, std::function<void(const ConnectionStats &)> done);

    State state() const;
    QStringList openDataChannels() const;
    // Stops the pipeline; a closed connection reports nothing more and
    // cannot start again. Idempotent.
    void close();

Q_SIGNALS:
    void localCandidate(const Kelvra::LiveKit::Signal::IceCandidate &candidate);
    void stateChanged(Kelvra::LiveKit::Media::PeerConnection::State state);
    void dataChannelOpened(const QString &label);
    void dataReceived(const QByteArray &packet);
    void microphoneFailed(const QString &description);
    // Subscriber: a remote track began to arrive, as the server's offer
    // names it ("a=msid:<stream> <track>"; LiveKit's stream is
    // "<participant SID>|<track SID>").
    void trackReceived(const QString &participantSid, const QString &trackSid);

private:
    class Private;
    std::unique_ptr<Private> d;
};

} // namespace Kelvra::LiveKit::Media
