#pragma once

// The running summary of a call's turn latencies: median, 90th percentile
// (nearest rank) and worst.

#include <QList>
#include <QString>

namespace Quillet {

struct LatencySummary {
    int turns = 0;
    double medianMs = 0;
    double p90Ms = 0;
    double worstMs = 0;

    bool operator==(const LatencySummary &) const = default;
};

LatencySummary summarise(QList<double> latenciesMs);

// "1.23 s"
QString latencyText(double milliseconds);
// "Reply latency: median 1.23 s · p90 1.50 s · worst 1.60 s (3 turns)";
// empty before the first turn.
QString summaryText(const LatencySummary &summary);

} // namespace Quillet
