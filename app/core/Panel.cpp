/*
 * Wraps one of four payloads in a variant whose index is the only record of which case is held.
 * The named factories choose the index, and kind and the accessors read it back, so an accessor
 * for another case answers null. The description, the hash and the selected id are built on those
 * accessors by trying them in turn.
 */
#include "Panel.h"

#include <QHashFunctions>

namespace Quillet {

Panel::Panel(Payload payload)
    : m_payload(std::move(payload))
{
}

Panel Panel::agent(Kelvra::AgentDetail agent)
{
    // Built by index, not by type: the numbers here, in kind and in the accessors must all follow
    // the order of the alternatives in Payload, so reordering those means changing every one.
    return Panel(Payload(std::in_place_index<0>, std::move(agent)));
}

Panel Panel::call(Kelvra::CallDetails call)
{
    return Panel(Payload(std::in_place_index<1>, std::move(call)));
}

Panel Panel::llm(Kelvra::Llm llm)
{
    return Panel(Payload(std::in_place_index<2>, std::move(llm)));
}

Panel Panel::activeCall(QString agentId)
{
    return Panel(Payload(std::in_place_index<3>, std::move(agentId)));
}

Panel::Case Panel::kind() const
{
    switch (m_payload.index()) {
    case 0: return Case::agent;
    case 1: return Case::call;
    case 2: return Case::llm;
    default: return Case::activeCall;
    }
}

const Kelvra::AgentDetail *Panel::agentDetail() const
{
    return std::get_if<0>(&m_payload);
}

const Kelvra::CallDetails *Panel::callDetails() const
{
    return std::get_if<1>(&m_payload);
}

const Kelvra::Llm *Panel::llmRecord() const
{
    return std::get_if<2>(&m_payload);
}

const QString *Panel::activeCallAgentId() const
{
    return std::get_if<3>(&m_payload);
}

QString Panel::description() const
{
    // Both values go into a single arg call, so an agent name that itself contains "%1" or "%2" is
    // shown as it is.
    if (const Kelvra::AgentDetail *detail = agentDetail())
        return QStringLiteral("agent(%1, \"%2\")").arg(detail->agentId, detail->agentName);
    if (const Kelvra::CallDetails *details = callDetails())
        return QStringLiteral("call(%1, agent %2)").arg(details->callId, details->agentId);
    if (const Kelvra::Llm *record = llmRecord())
        return QStringLiteral("llm(%1)").arg(record->llmId);
    return QStringLiteral("activeCall(%1)").arg(*activeCallAgentId());
}

QString describeSelection(const std::optional<Panel> &selection)
{
    return selection ? selection->description() : QStringLiteral("none");
}

size_t qHash(const Panel &panel, size_t seed)
{
    const auto identity = [&]() -> QString {
        if (const Kelvra::AgentDetail *detail = panel.agentDetail())
            return detail->agentId;
        if (const Kelvra::CallDetails *details = panel.callDetails())
            return details->callId;
        if (const Kelvra::Llm *record = panel.llmRecord())
            return record->llmId;
        return *panel.activeCallAgentId();
    };
    // The case is hashed with the id, so an agent and a running call of that same agent, which
    // share an id, give different input. Only the id stands for the record: copies of one agent
    // with different names share a hash, and equality has to tell them apart.
    return qHashMulti(seed, int(panel.kind()), identity());
}

// The id of the record a selection holds, empty when there is none.
QString selectedId(const std::optional<Panel> &selection)
{
    if (!selection)
        return {};
    if (const Kelvra::AgentDetail *agent = selection->agentDetail())
        return agent->agentId;
    if (const Kelvra::Llm *llm = selection->llmRecord())
        return llm->llmId;
    if (const Kelvra::CallDetails *call = selection->callDetails())
        return call->callId;
    return {};
}

} // namespace Quillet
