#pragma once

// A microphone test: captures a device (the system's default without an id)
// into nothing, reporting its level as the call's meters read it (the
// loudest 10 ms of each tenth of a second, in dBFS, on a GStreamer thread).

#include "call/media/MediaError.h"

#include <QString>

#include <functional>
#include <memory>
#include <optional>

namespace Kelvra::LiveKit::Media {

class MicrophoneLevelTest {
public:
    MicrophoneLevelTest(std::optional<QString> deviceId, std::function<void(double dbfs)> level);
    ~MicrophoneLevelTest();
    MicrophoneLevelTest(const MicrophoneLevelTest &) = delete;
    MicrophoneLevelTest &operator=(const MicrophoneLevelTest &) = delete;

    MediaResult<void> start();

private:
    class Private;
    std::unique_ptr<Private> d;
};

} // namespace Kelvra::LiveKit::Media
