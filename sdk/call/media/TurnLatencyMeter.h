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
// The agent's utterances are delimited by its own reports that it started
// and stopped talking; its audio alone cannot tell a pause between two
// sentences from the end of what it was saying. A caller turn (all voiced
// audio since the last reply) is answered by the first utterance that
// starts after the turn's last voiced audio: one under way when the caller
// stopped speaking, spoken over or paused in, is no answer. The reply's
// time is its first audible audio after that start that follows at least
// `soundGap` of inaudible agent audio, so the last audio of the previous
// utterance, still arriving when the next one is reported, is not taken
// for it. Without talking reports nothing is measured. Audio is stamped
// with steady-clock times taken on the GStreamer threads that carry it;
// the reports count in the order they arrive.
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
    static constexpr std::chrono::milliseconds soundGap{100};

    explicit TurnLatencyMeter(std::function<void(const TurnLatency &)> measured);

    // The caller's voiced audio ended at `end`.
    void callerVoiced(Clock::time_point end);
    // The agent reported that it started (true) or stopped talking. A start
    // while it is talking already is the same utterance.
    void agentTalking(bool talking);
    // The agent's audio was audible from `start` to `end`.
    void agentAudible(Clock::time_point start, Clock::time_point end);

private:
    std::function<void(const TurnLatency &)> m_measured;
    std::mutex m_mutex;
    std::optional<Clock::time_point> m_callerVoicedEnd; // of the turn not yet answered
    int m_utterances = 0; // started so far
    int m_answeringFrom = 0; // the first utterance that may answer the open turn
    bool m_agentTalking = false;
    std::optional<Clock::time_point> m_agentAudibleEnd;
    int m_turns = 0;
};

} // namespace Kelvra::LiveKit::Media
