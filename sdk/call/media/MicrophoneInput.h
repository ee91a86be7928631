#pragma once

#include <QString>

#include <optional>

namespace Kelvra::LiveKit::Media {

// Where the caller's audio comes from: a WAV file, else the device (an
// AudioDeviceCatalog id), else the system's default microphone.
struct MicrophoneInput {
    std::optional<QString> wavFile;
    std::optional<QString> deviceId;
};

} // namespace Kelvra::LiveKit::Media
