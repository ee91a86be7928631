#pragma once

#include "rest/AgentRecords.h"
#include "rest/CallRecords.h"
#include "rest/LlmRecords.h"

#include <QMetaType>
#include <QString>

#include <optional>
#include <variant>

namespace Quillet {

// What a list selection holds and the detail column shows: a copy of the
// record taken when the selection was set, or the agent id of a running call.
class Panel {
public:
    enum class Case { agent, call, llm, activeCall };

    static Panel agent(Kelvra::AgentDetail agent);
    static Panel call(Kelvra::CallDetails call);
    static Panel llm(Kelvra::Llm llm);
    static Panel activeCall(QString agentId);

    Case kind() const;
    // The payload of the matching case, else nullptr.
    const Kelvra::AgentDetail *agentDetail() const;
    const Kelvra::CallDetails *callDetails() const;
    const Kelvra::Llm *llmRecord() const;
    const QString *activeCallAgentId() const;

    // The case and its payload in words, for diagnostic lines.
    QString description() const;

    bool operator==(const Panel &) const = default;

private:
    using Payload = std::variant<Kelvra::AgentDetail, Kelvra::CallDetails, Kelvra::Llm, QString>;
    explicit Panel(Payload payload);

    Payload m_payload;
};

// "agentSelection: " lines: the panel's description, or "none" when absent.
QString describeSelection(const std::optional<Panel> &selection);

// The id of the record a selection holds; empty when there is none or it
// holds a running call's agent.
QString selectedId(const std::optional<Panel> &selection);

// Equal panels hash alike: the case and the record's identity are hashed.
size_t qHash(const Panel &panel, size_t seed = 0);

} // namespace Quillet

Q_DECLARE_METATYPE(Quillet::Panel)
