#pragma once

// One WebRTC peer connection on GStreamer's webrtcbin, in its own pipeline.
// A publisher connection sends the microphone as Opus and makes offers; a
// subscriber connection answers offers, receives the server's data channels
// and plays every remote audio track through one mixer.
//
// Threading: the object lives on its creator's thread and emits its signals
// and runs its callbacks there; webrtcbin's threads only post to it.

#include "call/signalling/SignalMessages.h"

#include <QFuture>
#include <QObject>
#include <QString>

#include <functional>
#include <memory>
#include <optional>

namespace Kelvra::LiveKit::Media {

// Makes sure GStreamer is initialised and the elements the room client needs
// are installed. Returns a description of what is missing, if anything.
std::optional<QString> initialiseGStreamer();

// Initialises GStreamer and creates the process's DTLS certificate on a
// worker thread, once. webrtcbin's DTLS elements generate that certificate
// (an RSA key, a few hundred milliseconds) when the first one is made; done
// ahead, it no longer delays the first call's connection. The future holds
// what initialiseGStreamer() answered.
QFuture<std::optional<QString>> prepareInBackground();

struct MicrophoneSource {
    std::optional<QString> wavFile; // absent: the system's default microphone
};

class SpeakerOutput;

struct SpeakerSink {
    std::optional<QString> wavFile; // absent: the system's default speaker
    bool mute = false;              // play nothing
    // If set, received audio goes there instead (wavFile is then unused).
    std::shared_ptr<SpeakerOutput> output;
};

struct PeerSettings {
    QString stunServer;       // webrtcbin form, empty for none
    QStringList turnServers;  // webrtcbin form
    bool loopbackOnly = false; // gather only 127.0.0.1 (the server is on loopback)
};

class PeerConnection : public QObject {
    Q_OBJECT
public:
    enum class Role { publisher, subscriber };
    enum class State { idle, connecting, connected, failed, closed };
    Q_ENUM(State)

    template <typename T>
    using Callback = std::function<void(std::optional<T> value, QString error)>;

    PeerConnection(Role role, PeerSettings settings, SpeakerSink speaker = {}, QObject *parent = nullptr);
    ~PeerConnection() override;

    // Builds and starts the pipeline. Returns an error description on failure.
    std::optional<QString> start();

    // Publisher: adds the microphone branch and its send-only transceiver.
    // Returns the transceiver's name, which LiveKit binds the track to as
    // its cid, or an error description.
    std::optional<QString> attachMicrophone(const MicrophoneSource &source, QString *error);
    bool hasMicrophone() const;
    void setMicrophoneMuted(bool muted);

    // Publisher: creates an offer and sets it as local description.
    void createOffer(Callback<QString> done);
    // Publisher: applies the server's answer.
    void applyAnswer(const QString &sdp, Callback<bool> done);
    // Subscriber: applies a server offer and answers it (set as local).
    void answerOffer(const QString &serverSdp, Callback<QString> serverDone);

    void addRemoteCandidate(const Signal::IceCandidate &candidate);

    State state() const;
    QStringList openDataChannels() const;
    // Stops the pipeline (finishing a WAV recording). Idempotent.
    void close();

Q_SIGNALS:
    void localCandidate(const Kelvra::LiveKit::Signal::IceCandidate &candidate);
    void stateChanged(Kelvra::LiveKit::Media::PeerConnection::State state);
    void dataChannelOpened(const QString &label);
    void dataReceived(const QByteArray &packet);
    void remoteTrack(const QString &msid);
    void microphoneFailed(const QString &description);

private:
    class Private;
    std::shared_ptr<Private> d;
};

} // namespace Kelvra::LiveKit::Media
