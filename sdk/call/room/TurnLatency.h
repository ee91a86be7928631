#pragma once

namespace Kelvra::LiveKit {

// How long the caller waited for one reply of the agent, as this machine's
// media path saw it: from the end of the last voiced 10 ms frame of the
// microphone's audio (as sent, after mute) before the reply, to the start of
// the reply's first audible 10 ms frame handed to the speaker's sink (before
// the sink's own output latency). See media/TurnLatencyMeter.h.
struct TurnLatency {
    int turn = 0; // 1 for the first reply to the caller's speech
    double latencyMs = 0;

    bool operator==(const TurnLatency &) const = default;
};

} // namespace Kelvra::LiveKit
