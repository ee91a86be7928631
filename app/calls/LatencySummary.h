#pragma once

// How the application words a call's turn latencies (Kelvra::summarise
// computes them).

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
