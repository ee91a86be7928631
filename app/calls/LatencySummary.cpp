/*
 * Reduces a list of latencies in milliseconds to a few figures and words them in seconds; an empty
 * list gives zero turns, which in turn gives empty text.
 */
#include "LatencySummary.h"

#include <algorithm>
#include <cmath>

namespace Quillet {

LatencySummary summarise(QList<double> latenciesMs)
{
    if (latenciesMs.isEmpty())
        return {};
    std::sort(latenciesMs.begin(), latenciesMs.end());
    const qsizetype count = latenciesMs.size();
    // With an even count the two middle values are averaged: 1000, 1200, 1400 and 2000 give 1300.
    const double median =
        count % 2 ? latenciesMs[count / 2] : (latenciesMs[count / 2 - 1] + latenciesMs[count / 2]) / 2;
    // Nearest rank: the smallest value at or above 90 % of the turns.
    const auto rank = static_cast<qsizetype>(std::ceil(0.9 * double(count)));
    // Eleven turns give ceil(9.9) = 10, so index 9, the second largest.
    return {int(count), median, latenciesMs[std::max<qsizetype>(rank, 1) - 1], latenciesMs.constLast()};
}

QString latencyText(double milliseconds)
{
    if (!std::isfinite(milliseconds))
        return QStringLiteral("—");
    return QStringLiteral("%1 s").arg(milliseconds / 1000.0, 0, 'f', 2);
}

QString summaryText(const LatencySummary &summary)
{
    if (summary.turns == 0)
        return {};
    return QStringLiteral("Reply latency: median %1 · p90 %2 · worst %3 (%4)")
        .arg(latencyText(summary.medianMs), latencyText(summary.p90Ms), latencyText(summary.worstMs),
             summary.turns == 1 ? QStringLiteral("1 turn") : QStringLiteral("%1 turns").arg(summary.turns));
}

} // namespace Quillet
