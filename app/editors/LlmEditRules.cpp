/*
 * Edits an LLM configuration record in place and answers questions about it, keeping no state
 * outside the record. Edges and the starting state refer to a state by name, so renaming in
 * applyStateEdit and removal in deleteState also mend those references. Functions that take a slot
 * or position check it before they touch the record, and a bad one gives false, nothing or an
 * empty list. Removing the last state or tool leaves its list absent, not empty. Name checks are a
 * separate step: applyStateEdit writes the trimmed name without calling validateStateName.
 */
#include "LlmEditRules.h"

#include "core/PerceivedText.h"

#include <algorithm>
#include <ranges>

namespace Quillet::LlmEditRules {

namespace {

constexpr qsizetype maximumStateNameLength = 64;

// Written as ASCII ranges because QChar's own letter and digit tests would also accept accented
// letters and other scripts.
bool isAllowedNameCharacter(QChar character)
{
    const char16_t code = character.unicode();
    return (code >= u'a' && code <= u'z') || (code >= u'A' && code <= u'Z') || (code >= u'0' && code <= u'9')
        || code == u'_' || code == u'-';
}

bool isValidPosition(const Kelvra::Llm &llm, qsizetype position)
{
    return llm.states && position >= 0 && position < llm.states->size();
}

// The existing state in `slot`; nullptr for a new state or a position that
// does not exist.
Kelvra::LlmState *existingState(Kelvra::Llm &llm, StateSlot slot)
{
    if (slot.isNew() || !isValidPosition(llm, *slot.position))
        return nullptr;
    // Points into the list itself, so adding or removing states ends its validity.
    return &(*llm.states)[*slot.position];
}

Kelvra::LlmState::Edge *existingEdge(Kelvra::Llm &llm, StateSlot slot, qsizetype edge)
{
    Kelvra::LlmState *state = existingState(llm, slot);
    if (!state || edge < 0 || edge >= state->edges.size())
        return nullptr;
    return &state->edges[edge];
}

} // namespace

QString stateNameRuleMessage()
{
    return QStringLiteral("The state name must only contain characters a-z, A-Z, 0-9, underscores, and dashes, and it "
                          "must not exceed 64 characters in length.");
}

QString stateNameTakenMessage()
{
    return QStringLiteral("The name must be unique among all states.");
}

const QList<Kelvra::GeneralTool> &generalToolCatalogue()
{
    static const QList<Kelvra::GeneralTool> catalogue{
        {QStringLiteral("end_call"), QStringLiteral("end_call"), QStringLiteral("End the call with user.")},
    };
    return catalogue;
}

QString trimmedStateName(const QString &candidate)
{
    return candidate.trimmed();
}

std::optional<QString> validateStateName(const Kelvra::Llm &llm, const QString &candidate, const QString &openingName)
{
    const QString name = trimmedStateName(candidate);
    if (name.isEmpty() || userPerceivedLength(name) > maximumStateNameLength
        || !std::all_of(name.begin(), name.end(), isAllowedNameCharacter))
        return stateNameRuleMessage();
    if (llm.states) {
        for (const Kelvra::LlmState &state : *llm.states) {
            // The opening name is exempt so that a state can keep its name. Among greet and book,
            // an editor opened on book may use book or Book, but greet gives the taken message.
            const bool isTheEditedState = !openingName.isEmpty() && state.name == openingName;
            if (!isTheEditedState && state.name == name)
                return stateNameTakenMessage();
        }
    }
    return std::nullopt;
}

std::optional<Kelvra::LlmState> stateIn(const Kelvra::Llm &llm, StateSlot slot)
{
    if (slot.isNew())
        return Kelvra::LlmState{};
    if (!isValidPosition(llm, *slot.position))
        return std::nullopt;
    return llm.states->at(*slot.position);
}

void appendState(Kelvra::Llm &llm, Kelvra::LlmState state)
{
    if (!llm.states)
        llm.states.emplace();
    llm.states->append(std::move(state));
}

// Swaps the record only: unlike applyStateEdit, it leaves edges and the starting state on the old
// name.
bool replaceState(Kelvra::Llm &llm, qsizetype position, Kelvra::LlmState state)
{
    if (!isValidPosition(llm, position))
        return false;
    (*llm.states)[position] = std::move(state);
    return true;
}

bool moveStates(Kelvra::Llm &llm, QList<qsizetype> sources, qsizetype destination)
{
    if (!llm.states || sources.isEmpty())
        return false;
    // Sorted and without duplicates, the sources are copied in list order and each state is moved
    // once.
    std::sort(sources.begin(), sources.end());
    sources.erase(std::unique(sources.begin(), sources.end()), sources.end());
    if (!std::all_of(sources.begin(), sources.end(), [&](qsizetype source) { return isValidPosition(llm, source); }))
        return false;
    QList<Kelvra::LlmState> &states = *llm.states;
    destination = std::clamp(destination, qsizetype(0), states.size());
    QList<Kelvra::LlmState> moved;
    for (qsizetype source : sources)
        moved.append(states.at(source));
    // Highest position first, so that removing one state does not shift the positions still to be
    // removed.
    for (const qsizetype source : std::ranges::reverse_view(sources))
        states.removeAt(source);
    // The destination was counted before the removal, so it drops by one for each source ahead of
    // it. Moving positions 0 and 2 of four states to destination 3 takes out two, both ahead, and
    // inserts from 1 on: the old positions then read 1, 0, 2, 3.
    const auto before =
        std::count_if(sources.begin(), sources.end(), [&](qsizetype source) { return source < destination; });
    qsizetype insertion = destination - before;
    for (Kelvra::LlmState &state : moved)
        states.insert(insertion++, std::move(state));
    return true;
}

bool deleteState(Kelvra::Llm &llm, qsizetype position, const QString &name)
{
    // The name must match as well, so a position gone stale does not delete a state of another
    // name.
    if (!isValidPosition(llm, position) || llm.states->at(position).name != name)
        return false;
    for (Kelvra::LlmState &state : *llm.states)
        state.edges.removeIf([&](const Kelvra::LlmState::Edge &edge) { return edge.destinationStateName == name; });
    llm.states->removeAt(position);
    // An empty list becomes absent and takes the starting state with it; otherwise a starting
    // state that was just deleted moves to the first one left.
    if (llm.states->isEmpty()) {
        llm.states.reset();
        llm.startingState.reset();
    } else if (llm.startingState == name) {
        llm.startingState = llm.states->constFirst().name;
    }
    return true;
}

std::optional<qsizetype> applyStateEdit(Kelvra::Llm &llm, StateSlot slot, const QString &candidateName,
                                        const QString &prompt)
{
    const QString name = trimmedStateName(candidateName);
    QString oldName;
    qsizetype written = 0;
    if (slot.isNew()) {
        appendState(llm, Kelvra::LlmState{name, prompt, {}});
        written = llm.states->size() - 1;
    } else {
        Kelvra::LlmState *state = existingState(llm, slot);
        if (!state)
            return std::nullopt;
        // Kept before the name is overwritten; the loop below and the starting state check both
        // look for it.
        oldName = state->name;
        state->name = name;
        state->statePrompt = prompt;
        written = *slot.position;
        // Covers the edited state too, so an edge to itself also follows.
        for (Kelvra::LlmState &each : *llm.states) {
            for (Kelvra::LlmState::Edge &edge : each.edges) {
                if (edge.destinationStateName == oldName)
                    edge.destinationStateName = name;
            }
        }
    }
    // The starting state follows its state's new name; the first state of a
    // configuration without one becomes it.
    const bool followsRename = llm.startingState && *llm.startingState == oldName;
    // The list already holds the written state, so a size of 1 means it is the only one. An absent
    // and an empty starting state count alike.
    const bool firstState = llm.states->size() == 1 && llm.startingState.value_or(QString()).isEmpty();
    if (followsRename || firstState)
        llm.startingState = name;
    return written;
}

QList<Kelvra::LlmState> edgeDestinations(const Kelvra::Llm &llm, StateSlot slot)
{
    const std::optional<Kelvra::LlmState> state = stateIn(llm, slot);
    if (!state || !llm.states)
        return {};
    QList<Kelvra::LlmState> destinations;
    for (const Kelvra::LlmState &each : *llm.states) {
        // Compared by name. A new slot yields an empty name, so every named state is offered.
        if (each.name != state->name)
            destinations.append(each);
    }
    return destinations;
}

bool canAddEdge(const Kelvra::Llm &llm, StateSlot slot)
{
    const std::optional<Kelvra::LlmState> state = stateIn(llm, slot);
    // Two states are the minimum because an edge needs another state to point to; the name test
    // turns away a new slot, whose state is empty.
    return state && llm.states && llm.states->size() >= 2 && !state->name.isEmpty();
}

bool addEdge(Kelvra::Llm &llm, StateSlot slot, const QString &nameField)
{
    Kelvra::LlmState *state = existingState(llm, slot);
    if (!state)
        return false;
    QStringList used;
    for (const Kelvra::LlmState::Edge &edge : state->edges)
        used.append(edge.destinationStateName);
    // List order decides the target. With greet, book and end, where greet already points to book
    // and the field says greet, the new edge goes to end; a further call finds none and answers
    // false.
    for (const Kelvra::LlmState &candidate : *llm.states) {
        if (!used.contains(candidate.name) && candidate.name != nameField) {
            state->edges.append(Kelvra::LlmState::Edge{candidate.name, QString()});
            return true;
        }
    }
    return false;
}

bool removeEdge(Kelvra::Llm &llm, StateSlot slot, qsizetype edge)
{
    if (!existingEdge(llm, slot, edge))
        return false;
    existingState(llm, slot)->edges.removeAt(edge);
    return true;
}

bool setEdgeDestination(Kelvra::Llm &llm, StateSlot slot, qsizetype edge, const QString &destination)
{
    Kelvra::LlmState::Edge *target = existingEdge(llm, slot, edge);
    if (!target)
        return false;
    target->destinationStateName = destination;
    return true;
}

bool setEdgeDescription(Kelvra::Llm &llm, StateSlot slot, qsizetype edge, const QString &description)
{
    Kelvra::LlmState::Edge *target = existingEdge(llm, slot, edge);
    if (!target)
        return false;
    target->description = description;
    return true;
}

bool isToolEnabled(const Kelvra::Llm &llm, const Kelvra::GeneralTool &tool)
{
    return llm.generalTools
        && std::any_of(llm.generalTools->begin(), llm.generalTools->end(),
                       [&](const Kelvra::GeneralTool &each) { return each.name == tool.name; });
}

void setToolEnabled(Kelvra::Llm &llm, const Kelvra::GeneralTool &tool, bool enabled)
{
    if (enabled) {
        if (!llm.generalTools)
            llm.generalTools.emplace();
        if (!isToolEnabled(llm, tool))
            llm.generalTools->append(tool);
        return;
    }
    if (llm.generalTools) {
        llm.generalTools->removeIf([&](const Kelvra::GeneralTool &each) { return each.name == tool.name; });
        // Without this, switching a tool on and off again would turn an absent list into an empty
        // one.
        if (llm.generalTools->isEmpty())
            llm.generalTools.reset();
    }
}

} // namespace Quillet::LlmEditRules
