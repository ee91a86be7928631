#pragma once

// The loudness of raw audio buffers in 10 ms frames, as both ends of the
// turn latency and the level meters read it.

#include <gst/audio/audio.h>

#include <chrono>
#include <optional>

namespace Kelvra::LiveKit::Media {

// A 10 ms frame whose RMS over all channels is louder than this is audible
// (voiced, for the microphone): the level the sandbox's agent uses too.
inline constexpr double audibleLevelDbfs = -45.0;

struct BufferLevels {
    std::chrono::nanoseconds duration{0};
    double peakFrameDbfs = -120.0; // the loudest 10 ms frame
    // From the buffer's start: the first audible frame's start and the last
    // audible frame's end, when one is.
    std::optional<std::chrono::nanoseconds> firstAudible;
    std::optional<std::chrono::nanoseconds> lastAudibleEnd;
};

// The levels of interleaved S16 or F32 audio of `info`'s format; nothing for
// another format.
std::optional<BufferLevels> measureLevels(const GstAudioInfo &info, const guint8 *data, gsize size);

// The levels of the buffer a pad probe on `pad` sees, in the pad's format.
std::optional<BufferLevels> measureProbedBuffer(GstPad *pad, GstPadProbeInfo *info);

} // namespace Kelvra::LiveKit::Media
