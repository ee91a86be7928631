#pragma once

#include "EditingSession.h"
#include "core/RecordListModel.h"

#include <QCoroTask>
#include <QObject>
#include <QTimer>

#include <chrono>
#include <functional>
#include <memory>
#include <optional>
#include <vector>

namespace Kelvra {
struct Error;
}

namespace Quillet {

class Store;

// The agent editor's state: the agent as last saved on the platform, the
// copy the views edit, and the error alert. Edits other than of the name are
// saved half a second after the last one; a changed name waits for
// saveChanges or discardChanges. Only the fields that differ are sent, and
// after a save the Store's agent list is read again. One model per shown
// agent; when it goes away with an auto-save still pending, that save is
// sent rather than dropped. It follows the Store: a record of its agent that
// the Store learns after a save becomes the saved copy, with the user's
// unsaved edits kept on top.
class AgentDetailViewModel : public QObject, public EditingSession {
    Q_OBJECT
    Q_PROPERTY(Kelvra::AgentDetail agent READ agent NOTIFY agentChanged)
    Q_PROPERTY(Kelvra::AgentDetail editableAgent READ editableAgent WRITE setEditableAgent NOTIFY editableAgentChanged)
    Q_PROPERTY(bool showingAlert READ showingAlert WRITE setShowingAlert NOTIFY showingAlertChanged)
    Q_PROPERTY(QString alertMessage READ alertMessage NOTIFY alertMessageChanged)
    Q_PROPERTY(QString alertDetails READ alertDetails NOTIFY alertMessageChanged)
    Q_PROPERTY(bool isSaving READ isSaving NOTIFY savingChanged)
    Q_PROPERTY(bool useCustomLlmWebsocketUrl READ useCustomLlmWebsocketUrl WRITE setUseCustomLlmWebsocketUrl NOTIFY
                   useCustomLlmWebsocketUrlChanged)

public:
    AgentDetailViewModel(Kelvra::AgentDetail agent, Store &store, QObject *parent = nullptr);
    ~AgentDetailViewModel() override;

    // The half second of quiet after the last edit before it is saved.
    static constexpr std::chrono::milliseconds autoSaveDelay{500};

    const Kelvra::AgentDetail &agent() const { return m_agent; }
    const Kelvra::AgentDetail &editableAgent() const { return m_editableAgent; }
    // An edit by the user: restarts the auto-save delay; a changed LLM
    // address is saved at once.
    void setEditableAgent(Kelvra::AgentDetail agent);
    bool showingAlert() const { return m_showingAlert; }
    void setShowingAlert(bool showing);
    // What a failed save means to the user, and its technical side for the
    // alert's details.
    const QString &alertMessage() const { return m_alertMessage; }
    const QString &alertDetails() const { return m_alertDetails; }
    bool useCustomLlmWebsocketUrl() const { return m_useCustomLlmWebsocketUrl; }
    void setUseCustomLlmWebsocketUrl(bool useCustom);
    const QString &agentId() const { return m_agentId; }
    // Whether the copies differ, that is whether Cancel and Save are offered.
    bool hasChanges() const { return !(m_editableAgent == m_agent); }
    // Whether an edit is waiting out the auto-save delay.
    bool autoSavePending() const { return m_autoSave.isActive(); }
    // Whether a save is on its way (sent, or its record being read back).
    bool isSaving() const { return m_saves->sending.has_value(); }

    bool hasUnsavedChanges() const override;
    // The name as saved, or the id when it has none.
    QString recordTitle() const override;
    // Starts a save of the editable copy when it differs from the saved one;
    // `saved` runs when the platform has accepted it (at once when there is
    // nothing to save).
    void saveChanges(std::function<void()> saved = {}) override;
    // Puts the saved agent back into the editable copy (queued); while a
    // save is on its way, the copy it sends, which is saved already as far
    // as the user can undo it.
    void discardChanges();
    void discardUnsavedChanges() override;
    // Sends the fields of `edited` that differ from `agent`; true when the
    // platform accepted them, and both copies then hold its record.
    QCoro::Task<bool> submitAgentUpdate(Kelvra::AgentDetail edited);
    // Reads the agent again into both copies; a failure is only printed.
    QCoro::Task<void> refreshAgent();
    void reportUpdateFailure(const Kelvra::Error &error);
    // The agent's LLM is custom when no configuration has its address.
    void detectCustomLlmWebsocketUrl(const QList<Kelvra::Llm> &llms);

    // Every field of `edited` that differs from `saved`, and nothing else.
    static Kelvra::UpdateAgentRequest makeUpdateRequest(const Kelvra::AgentDetail &edited,
                                                        const Kelvra::AgentDetail &saved);

Q_SIGNALS:
    void agentChanged();
    void editableAgentChanged();
    void showingAlertChanged();
    void alertMessageChanged();
    void savingChanged();
    void useCustomLlmWebsocketUrlChanged();
    // The views should end text editing in the active window, so a field
    // being edited commits and loses focus: after Save and Cancel.
    void textEditingShouldEnd();

private:
    // Saves the user did not ask for (the delayed one, a changed LLM address
    // while typing it) leave the focus where it is; Save ends text editing.
    enum class TextEditing { ends, continues };

    void autoSave();
    // The platform's record into both copies, editable first; edits made
    // since `basis`, the copy the operation started from, stay on top.
    void adopt(const Kelvra::AgentDetail &record, const Kelvra::AgentDetail &basis);
    QCoro::Task<void> saveInBackground(TextEditing textEditing);

    Store &m_store;
    Kelvra::AgentDetail m_agent;
    Kelvra::AgentDetail m_editableAgent;
    bool m_showingAlert = false;
    QString m_alertMessage;
    QString m_alertDetails;
    bool m_useCustomLlmWebsocketUrl = false;
    QString m_agentId;
    QTimer m_autoSave;
    // Shared with the running save, which may outlive the model.
    struct SaveQueue {
        std::optional<Kelvra::AgentDetail> sending; // the copy of the running save
        std::optional<TextEditing> again; // asked for while one ran
        std::optional<Kelvra::AgentDetail> leftBehind; // the copy of a model closed meanwhile
        std::vector<std::function<void()>> whenSaved; // saveChanges' callbacks
    };
    std::shared_ptr<SaveQueue> m_saves;
};

} // namespace Quillet
