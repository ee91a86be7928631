#pragma once

// The room library's device watch and microphone test: the media layer's
// catalog and level test, reporting on their maker's thread.

#include "call/room/AudioDeviceWatch.h"
#include "common/Result.h"

#include <QString>

#include <functional>
#include <memory>
#include <optional>

namespace Kelvra::LiveKit::LocalAudio {

Result<std::unique_ptr<AudioDeviceWatch>, QString> watchDevices(std::function<void()> changed);
Result<std::unique_ptr<MicrophoneTest>, QString> testMicrophone(std::optional<QString> deviceId,
                                                                std::function<void(double dbfs)> level);

} // namespace Kelvra::LiveKit::LocalAudio
