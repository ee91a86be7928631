#pragma once

#include <QString>

#include <optional>

namespace Kelvra::LiveKit {

// How the call's media connection is doing, from the media engine's WebRTC
// statistics: what the caller hears (the agent's audio as received) and what
// the server reports of the caller's audio. A figure the engine has not
// reported yet (the first receiver report takes a few seconds) is absent.
struct ConnectionStats {
    // Round trip to the media server: from its receiver reports of the
    // caller's audio when it sends them, else (LiveKit sends none) from the
    // signalling connection's last ping and pong.
    std::optional<double> roundTripMs;
    // Interarrival jitter of the audio received, else of the audio sent as
    // the server saw it.
    std::optional<double> jitterMs;
    // Packets lost of the audio received (lost / expected), else the
    // fraction the server reported lost of the audio sent; in percent.
    std::optional<double> packetLossPercent;
    // The audio codec of the audio received, in lower case ("opus").
    QString codec;

    bool isEmpty() const { return !roundTripMs && !jitterMs && !packetLossPercent && codec.isEmpty(); }
    bool operator==(const ConnectionStats &) const = default;
};

} // namespace Kelvra::LiveKit
