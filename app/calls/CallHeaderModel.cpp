/*
 * Turns one call record into the texts a header shows. The record stays as it was at construction;
 * what can change is the agent's name, looked up again when the store's agent list changes, and
 * the measured latency, set from outside. Both are compared with the old value before signalling,
 * so listeners hear of real changes only.
 */
#include "CallHeaderModel.h"

#include "LatencySummary.h"

#include "core/Store.h"
#include "rest/CallFacts.h"

namespace Quillet {

CallHeaderModel::CallHeaderModel(Store &store, Kelvra::CallDetails call, QObject *parent)
    : QObject(parent)
    , m_store(store)
    , m_call(std::move(call))
{
    nameAgent();
    // The list can be replaced whole or have rows edited in place, and either can bring a new
    // name.
    connect(store.agents(), &RecordListModelBase::itemsReplaced, this, &CallHeaderModel::nameAgent);
    connect(store.agents(), &QAbstractItemModel::dataChanged, this, &CallHeaderModel::nameAgent);
}

void CallHeaderModel::nameAgent()
{
    // A negative row means the agent is not in the list now; its id then stands in for the name.
    const int row = m_store.agents()->rowOf(m_call.agentId);
    const QString name = row >= 0 ? m_store.agents()->items().at(row).agentName : m_call.agentId;
    // Being listed counts as well: for an agent named exactly like its id the text stays the same,
    // yet selectAgent() starts to work.
    if (name == m_agentName && (row >= 0) == m_agentListed)
        return;
    m_agentName = name;
    m_agentListed = row >= 0;
    Q_EMIT agentChanged();
}

QString CallHeaderModel::callTypeText() const
{
    return Kelvra::callTypeText(m_call.callType);
}

QString CallHeaderModel::statusText() const
{
    return Kelvra::callStatusText(m_call.callStatus);
}

bool CallHeaderModel::failed() const
{
    return Kelvra::callFailed(m_call);
}

QList<CallHeaderModel::Fact> CallHeaderModel::timeFacts() const
{
    QList<Fact> facts{{QStringLiteral("Start"), callStartLines(m_call.startTimestamp).join(u' ')}};
    // A call without an end time has no End row; whether a duration is shown is decided
    // separately.
    if (m_call.endTimestamp)
        facts.append({QStringLiteral("End"), callStartLines(*m_call.endTimestamp).join(u' ')});
    if (const std::optional<qint64> duration = Kelvra::callDurationMs(m_call))
        facts.append({QStringLiteral("Duration"), Kelvra::durationText(*duration)});
    return facts;
}

QList<CallHeaderModel::Fact> CallHeaderModel::latencyFacts() const
{
    QList<Fact> facts;
    if (!m_call.e2eLatency)
        return facts;
    const Kelvra::E2ELatency &latency = *m_call.e2eLatency;
    const std::pair<QString, std::optional<double>> statistics[] = {{QStringLiteral("p50"), latency.p50},
                                                                    {QStringLiteral("p90"), latency.p90},
                                                                    {QStringLiteral("p95"), latency.p95},
                                                                    {QStringLiteral("min"), latency.min},
                                                                    {QStringLiteral("max"), latency.max}};
    for (const auto &[label, value] : statistics) {
        // Seconds become milliseconds, so 0.85 is passed on as 850. A missing statistic is left
        // out rather than shown as zero.
        if (value)
            facts.append({label, latencyText(*value * 1000)});
    }
    if (latency.num)
        facts.append({QStringLiteral("count"), QString::number(*latency.num)});
    return facts;
}

QString CallHeaderModel::emptyTranscriptText() const
{
    return failed() ? QStringLiteral("This call failed. The platform recorded nothing that was said.")
                    : QStringLiteral("No transcript was recorded for this call.");
}

void CallHeaderModel::setMeasuredLatency(std::optional<double> seconds)
{
    if (seconds == m_measuredLatency)
        return;
    m_measuredLatency = seconds;
    Q_EMIT measuredLatencyChanged();
}

QString CallHeaderModel::measuredLatencyText() const
{
    return m_measuredLatency ? latencyText(*m_measuredLatency * 1000) : QString();
}

void CallHeaderModel::selectAgent()
{
    // An agent that is not in the list has no record to select, so the current selection stays.
    if (!m_agentListed)
        return;
    m_store.setSelectedIndex(SegmentIndex::agent);
    m_store.selectRecord(SegmentIndex::agent, m_call.agentId);
}

} // namespace Quillet
