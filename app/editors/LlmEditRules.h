#pragma once

#include "rest/LlmRecords.h"

#include <QList>
#include <QString>

#include <optional>

// The editing rules of an LLM configuration's state machine and tools, as
// plain functions over the record, so each can be checked without a view or
// a network. States are identified by their position, edges by their
// position in their state; a state's name is what edges and the starting
// state refer to. Names compare exactly (case matters).
namespace Quillet::LlmEditRules {

// The message for a name that is empty, too long or has other characters.
QString stateNameRuleMessage();
// The message for a name another state already has.
QString stateNameTakenMessage();

// The tools the editor offers to switch on and off.
const QList<Kelvra::GeneralTool> &generalToolCatalogue();

// Which state a state editor edits: one of the configuration's states, by
// position, or a new state that is added when it is first applied.
struct StateSlot {
    std::optional<qsizetype> position; // absent: a new state

    static StateSlot newState() { return {}; }
    static StateSlot at(qsizetype position) { return {position}; }
    bool isNew() const { return !position; }
    bool operator==(const StateSlot &) const = default;
};

// Without surrounding white space and line breaks.
QString trimmedStateName(const QString &candidate);

// The message to show for `candidate`, or nothing when it may be used.
// `openingName` is the state's name when its editor opened (empty for a new
// state): that state does not count as a clash.
std::optional<QString> validateStateName(const Kelvra::Llm &llm, const QString &candidate, const QString &openingName);

// The state in `slot`: an empty state for a new one; nothing for a position
// that does not exist.
std::optional<Kelvra::LlmState> stateIn(const Kelvra::Llm &llm, StateSlot slot);

void appendState(Kelvra::Llm &llm, Kelvra::LlmState state);
// False when there is no state at `position`.
bool replaceState(Kelvra::Llm &llm, qsizetype position, Kelvra::LlmState state);
// Moves the states at `sources` to before the state at `destination`
// (counted before they are removed; the end is states' size), keeping their
// order. False, and nothing moved, when a source does not exist.
bool moveStates(Kelvra::Llm &llm, QList<qsizetype> sources, qsizetype destination);
// Removes the state at `position`, which must be named `name`, every edge
// into it, and repairs the starting state. False, and nothing changed, when
// that state is not there.
bool deleteState(Kelvra::Llm &llm, qsizetype position, const QString &name);
// Writes the trimmed name and the prompt into the state in `slot` (a new
// state is appended), points the edges into its old name at the new one and
// lets the starting state follow. Answers the position of the written state,
// nothing when the slot's position does not exist.
std::optional<qsizetype> applyStateEdit(Kelvra::Llm &llm, StateSlot slot, const QString &candidateName,
                                        const QString &prompt);

// The states that the edges of the state in `slot` may point to.
QList<Kelvra::LlmState> edgeDestinations(const Kelvra::Llm &llm, StateSlot slot);
bool canAddEdge(const Kelvra::Llm &llm, StateSlot slot);
// Appends an edge to the first state that no edge points to yet and whose
// name is not `nameField` (as typed). False when there is none, and for a
// new state, which gets edges once it exists.
bool addEdge(Kelvra::Llm &llm, StateSlot slot, const QString &nameField);
bool removeEdge(Kelvra::Llm &llm, StateSlot slot, qsizetype edge);
bool setEdgeDestination(Kelvra::Llm &llm, StateSlot slot, qsizetype edge, const QString &destination);
bool setEdgeDescription(Kelvra::Llm &llm, StateSlot slot, qsizetype edge, const QString &description);

bool isToolEnabled(const Kelvra::Llm &llm, const Kelvra::GeneralTool &tool);
// On adds the whole tool once; off removes every tool of its name and
// leaves the list absent, not empty, when none is left.
void setToolEnabled(Kelvra::Llm &llm, const Kelvra::GeneralTool &tool, bool enabled);

} // namespace Quillet::LlmEditRules
