#pragma once

// Where a room's received audio ends up: a sound device (the system's
// default or a chosen one) or a WAV file.
// It outlives the room's sessions, so a rejoin neither reopens the device
// nor restarts the recording; each session's receiving connection feeds it.

#include "call/media/MediaError.h"

#include <QString>

#include <functional>
#include <memory>
#include <optional>

namespace Kelvra::LiveKit::Media {

class LevelMeter;
class TurnLatencyMeter;

// What listens to the audio handed to the output device.
struct PlaybackWatch {
    std::shared_ptr<TurnLatencyMeter> turns; // hears when audible audio reaches the sink
    std::shared_ptr<LevelMeter> level; // hears its level
};

class SpeakerOutput {
public:
    // 16-bit mono PCM at 48 kHz, the format pushPcm() takes.
    static constexpr int sampleRate = 48000;

    // `wavFile` absent: the device `deviceId` (an AudioDeviceCatalog id),
    // or without one the system's default speaker.
    explicit SpeakerOutput(std::optional<QString> wavFile, std::optional<QString> deviceId = {},
                           PlaybackWatch watch = {});
    ~SpeakerOutput();
    SpeakerOutput(const SpeakerOutput &) = delete;
    SpeakerOutput &operator=(const SpeakerOutput &) = delete;

    // Called, on a GStreamer thread, with what went wrong when the output
    // fails while playing (its device went away, the sound server ended
    // its stream). Set before start().
    void setFailureHandler(std::function<void(const QString &description)> failed);

    // Builds and starts the output.
    MediaResult<void> start();
    // Plays on `deviceId` from now on, the system's default speaker without
    // one (the chosen device failed or went away, or another was chosen
    // during the call); what was queued for the old device is dropped.
    MediaResult<void> switchDevice(const std::optional<QString> &deviceId);
    // Plays (or records) samples. Thread-safe: called on GStreamer threads.
    void pushPcm(const char *data, qsizetype size);
    // Finishes the output (a WAV file gets its final header). Idempotent.
    void close();

private:
    // Opens the output as wished now and closes the previous one.
    MediaResult<void> replaceOutput();

    class Private;
    std::unique_ptr<Private> d;
};

} // namespace Kelvra::LiveKit::Media
