/*
 * Turns the call list's chosen agent and period into the filter criteria sent to the platform, and
 * names the periods for display.
 */
#include "CallFilter.h"

namespace Quillet {

QList<CallPeriod> allCallPeriods()
{
    return {CallPeriod::all, CallPeriod::today, CallPeriod::lastSevenDays, CallPeriod::lastThirtyDays};
}

QString callPeriodText(CallPeriod period)
{
    switch (period) {
    case CallPeriod::all: break;
    case CallPeriod::today: return QStringLiteral("Today");
    case CallPeriod::lastSevenDays: return QStringLiteral("Last 7 Days");
    case CallPeriod::lastThirtyDays: return QStringLiteral("Last 30 Days");
    }
    return QStringLiteral("All");
}

Kelvra::FilterCriteria CallFilter::criteria(const QDateTime &now) const
{
    Kelvra::FilterCriteria criteria;
    if (agentId)
        criteria.agentId = QStringList{*agentId};
    const QDateTime local = now.toLocalTime();
    switch (period) {
    case CallPeriod::all: break;
    // startOfDay gives the day's first valid moment, even where a clock change skips midnight.
    case CallPeriod::today: criteria.afterStartTimestamp = local.date().startOfDay().toMSecsSinceEpoch(); break;
    // Calendar days are subtracted in local time: at 15:30 on 10 March the list begins at 15:30 on
    // 3 March, even if the clocks changed between.
    case CallPeriod::lastSevenDays: criteria.afterStartTimestamp = local.addDays(-7).toMSecsSinceEpoch(); break;
    case CallPeriod::lastThirtyDays: criteria.afterStartTimestamp = local.addDays(-30).toMSecsSinceEpoch(); break;
    }
    return criteria;
}

} // namespace Quillet
