#pragma once

// The summary of a set of turn latencies: median, 90th percentile (nearest
// rank) and worst. A call's screen and a test run summarise the same way.

#include <QList>

namespace Kelvra {

struct LatencySummary {
    int turns = 0;
    double medianMs = 0;
    double p90Ms = 0;
    double worstMs = 0;

    bool operator==(const LatencySummary &) const = default;
};

LatencySummary summarise(QList<double> latenciesMs);

} // namespace Kelvra
