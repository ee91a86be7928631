#pragma once

// A call's turn latencies summarised: median, 90th percentile (nearest
// rank) and worst.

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
