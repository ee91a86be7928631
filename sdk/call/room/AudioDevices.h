#pragma once

#include <QString>

#include <optional>

namespace Kelvra::LiveKit {

// Where audio comes from and goes to. By default the system's microphone and
// speaker (GStreamer's automatic elements); tests, benchmarks and tools may
// read the microphone from a WAV file and record what is heard into one.
struct AudioDevices {
    std::optional<QString> microphoneWav; // absent: default microphone
    std::optional<QString> speakerWav; // absent: default speaker
    bool muteSpeaker = false; // true: play nothing (speakerWav ignored)
};

} // namespace Kelvra::LiveKit
