#include "call/LatencySummary.h"

#include <algorithm>
#include <cmath>

namespace Kelvra {

LatencySummary summarise(QList<double> latenciesMs)
{
    if (latenciesMs.isEmpty())
        return {};
    std::sort(latenciesMs.begin(), latenciesMs.end());
    const qsizetype count = latenciesMs.size();
    const double median =
        count % 2 ? latenciesMs[count / 2] : (latenciesMs[count / 2 - 1] + latenciesMs[count / 2]) / 2;
    // Nearest rank: the smallest value at or above 90 % of the turns.
    const auto rank = static_cast<qsizetype>(std::ceil(0.9 * double(count)));
    return {int(count), median, latenciesMs[std::max<qsizetype>(rank, 1) - 1], latenciesMs.constLast()};
}

} // namespace Kelvra
