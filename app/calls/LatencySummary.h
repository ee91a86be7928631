#pragma once

// The running summary of a call's turn latencies (the SDK's), in words.

#include "call/LatencySummary.h"

#include <QString>

namespace Quillet {

using Kelvra::LatencySummary;
using Kelvra::summarise;

// "1.23 s"
QString latencyText(double milliseconds);
// "Reply latency: median 1.23 s · p90 1.50 s · worst 1.60 s (3 turns)";
// empty before the first turn.
QString summaryText(const LatencySummary &summary);

} // namespace Quillet
