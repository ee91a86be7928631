#pragma once

#include "call/room/ScriptedMicrophone.h"

#include <QString>

#include <memory>
#include <optional>

namespace Kelvra::LiveKit::Media {

// Where the caller's audio comes from: a scripted caller, else a WAV file,
// else the device (an AudioDeviceCatalog id), else the system's default
// microphone.
struct MicrophoneInput {
    std::shared_ptr<ScriptedMicrophone> caller;
    std::optional<QString> wavFile;
    std::optional<QString> deviceId;
};

} // namespace Kelvra::LiveKit::Media
