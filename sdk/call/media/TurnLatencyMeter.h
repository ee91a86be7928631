#pragma once

// Measures the latency the caller feels, per turn, from what the two ends
// of this machine's media path see:
//
// - the caller's end of speech: the end of the last voiced 10 ms frame of
//   the microphone's audio, as it leaves the capture's volume element
//   (after mute, so muted speech ends no turn) on its way to the encoder.
//   A live device delivers a buffer once it has captured it (so the buffer
//   ends as it arrives); a WAV file paced by the clock arrives at its start.
// - the agent's reply: the start of its first audible 10 ms frame as the
//   buffer reaches the sink pad of the speaker's audio sink (or of the WAV
//   encoder), before the sink's own output latency.
//
// A reply is the first audible agent audio after at least `agentPause` of
// inaudible agent audio (or the first ever) that comes after the caller has
// spoken; its turn is measured when the caller had been silent for at least
// `turnSilence` by then (agent audio starting while the caller speaks is no
// answer). Both ends are read on steady-clock time stamps taken on the
// GStreamer threads that carry the buffers.
//
// Thread-safe; `measured` is called on the thread that reported the reply,
// outside the meter's lock.

#include "call/room/TurnLatency.h"

#include <chrono>
#include <functional>
#include <mutex>
#include <optional>

namespace Kelvra::LiveKit::Media {

class TurnLatencyMeter {
public:
    using Clock = std::chrono::steady_clock;
    static constexpr std::chrono::milliseconds agentPause{300};
    static constexpr std::chrono::milliseconds turnSilence{250};

    explicit TurnLatencyMeter(std::function<void(const TurnLatency &)> measured);

    // The caller's voiced audio ended at `end`.
    void callerVoiced(Clock::time_point end);
    // The agent's audio was audible from `start` to `end`.
    void agentAudible(Clock::time_point start, Clock::time_point end);

private:
    std::function<void(const TurnLatency &)> m_measured;
    std::mutex m_mutex;
    std::optional<Clock::time_point> m_callerVoicedEnd; // since the last reply began
    std::optional<Clock::time_point> m_agentAudibleEnd;
    int m_turns = 0;
};

} // namespace Kelvra::LiveKit::Media
