/*
 * Keeps the last saved configuration beside an editable copy and sends that copy to the Store. The
 * setters and state machine edits go through edit(), which tries a change on a scratch copy and
 * notifies only if it took effect; the rules themselves sit in LlmEditRules. saveChanges either
 * starts the sendInTurn coroutine or, while one runs, leaves the newest copy in the shared
 * SaveQueue. Stored records come back through adopt, both from a finished save and from the
 * Store's llmStored signal, and it replaces the saved record without dropping edits made
 * meanwhile.
 */
#include "LlmViewModel.h"

#include "EditMerge.h"
#include "common/Logging.h"
#include "core/Store.h"

#include <utility>
#include <vector>

namespace Quillet {

using Kelvra::printLine;

namespace {

// A record's shape for the log: its id, model and counts, never its prompts
// or anything else it would send.
QString describe(const Kelvra::Llm &llm)
{
    // The states list is optional, so a configuration without one counts zero edges. Two states
    // with 2 and 1 edges are logged as 3.
    qsizetype edges = 0;
    for (const Kelvra::LlmState &state : llm.states.value_or(QList<Kelvra::LlmState>()))
        edges += state.edges.size();
    return QStringLiteral("Llm(llmId: %1, model: %2, states: %3, edges: %4, generalTools: %5)")
        .arg(llm.llmId, llm.model)
        .arg(llm.states ? llm.states->size() : 0)
        .arg(edges)
        .arg(llm.generalTools ? llm.generalTools->size() : 0);
}

QString describe(const Kelvra::LlmState &state)
{
    return QStringLiteral("LlmState(name: %1, edges: %2)").arg(state.name).arg(state.edges.size());
}

} // namespace

// An empty `sending` means no save is running. `next` is filled only while `sending` is set, so a
// waiting copy has a running coroutine that will pick it up.
struct LlmViewModel::SaveQueue {
    std::optional<Kelvra::Llm> sending; // the copy of the running save
    std::optional<Kelvra::Llm> next; // the newest copy asked for while it ran
    std::vector<std::function<void()>> whenSaved; // saveChanges' callbacks
};

// The editable copy is declared before the saved one and so is initialised first, while `llm`
// still holds its value. Swapping the two members would copy from a moved-from record.
LlmViewModel::LlmViewModel(Kelvra::Llm llm, Store &store, QObject *parent)
    : QObject(parent)
    , m_store(store)
    , m_saves(std::make_shared<SaveQueue>())
    , m_editableLlm(llm)
    , m_llm(std::move(llm))
{
    // Other configurations are skipped, and so is a record equal to the saved one. The saved
    // record is the basis here: whatever differs from it in the editable copy counts as the user's
    // edit.
    connect(&store, &Store::llmStored, this, [this](const Kelvra::Llm &stored) {
        if (stored.llmId == m_llm.llmId && stored != m_llm)
            adopt(stored, m_llm);
    });
}

void LlmViewModel::adopt(const Kelvra::Llm &stored, const Kelvra::Llm &basis)
{
    using Kelvra::LlmContent;
    // This has to come before setLlm, because callers may pass m_llm itself as `basis`, and setLlm
    // overwrites it.
    setEditableLlm(withEditsSince(stored, m_editableLlm, basis, &LlmContent::generalPrompt, &LlmContent::generalTools,
                                  &LlmContent::states, &LlmContent::startingState, &LlmContent::beginMessage,
                                  &LlmContent::model));
    setLlm(stored);
}

bool LlmViewModel::hasUnsavedChanges() const
{
    // A copy that is already being sent or waiting its turn does not count as unsaved, though
    // hasChanges stays true until the stored record arrives. An empty optional never equals the
    // copy, so with no save running this is just hasChanges.
    return hasChanges() && m_saves->sending != m_editableLlm && m_saves->next != m_editableLlm;
}

bool LlmViewModel::isSaving() const
{
    return m_saves->sending.has_value();
}

QString LlmViewModel::recordTitle() const
{
    return m_llm.displayName();
}

const QStringList &LlmViewModel::models()
{
    static const QStringList identifiers{QStringLiteral("gpt-3.5-turbo"), QStringLiteral("gpt-4-turbo"),
                                         QStringLiteral("gpt-4o"), QStringLiteral("claude-3-sonnet"),
                                         QStringLiteral("claude-3-haiku")};
    return identifiers;
}

void LlmViewModel::setShowingConfirmationDialog(bool showing)
{
    m_showingConfirmationDialog = showing;
    Q_EMIT showingConfirmationDialogChanged();
}

void LlmViewModel::setEditableLlm(Kelvra::Llm llm)
{
    m_editableLlm = std::move(llm);
    Q_EMIT editableLlmChanged();
}

void LlmViewModel::setLlm(Kelvra::Llm llm)
{
    m_llm = std::move(llm);
    Q_EMIT llmChanged();
    // Whether the copies differ changed with it.
    Q_EMIT editableLlmChanged();
}

template <typename Edit>
bool LlmViewModel::edit(Edit edit)
{
    // The edit works on a scratch copy, so m_editableLlm still holds the old value while it runs.
    // applyStateEdit and setToolEnabled rely on that to compare before and after. A false answer
    // throws the scratch copy away and sends no signal.
    Kelvra::Llm changed = m_editableLlm;
    if (!edit(changed))
        return false;
    setEditableLlm(std::move(changed));
    return true;
}

void LlmViewModel::saveChanges(std::function<void()> onSaved)
{
    printLine(QStringLiteral("saveChanges: ") + describe(m_editableLlm));
    // Registered before the branch below, so a callback given during a running save waits for the
    // whole chain to end, not just for the save now on its way.
    if (onSaved)
        m_saves->whenSaved.push_back(std::move(onSaved));
    // Only the newest copy waits. If A is being sent and B and then C are asked for, C replaces B,
    // and B is never sent by itself.
    if (m_saves->sending) {
        m_saves->next = m_editableLlm;
        return;
    }
    sendInTurn(this, &m_store, m_saves, m_editableLlm);
}

// Static, with its arguments held by value, because the coroutine may resume after the model is
// destroyed. The queue is shared for the same reason. The Store is a plain pointer and must
// outlive the chain.
QCoro::Task<void> LlmViewModel::sendInTurn(QPointer<LlmViewModel> self, Store *store, std::shared_ptr<SaveQueue> saves,
                                           Kelvra::Llm first)
{
    saves->sending = std::move(first);
    if (self)
        Q_EMIT self->savingChanged();
    std::optional<Kelvra::Llm> stored;
    while (saves->sending) {
        // Kept apart because `sending` is replaced before adopt runs, and adopt needs the copy
        // that was really sent as its basis.
        const Kelvra::Llm sent = *saves->sending;
        auto updating = store->updateLlm(sent);
        stored = co_await std::move(updating);
        // Moves the waiting copy up, or empties `sending` and so ends the loop. Done before adopt,
        // so views it notifies already see the new queue when they ask hasUnsavedChanges.
        saves->sending = std::exchange(saves->next, std::nullopt);
        // The Store's record reached the model already; edits made while the
        // save was on its way stay on top.
        if (stored && self)
            self->adopt(*stored, sent);
    }
    // After a failed last save the copy stays unsaved: the Store has shown
    // its alert.
    const std::vector<std::function<void()>> whenSaved = std::exchange(saves->whenSaved, {});
    if (!self)
        co_return;
    // Sent once for the whole chain, since isSaving stays true from the first save to the last.
    Q_EMIT self->savingChanged();
    // The result of the last save decides for all callbacks. They have already left the queue, so
    // after a failure a later save does not run them.
    if (!stored)
        co_return;
    Q_EMIT self->endTextEditingRequested();
    store->fetchLlms();
    // Runs over a local list, so a callback may call saveChanges again: it starts a new chain and
    // adds to the emptied queue.
    for (const auto &saved : whenSaved)
        saved();
}

void LlmViewModel::discardChanges()
{
    setEditableLlm(m_llm);
    Q_EMIT endTextEditingRequested();
}

void LlmViewModel::setGeneralPrompt(const QString &prompt)
{
    // std::exchange hands back the old value, so the comparison is true only when the prompt
    // really changed. The setters below use the same form.
    edit([&](Kelvra::Llm &llm) { return std::exchange(llm.generalPrompt, prompt) != prompt; });
}

void LlmViewModel::setBeginMessage(const QString &message)
{
    edit([&](Kelvra::Llm &llm) { return std::exchange(llm.beginMessage, message) != message; });
}

void LlmViewModel::setStartingState(std::optional<QString> name)
{
    edit([&](Kelvra::Llm &llm) { return std::exchange(llm.startingState, name) != name; });
}

void LlmViewModel::changeModel(const QString &model)
{
    // Choosing the model already chosen saves nothing.
    if (!edit([&](Kelvra::Llm &llm) { return std::exchange(llm.model, model) != model; }))
        return;
    // The callback sits in the queue, which can outlive the model, hence the guarded pointer.
    QPointer<LlmViewModel> self(this);
    saveChanges([self] {
        if (self)
            self->m_store.refreshLlms();
    });
}

void LlmViewModel::replaceState(qsizetype position, const Kelvra::LlmState &state)
{
    printLine(QStringLiteral("new state = ") + describe(state));
    edit([&](Kelvra::Llm &llm) { return LlmEditRules::replaceState(llm, position, state); });
}

void LlmViewModel::appendState(const Kelvra::LlmState &state)
{
    edit([&](Kelvra::Llm &llm) {
        LlmEditRules::appendState(llm, state);
        return true;
    });
}

void LlmViewModel::moveStates(const QList<qsizetype> &sources, qsizetype destination)
{
    if (!m_editableLlm.states)
        return;
    edit([&](Kelvra::Llm &llm) { return LlmEditRules::moveStates(llm, sources, destination); });
    saveChanges();
}

void LlmViewModel::requestStateDeletion(qsizetype position)
{
    const std::optional<Kelvra::LlmState> state = LlmEditRules::stateIn(m_editableLlm, StateSlot::at(position));
    if (!state)
        return;
    const QString name = state->name;
    setShowingConfirmationDialog(true);
    m_confirmationDialogMessage =
        QStringLiteral("Are you sure you want to delete the state '") + name + QStringLiteral("'?");
    Q_EMIT confirmationDialogMessageChanged();
    // Nothing is deleted until the view runs this action. It carries the position and the name as
    // they were when the question was asked.
    m_confirmationAction = [this, position, name] { deleteState(position, name); };
}

void LlmViewModel::deleteState(qsizetype position, const QString &name)
{
    // When the rule refuses, only the dialog closes and nothing is saved.
    if (!edit([&](Kelvra::Llm &llm) { return LlmEditRules::deleteState(llm, position, name); })) {
        setShowingConfirmationDialog(false);
        return;
    }
    setShowingConfirmationDialog(false);
    saveChanges();
}

std::optional<QString> LlmViewModel::validateStateName(const QString &candidate, const QString &openingName) const
{
    return LlmEditRules::validateStateName(m_editableLlm, candidate, openingName);
}

std::optional<qsizetype> LlmViewModel::applyStateEdit(StateSlot slot, const QString &candidateName,
                                                      const QString &prompt, std::function<void()> close)
{
    std::optional<qsizetype> written;
    edit([&](Kelvra::Llm &llm) {
        written = LlmEditRules::applyStateEdit(llm, slot, candidateName, prompt);
        return written && llm != m_editableLlm;
    });
    // hasChanges looks at the whole copy, so edge edits made earlier are saved even if the name
    // and prompt stayed the same.
    if (!written || !hasChanges())
        return written;
    saveChanges(std::move(close));
    return written;
}

QList<Kelvra::LlmState> LlmViewModel::edgeDestinations(StateSlot slot) const
{
    return LlmEditRules::edgeDestinations(m_editableLlm, slot);
}

bool LlmViewModel::canAddEdge(StateSlot slot) const
{
    return LlmEditRules::canAddEdge(m_editableLlm, slot);
}

void LlmViewModel::addEdge(StateSlot slot, const QString &nameField)
{
    if (!edit([&](Kelvra::Llm &llm) { return LlmEditRules::addEdge(llm, slot, nameField); }))
        printLine(QStringLiteral("No available states to add as an edge destination."));
}

void LlmViewModel::removeEdge(StateSlot slot, qsizetype edge)
{
    edit([&](Kelvra::Llm &llm) { return LlmEditRules::removeEdge(llm, slot, edge); });
}

void LlmViewModel::setEdgeDestination(StateSlot slot, qsizetype edge, const QString &destination)
{
    edit([&](Kelvra::Llm &llm) { return LlmEditRules::setEdgeDestination(llm, slot, edge, destination); });
}

void LlmViewModel::setEdgeDescription(StateSlot slot, qsizetype edge, const QString &description)
{
    edit([&](Kelvra::Llm &llm) { return LlmEditRules::setEdgeDescription(llm, slot, edge, description); });
}

bool LlmViewModel::isToolEnabled(const Kelvra::GeneralTool &tool) const
{
    return LlmEditRules::isToolEnabled(m_editableLlm, tool);
}

void LlmViewModel::setToolEnabled(const Kelvra::GeneralTool &tool, bool enabled)
{
    edit([&](Kelvra::Llm &llm) {
        LlmEditRules::setToolEnabled(llm, tool, enabled);
        return llm != m_editableLlm;
    });
    saveChanges();
}

} // namespace Quillet
