/*
 * Puts a call's latency figures, given in milliseconds, into the one line of text shown for them.
 */
#include "LatencySummary.h"

#include <cmath>

namespace Quillet {

QString latencyText(double milliseconds)
{
    if (!std::isfinite(milliseconds))
        return QStringLiteral("—");
    // Two decimals are kept, so 1234 ms reads "1.23 s" and 4 ms reads "0.00 s".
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
