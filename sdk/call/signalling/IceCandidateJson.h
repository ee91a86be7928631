#pragma once

// The RTCIceCandidateInit JSON a trickle message carries as text.

#include "call/signalling/SignalMessages.h"

#include <QByteArray>

#include <optional>

namespace Kelvra::LiveKit::Signal {

QByteArray iceCandidateToJson(const IceCandidate &candidate);
// Tolerant of null or missing optional members; nullopt without a candidate.
std::optional<IceCandidate> iceCandidateFromJson(const QByteArray &json);

} // namespace Kelvra::LiveKit::Signal
