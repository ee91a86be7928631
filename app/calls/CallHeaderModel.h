#pragma once

#include "rest/CallRecords.h"

#include <QObject>

#include <optional>

namespace Quillet {

class Store;

// What the header of a past call's pane says: whose call it was (the
// agent's name while the agent list holds it, which follows the list), its
// type, status, start, end and duration, its id, the platform's latency
// statistics, and the latency measured on this machine when one is given.
// A failed call says so, also where its transcript would be.
class CallHeaderModel : public QObject {
    Q_OBJECT
    Q_PROPERTY(QString agentName READ agentName NOTIFY agentChanged)
    Q_PROPERTY(bool agentListed READ agentListed NOTIFY agentChanged)
    Q_PROPERTY(QString measuredLatencyText READ measuredLatencyText NOTIFY measuredLatencyChanged)

public:
    // One fact of the header: its label and its value as shown.
    struct Fact {
        QString label;
        QString value;
        bool operator==(const Fact &) const = default;
    };

    CallHeaderModel(Store &store, Kelvra::CallDetails call, QObject *parent = nullptr);

    const Kelvra::CallDetails &call() const { return m_call; }
    // The agent's name, or the call's agent id while no listed agent has it.
    const QString &agentName() const { return m_agentName; }
    bool agentListed() const { return m_agentListed; }
    QString callTypeText() const;
    QString statusText() const;
    bool failed() const;
    // The start, end and duration facts; end and duration only when the
    // record has an end.
    QList<Fact> timeFacts() const;
    const QString &callId() const { return m_call.callId; }
    // p50, p90, p95, min, max and count, those the record has; empty when it
    // has no statistics.
    QList<Fact> latencyFacts() const;
    // What stands in the transcript's place when the call has none.
    QString emptyTranscriptText() const;

    // The latency measured here for this call, in seconds, when it is known;
    // absent hides it.
    void setMeasuredLatency(std::optional<double> seconds);
    QString measuredLatencyText() const;

    // Shows the call's agent in the agent list.
    void selectAgent();

Q_SIGNALS:
    void agentChanged();
    void measuredLatencyChanged();

private:
    void nameAgent();

    Store &m_store;
    Kelvra::CallDetails m_call;
    QString m_agentName;
    bool m_agentListed = false;
    std::optional<double> m_measuredLatency;
};

} // namespace Quillet
