#include "AgentDetailViewModel.h"

#include "EditMerge.h"
#include "common/Error.h"
#include "common/Logging.h"
#include "core/ErrorText.h"
#include "core/Store.h"

#include <QPointer>

#include <optional>

namespace Quillet {

using Kelvra::printLine;

namespace {

void printUpdateFailure(const Kelvra::Error &error)
{
    printLine(QStringLiteral("Failed to update agent: ") + error.description);
}

// One update, holding nothing of the model that asked for it, so that a save
// outlives the pane it was made in. Absent when the Store went away.
QCoro::Task<std::optional<Kelvra::Result<Kelvra::AgentDetail>>> sendUpdate(QPointer<Store> store, QString agentId,
                                                                           Kelvra::UpdateAgentRequest request)
{
    if (!store)
        co_return std::nullopt;
    auto making = store->freshClient();
    const std::optional<Kelvra::RESTClient> client = co_await std::move(making);
    if (!client)
        co_return std::nullopt;
    auto updating = client->updateAgent(agentId, request);
    Kelvra::Result<Kelvra::AgentDetail> updated = co_await std::move(updating);
    co_return updated;
}

// The auto-save of a model that is gone: the update, whose answer the Store
// takes (a pane opened meanwhile follows it), then the list read again so
// its order follows. A failure can only be printed.
QCoro::Task<void> saveAfterClose(QPointer<Store> store, Kelvra::AgentDetail edited, Kelvra::AgentDetail saved)
{
    auto sending = sendUpdate(store, edited.agentId, AgentDetailViewModel::makeUpdateRequest(edited, saved));
    const std::optional<Kelvra::Result<Kelvra::AgentDetail>> updated = co_await std::move(sending);
    if (!updated)
        co_return;
    if (!*updated) {
        printUpdateFailure(updated->error());
        co_return;
    }
    if (!store)
        co_return;
    store->storeAgent(**updated);
    auto fetching = store->fetchAgents();
    co_await std::move(fetching);
}

// `record` with the edits made since `basis` (the copy an operation started
// from) put back on top, over the fields the editor changes.
Kelvra::AgentDetail withAgentEditsSince(Kelvra::AgentDetail record, const Kelvra::AgentDetail &current,
                                        const Kelvra::AgentDetail &basis)
{
    using Kelvra::AgentDetail;
    return withEditsSince(std::move(record), current, basis, &AgentDetail::agentName, &AgentDetail::voiceId,
                          &AgentDetail::voiceTemperature, &AgentDetail::voiceSpeed, &AgentDetail::responsiveness,
                          &AgentDetail::enableBackchannel, &AgentDetail::language, &AgentDetail::llmWebsocketUrl,
                          &AgentDetail::optOutSensitiveDataStorage);
}

template <typename T>
void takeIfChanged(std::optional<T> &field, const T &edited, const T &saved)
{
    if (!(edited == saved))
        field = edited;
}

} // namespace

AgentDetailViewModel::AgentDetailViewModel(Kelvra::AgentDetail agent, Store &store, QObject *parent)
    : QObject(parent)
    , m_store(store)
    , m_agent(agent)
    , m_editableAgent(std::move(agent))
    , m_agentId(m_agent.agentId)
    , m_saves(std::make_shared<SaveQueue>())
{
    m_autoSave.setSingleShot(true);
    m_autoSave.setInterval(autoSaveDelay);
    connect(&m_autoSave, &QTimer::timeout, this, &AgentDetailViewModel::autoSave);
    connect(&store, &Store::agentStored, this, [this](const Kelvra::AgentDetail &stored) {
        if (stored.agentId == m_agentId && !(stored == m_agent))
            adopt(stored, m_agent);
    });
}

AgentDetailViewModel::~AgentDetailViewModel()
{
    // An edit made in the last half second before the pane closed would
    // otherwise be lost without a word; a changed name still waits for Save.
    const bool due = m_saves->again || (m_autoSave.isActive() && m_editableAgent.agentName == m_agent.agentName);
    if (!due || !hasChanges())
        return;
    if (m_saves->sending)
        m_saves->leftBehind = m_editableAgent; // sent once the running save ends
    else
        saveAfterClose(&m_store, m_editableAgent, m_agent);
}

void AgentDetailViewModel::setEditableAgent(Kelvra::AgentDetail agent)
{
    const bool llmChanged = agent.llmWebsocketUrl != m_editableAgent.llmWebsocketUrl;
    m_editableAgent = std::move(agent);
    Q_EMIT editableAgentChanged();
    if (llmChanged) {
        // The save covers everything edited so far, so the delayed one it
        // would repeat is dropped.
        m_autoSave.stop();
        if (hasChanges())
            saveInBackground(TextEditing::continues);
    } else {
        m_autoSave.start();
    }
}

void AgentDetailViewModel::setShowingAlert(bool showing)
{
    m_showingAlert = showing;
    Q_EMIT showingAlertChanged();
}

void AgentDetailViewModel::setUseCustomLlmWebsocketUrl(bool useCustom)
{
    m_useCustomLlmWebsocketUrl = useCustom;
    Q_EMIT useCustomLlmWebsocketUrlChanged();
}

void AgentDetailViewModel::autoSave()
{
    if (m_editableAgent.agentName == m_agent.agentName && hasChanges())
        saveInBackground(TextEditing::continues);
}

bool AgentDetailViewModel::hasUnsavedChanges() const
{
    if (!hasChanges())
        return false;
    // A changed name waits for Save; other edits are on their way when a
    // save or the delayed one is pending, which the closing pane still sends.
    const QString &nameOnItsWay = m_saves->sending ? m_saves->sending->agentName : m_agent.agentName;
    if (m_editableAgent.agentName != nameOnItsWay)
        return true;
    return !m_autoSave.isActive() && !m_saves->again && !m_saves->sending;
}

QString AgentDetailViewModel::recordTitle() const
{
    return m_agent.agentName.isEmpty() ? m_agentId : m_agent.agentName;
}

void AgentDetailViewModel::saveChanges(std::function<void()> saved)
{
    if (!hasChanges()) {
        if (saved)
            saved();
        return;
    }
    if (saved)
        m_saves->whenSaved.push_back(std::move(saved));
    saveInBackground(TextEditing::ends);
}

// One save at a time: saves sent side by side may reach the platform in
// any order, and an older copy arriving last would win (typing an address
// saves at every character). A save asked for meanwhile follows with the
// copy as it then stands.
QCoro::Task<void> AgentDetailViewModel::saveInBackground(TextEditing textEditing)
{
    const std::shared_ptr<SaveQueue> saves = m_saves;
    if (saves->sending) {
        if (!saves->again || textEditing == TextEditing::ends)
            saves->again = textEditing;
        co_return;
    }
    saves->sending = m_editableAgent;
    Q_EMIT savingChanged();
    QPointer<AgentDetailViewModel> self(this);
    QPointer<Store> store(&m_store);
    const Kelvra::AgentDetail edited = m_editableAgent;
    const Kelvra::AgentDetail saved = m_agent;
    auto submitting = submitAgentUpdate(edited);
    const bool ok = co_await std::move(submitting);
    if (self && textEditing == TextEditing::ends)
        Q_EMIT textEditingShouldEnd();
    if (self && ok) {
        auto refreshing = refreshAgent();
        co_await std::move(refreshing);
    }
    saves->sending.reset();
    if (self && saves->again) {
        const TextEditing next = *std::exchange(saves->again, std::nullopt);
        if (hasChanges())
            saveInBackground(next);
    } else if (!self && saves->leftBehind && store) {
        saveAfterClose(store, *saves->leftBehind, ok ? edited : saved);
    }
    if (self && !saves->sending)
        Q_EMIT savingChanged();
    // Waiting callers hear of the last save of a run; a failure, which the
    // alert reports, leaves them where they are.
    if (!saves->sending) {
        std::vector<std::function<void()>> waiting = std::exchange(saves->whenSaved, {});
        for (const std::function<void()> &done : waiting) {
            if (self && ok)
                done();
        }
    }
    // The list is read again even when the pane has closed meanwhile.
    if (ok && store) {
        auto fetching = store->fetchAgents();
        co_await std::move(fetching);
    }
}

void AgentDetailViewModel::discardChanges()
{
    QMetaObject::invokeMethod(
        this,
        [this] {
            discardUnsavedChanges();
            Q_EMIT textEditingShouldEnd();
        },
        Qt::QueuedConnection);
}

void AgentDetailViewModel::discardUnsavedChanges()
{
    m_autoSave.stop();
    m_editableAgent = m_saves->sending.value_or(m_agent);
    Q_EMIT editableAgentChanged();
}

QCoro::Task<bool> AgentDetailViewModel::submitAgentUpdate(Kelvra::AgentDetail edited)
{
    QPointer<AgentDetailViewModel> self(this);
    QPointer<Store> store(&m_store);
    auto sending = sendUpdate(store, edited.agentId, makeUpdateRequest(edited, m_agent));
    const std::optional<Kelvra::Result<Kelvra::AgentDetail>> updated = co_await std::move(sending);
    if (!updated)
        co_return false;
    if (!*updated) {
        if (self)
            reportUpdateFailure(updated->error());
        else
            printUpdateFailure(updated->error());
        co_return false;
    }
    if (self)
        adopt(**updated, edited);
    if (store)
        store->storeAgent(**updated);
    co_return true;
}

QCoro::Task<void> AgentDetailViewModel::refreshAgent()
{
    QPointer<AgentDetailViewModel> self(this);
    const QString agentId = m_agentId;
    // Edits not saved yet are the fields in which the copies differ.
    const Kelvra::AgentDetail basis = m_agent;
    auto making = m_store.freshClient();
    const std::optional<Kelvra::RESTClient> client = co_await std::move(making);
    if (!client || !self)
        co_return;
    auto reading = client->getAgent(agentId);
    const Kelvra::Result<Kelvra::AgentDetail> read = co_await std::move(reading);
    if (!read) {
        printLine(QStringLiteral("Failed to fetch agent: ") + read.error().description);
        co_return;
    }
    if (self) {
        adopt(*read, basis);
        m_store.storeAgent(*read);
    }
}

void AgentDetailViewModel::reportUpdateFailure(const Kelvra::Error &error)
{
    m_alertMessage = QStringLiteral("Failed to update agent: ") + errorSentence(error);
    m_alertDetails = errorDetails(error);
    Q_EMIT alertMessageChanged();
    setShowingAlert(true);
    printUpdateFailure(error);
}

void AgentDetailViewModel::detectCustomLlmWebsocketUrl(const QList<Kelvra::Llm> &llms)
{
    setUseCustomLlmWebsocketUrl(std::none_of(llms.cbegin(), llms.cend(), [this](const Kelvra::Llm &llm) {
        return llm.llmWebsocketUrl == m_editableAgent.llmWebsocketUrl;
    }));
}

void AgentDetailViewModel::adopt(const Kelvra::AgentDetail &record, const Kelvra::AgentDetail &basis)
{
    m_editableAgent = withAgentEditsSince(record, m_editableAgent, basis);
    Q_EMIT editableAgentChanged();
    m_agent = record;
    Q_EMIT agentChanged();
}

Kelvra::UpdateAgentRequest AgentDetailViewModel::makeUpdateRequest(const Kelvra::AgentDetail &edited,
                                                                   const Kelvra::AgentDetail &saved)
{
    Kelvra::UpdateAgentRequest request;
    takeIfChanged(request.agentName, edited.agentName, saved.agentName);
    takeIfChanged(request.voiceId, edited.voiceId, saved.voiceId);
    takeIfChanged(request.voiceTemperature, edited.voiceTemperature, saved.voiceTemperature);
    takeIfChanged(request.voiceSpeed, edited.voiceSpeed, saved.voiceSpeed);
    takeIfChanged(request.responsiveness, edited.responsiveness, saved.responsiveness);
    takeIfChanged(request.enableBackchannel, edited.enableBackchannel, saved.enableBackchannel);
    takeIfChanged(request.language, edited.language, saved.language);
    takeIfChanged(request.llmWebsocketUrl, edited.llmWebsocketUrl, saved.llmWebsocketUrl);
    takeIfChanged(request.optOutSensitiveDataStorage, edited.optOutSensitiveDataStorage,
                  saved.optOutSensitiveDataStorage);
    return request;
}

} // namespace Quillet
