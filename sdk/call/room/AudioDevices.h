#pragma once

#include "call/media/AudioDevice.h"
#include "call/room/ScriptedMicrophone.h"

#include <QString>

#include <memory>
#include <optional>

namespace Kelvra::LiveKit {

// Where audio comes from and goes to. By default the system's microphone and
// speaker (GStreamer's automatic elements), or the devices chosen (ids of
// AudioDevice); tests, benchmarks and tools may read the microphone from a
// WAV file and record what is heard into one, which take precedence; a
// scripted caller (the scenario runner) speaks through a `ScriptedMicrophone`,
// which takes precedence over both.
struct AudioDevices {
    std::shared_ptr<ScriptedMicrophone> scriptedMicrophone; // absent: a file or a device
    std::optional<QString> microphoneWav; // absent: a device
    std::optional<QString> speakerWav; // absent: a device
    std::optional<QString> microphoneDevice; // absent: the default microphone
    std::optional<QString> speakerDevice; // absent: the default speaker
    bool muteSpeaker = false; // true: play nothing (speakerWav ignored)
};

} // namespace Kelvra::LiveKit
