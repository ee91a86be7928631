/*
 * Compares call records and converts the sort order to and from its text.
 */
#include "CallRecords.h"

#include <tuple>

namespace Kelvra {

bool CallDetails::operator==(const CallDetails &other) const
{
    // Both sides go through one field list, so they cannot fall out of step; std::tie holds
    // references and copies no strings.
    const auto compared = [](const CallDetails &call) {
        return std::tie(call.callId, call.agentId, call.callType, call.callStatus, call.startTimestamp,
                        call.endTimestamp, call.transcript, call.recordingUrl, call.publicLogUrl,
                        call.endCallAfterSilenceMs);
    };
    return compared(*this) == compared(other);
}

QString sortOrderText(SortOrder order)
{
    // Whatever is not ascending reads as descending, so a new enumerator needs its own text here.
    return order == SortOrder::ascending ? QStringLiteral("ascending") : QStringLiteral("descending");
}

std::optional<SortOrder> sortOrderFromText(const QString &text)
{
    if (text == QLatin1String("ascending"))
        return SortOrder::ascending;
    if (text == QLatin1String("descending"))
        return SortOrder::descending;
    return std::nullopt;
}

} // namespace Kelvra
