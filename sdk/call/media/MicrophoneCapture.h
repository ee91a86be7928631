#pragma once

// The microphone of a publishing connection: captured (from a device, a WAV
// file or a scripted caller), encoded as Opus and sent through a send-only transceiver of
// its webrtcbin.

#include "call/media/MediaError.h"
#include "call/media/MicrophoneInput.h"

#include <gst/gst.h>

#include <QString>

#include <atomic>
#include <memory>
#include <optional>

namespace Kelvra::LiveKit::Media {

class LevelMeter;
class TurnLatencyMeter;

// A send-only transceiver of a webrtcbin kept for the microphone: it can be
// negotiated (and its connection brought up) before anything is captured.
struct SendSlot {
    std::shared_ptr<GstPad> pad; // webrtcbin's sink pad of the transceiver
    QString cid; // the transceiver's name, which LiveKit binds the track to
    guint ssrc = 0; // in the offer's a=ssrc lines, which pion binds RTP by
    QString sendCaps; // what the capture sends, with `ssrc`

    // Adds a send-only Opus transceiver to `webrtc`.
    static MediaResult<SendSlot> reserve(GstElement *webrtc);
};

class MicrophoneCapture {
public:
    // Builds the capture of `input` into `pipeline` and links it to `slot`,
    // started, but holding its audio back until startSending(); fails with
    // what went wrong, leaving the pipeline as it was. `turns`, when given,
    // hears where the caller's voiced audio ends (after mute); `level`, the
    // captured audio's level (before mute, so a muted caller still sees the
    // microphone hear).
    static MediaResult<std::unique_ptr<MicrophoneCapture>> attach(GstElement *pipeline, const SendSlot &slot,
                                                                  const MicrophoneInput &input,
                                                                  std::shared_ptr<TurnLatencyMeter> turns = {},
                                                                  std::shared_ptr<LevelMeter> level = {});

    ~MicrophoneCapture();
    MicrophoneCapture(const MicrophoneCapture &) = delete;
    MicrophoneCapture &operator=(const MicrophoneCapture &) = delete;

    // The transceiver's name, which LiveKit binds the track to as its cid.
    const QString &cid() const { return m_cid; }
    // From now on the captured audio is sent (LiveKit knows the track); a
    // file or a scripted caller starts now.
    void startSending();
    // Captures from `deviceId` from now on, the system's default microphone
    // without one (the chosen device went away, or another was chosen
    // during the call); false when that could not be started.
    bool switchDevice(const std::optional<QString> &deviceId);
    // Muted, it keeps sending silence.
    void setMuted(bool muted);
    // True when `object` is part of the capture (an error it posted, say).
    bool contains(GstObject *object) const;

private:
    MicrophoneCapture(GstElement *bin, QString cid, std::shared_ptr<std::atomic<bool>> sending);

    GstElement *m_bin; // owned by the pipeline
    GstElement *m_volume; // owned by m_bin
    QString m_cid;
    // Read by the capture's streaming thread.
    std::shared_ptr<std::atomic<bool>> m_sending;
    GstPad *m_heldFile = nullptr; // a file's decoded audio, held until sending starts
    gulong m_holdProbe = 0;
};

} // namespace Kelvra::LiveKit::Media
