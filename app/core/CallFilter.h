#pragma once

#include "rest/CallRecords.h"

#include <QDateTime>
#include <QList>
#include <QString>

#include <optional>

namespace Quillet {

// How far back the call list reaches.
enum class CallPeriod { all, today, lastSevenDays, lastThirtyDays };

QList<CallPeriod> allCallPeriods();
// "All", "Today", "Last 7 Days", "Last 30 Days".
QString callPeriodText(CallPeriod period);

// Which calls the call list asks the platform for: one agent's, a period's,
// or all. The platform filters, so a filtered list reaches calls that the
// unfiltered one, cut at its limit, never shows.
struct CallFilter {
    std::optional<QString> agentId;
    CallPeriod period = CallPeriod::all;

    bool isActive() const { return agentId || period != CallPeriod::all; }
    // The platform's filter at `now`: "today" begins at local midnight, the
    // other periods at this time of day 7 or 30 days back.
    Kelvra::FilterCriteria criteria(const QDateTime &now) const;

    bool operator==(const CallFilter &) const = default;
};

} // namespace Quillet
