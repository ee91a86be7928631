#pragma once

// The microphone of a publishing connection: captured (from a device or a
// WAV file), encoded as Opus and sent through a send-only transceiver of
// its webrtcbin.

#include "call/media/MediaError.h"
#include "call/media/MicrophoneInput.h"

#include <gst/gst.h>

#include <QString>

#include <memory>
#include <optional>

namespace Kelvra::LiveKit::Media {

class LevelMeter;
class TurnLatencyMeter;

class MicrophoneCapture {
public:
    // Builds the capture of `input` into `pipeline` and links it to a new send-only
    // transceiver of `webrtc`, started; fails with what went wrong, leaving
    // the pipeline as it was. `turns`, when given, hears where the caller's
    // voiced audio ends (after mute); `level`, the captured audio's level
    // (before mute, so a muted caller still sees the microphone hear).
    static MediaResult<std::unique_ptr<MicrophoneCapture>> attach(GstElement *pipeline, GstElement *webrtc,
                                                                  const MicrophoneInput &input,
                                                                  std::shared_ptr<TurnLatencyMeter> turns = {},
                                                                  std::shared_ptr<LevelMeter> level = {});

    // The transceiver's name, which LiveKit binds the track to as its cid.
    const QString &cid() const { return m_cid; }
    // Captures from the system's default microphone from now on (the chosen
    // device went away); false when that could not be started.
    bool switchToDefaultDevice();
    // Muted, it keeps sending silence.
    void setMuted(bool muted);
    // True when `object` is part of the capture (an error it posted, say).
    bool contains(GstObject *object) const;

private:
    MicrophoneCapture(GstElement *bin, QString cid);

    GstElement *m_bin; // owned by the pipeline
    GstElement *m_volume; // owned by m_bin
    QString m_cid;
};

} // namespace Kelvra::LiveKit::Media
