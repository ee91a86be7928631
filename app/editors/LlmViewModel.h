#pragma once

#include "EditingSession.h"
#include "LlmEditRules.h"
#include "rest/LlmRecords.h"

#include <QCoroTask>
#include <QObject>
#include <QPointer>
#include <QStringList>

#include <functional>
#include <memory>
#include <optional>

namespace Quillet {

class Store;

// The editor of one LLM configuration: the configuration as last saved and
// the copy the views change, the deletion confirmation, and every edit of
// the state machine and the tools (the rules are LlmEditRules'). Structural
// edits save at once; the prompts, the starting state and the edges wait for
// saveChanges. A failed save keeps the copy, so Save and Cancel stay
// offered. It follows the Store: a record of its configuration that the
// Store learns after a save becomes the saved copy, with the user's unsaved
// edits kept on top. Properties are assigned on the main thread and notify
// on every assignment.
class LlmViewModel : public QObject, public EditingSession {
    Q_OBJECT
    Q_PROPERTY(bool showingConfirmationDialog READ showingConfirmationDialog WRITE setShowingConfirmationDialog NOTIFY
                   showingConfirmationDialogChanged)
    Q_PROPERTY(QString confirmationDialogMessage READ confirmationDialogMessage NOTIFY confirmationDialogMessageChanged)
    Q_PROPERTY(bool hasChanges READ hasChanges NOTIFY editableLlmChanged)
    Q_PROPERTY(bool isSaving READ isSaving NOTIFY savingChanged)

public:
    using StateSlot = LlmEditRules::StateSlot;

    LlmViewModel(Kelvra::Llm llm, Store &store, QObject *parent = nullptr);

    const Kelvra::Llm &editableLlm() const { return m_editableLlm; }
    const Kelvra::Llm &llm() const { return m_llm; }
    // Whether the copy differs from the saved configuration.
    bool hasChanges() const { return m_editableLlm != m_llm; }
    // The model identifiers the model picker offers.
    static const QStringList &models();

    bool showingConfirmationDialog() const { return m_showingConfirmationDialog; }
    void setShowingConfirmationDialog(bool showing);
    const QString &confirmationDialogMessage() const { return m_confirmationDialogMessage; }
    // What the confirmation's destructive button runs.
    const std::function<void()> &confirmationAction() const { return m_confirmationAction; }

    // Sends the copy through the Store's updateLlm, one save at a time: asked
    // while one is on its way, the newest copy goes after it. On success both
    // copies take the configuration as stored, the LLM list is read again and
    // `onSaved` runs. On failure the Store shows its alert and nothing else
    // happens.
    void saveChanges(std::function<void()> onSaved = {}) override;
    void discardChanges();
    bool hasUnsavedChanges() const override;
    // Whether a save is on its way.
    bool isSaving() const;
    // The title its row shows.
    QString recordTitle() const override;
    void discardUnsavedChanges() override { discardChanges(); }

    // Fields the views bind to directly; saved by saveChanges.
    void setGeneralPrompt(const QString &prompt);
    void setBeginMessage(const QString &message);
    void setStartingState(std::optional<QString> name);
    // Picks a model, saves, and then reads the LLM list again.
    void changeModel(const QString &model);

    void replaceState(qsizetype position, const Kelvra::LlmState &state);
    void appendState(const Kelvra::LlmState &state);
    // Reorders and saves (destination counted before removal).
    void moveStates(const QList<qsizetype> &sources, qsizetype destination);
    // Asks for confirmation before deleting the state at `position`.
    void requestStateDeletion(qsizetype position);
    void deleteState(qsizetype position, const QString &name);

    std::optional<QString> validateStateName(const QString &candidate, const QString &openingName) const;
    // Renames with every repair and saves when something changed; `close`
    // runs once the save succeeded. Answers the position of the edited
    // state, so an editor of a new state goes on with the state it added.
    std::optional<qsizetype> applyStateEdit(StateSlot slot, const QString &candidateName, const QString &prompt,
                                            std::function<void()> close);

    QList<Kelvra::LlmState> edgeDestinations(StateSlot slot) const;
    bool canAddEdge(StateSlot slot) const;
    void addEdge(StateSlot slot, const QString &nameField);
    void removeEdge(StateSlot slot, qsizetype edge);
    void setEdgeDestination(StateSlot slot, qsizetype edge, const QString &destination);
    void setEdgeDescription(StateSlot slot, qsizetype edge, const QString &description);

    bool isToolEnabled(const Kelvra::GeneralTool &tool) const;
    // Switches the tool and saves at once.
    void setToolEnabled(const Kelvra::GeneralTool &tool, bool enabled);

Q_SIGNALS:
    void editableLlmChanged();
    void llmChanged();
    void showingConfirmationDialogChanged();
    void confirmationDialogMessageChanged();
    void savingChanged();
    // A text field being edited should commit and give up the focus.
    void endTextEditingRequested();

private:
    // The saves of this configuration, shared with the running one, which
    // may outlive the model.
    struct SaveQueue;
    // Sends `first`, then the newest copy asked for while it was on its way,
    // one at a time, so the platform ends with the last edit; a copy asked
    // for is sent even when the model goes away meanwhile.
    static QCoro::Task<void> sendInTurn(QPointer<LlmViewModel> self, Store *store, std::shared_ptr<SaveQueue> saves,
                                        Kelvra::Llm first);
    void setEditableLlm(Kelvra::Llm llm);
    void setLlm(Kelvra::Llm llm);
    // Applies `edit` to the copy and notifies when it changed anything.
    template <typename Edit>
    bool edit(Edit edit);

    // The record as it followed the Store or a save.
    void adopt(const Kelvra::Llm &stored, const Kelvra::Llm &basis);

    Store &m_store;
    std::shared_ptr<SaveQueue> m_saves;
    Kelvra::Llm m_editableLlm;
    Kelvra::Llm m_llm;
    bool m_showingConfirmationDialog = false;
    QString m_confirmationDialogMessage;
    std::function<void()> m_confirmationAction = [] {};
};

} // namespace Quillet
