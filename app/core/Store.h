#pragma once

#include "APIKeyManager.h"
#include "CallFilter.h"
#include "Panel.h"
#include "RecordListModel.h"
#include "SegmentIndex.h"
#include "common/ServiceEndpoints.h"
#include "rest/RESTClient.h"

#include <QCoroTask>
#include <QFuture>
#include <QHash>
#include <QObject>
#include <QSet>

#include <memory>
#include <optional>

namespace Quillet {

// The application's central state: the four lists fetched from the platform,
// the sidebar's segment, the selection of each segment and the error alert.
// Every operation reads the current key and builds a fresh REST client for
// itself; no operation throws. Properties are assigned on the main thread
// and notify on every assignment.
class Store : public QObject {
    Q_OBJECT
    Q_PROPERTY(bool showingAlert READ showingAlert WRITE setShowingAlert NOTIFY showingAlertChanged)
    Q_PROPERTY(QString alertMessage READ alertMessage NOTIFY alertMessageChanged)
    // The technical side of the alert, for its "Details".
    Q_PROPERTY(QString alertDetails READ alertDetails NOTIFY alertMessageChanged)
    Q_PROPERTY(
        Quillet::SegmentIndex selectedIndex READ selectedIndex WRITE setSelectedIndex NOTIFY selectedIndexChanged)
    Q_PROPERTY(Quillet::AgentListModel *agents READ agents CONSTANT)
    Q_PROPERTY(Quillet::LlmListModel *llms READ llms CONSTANT)
    Q_PROPERTY(Quillet::CallListModel *calls READ calls CONSTANT)
    Q_PROPERTY(Quillet::VoiceListModel *voices READ voices CONSTANT)

public:
    // Subscribes to its own segment at once, so constructing it starts a
    // fetch of the LLM list; listens for apiKeyUpdatedNotification.
    Store(APIKeyManager &keys, Kelvra::ServiceEndpoints endpoints, QObject *parent = nullptr);

    // The process's one Store, made by the application entry with makeShared.
    static Store &shared();
    static Store &makeShared(APIKeyManager &keys, Kelvra::ServiceEndpoints endpoints);

    bool showingAlert() const { return m_showingAlert; }
    void setShowingAlert(bool showing);
    const QString &alertMessage() const { return m_alertMessage; }
    const QString &alertDetails() const { return m_alertDetails; }
    SegmentIndex selectedIndex() const { return m_selectedIndex; }
    void setSelectedIndex(SegmentIndex index);

    AgentListModel *agents() { return &m_agents; }
    LlmListModel *llms() { return &m_llms; }
    CallListModel *calls() { return &m_calls; }
    VoiceListModel *voices() { return &m_voices; }

    const std::optional<Panel> &agentSelection() const { return m_agentSelection; }
    const std::optional<Panel> &llmSelection() const { return m_llmSelection; }
    const std::optional<Panel> &callSelection() const { return m_callSelection; }
    // The selection of `segment`.
    const std::optional<Panel> &selection(SegmentIndex segment) const;
    // Whether a read of the segment's list (fetchAgents, fetchLlms,
    // fetchCalls) is on its way; readingChanged when that changes.
    bool isReading(SegmentIndex segment) const { return m_readsInFlight.value(segment) > 0; }
    // Why the segment's last list read failed, in words for the list
    // (listReadProblem, keyringProblem); empty once a read succeeds. A list
    // with rows and a problem shows rows from an earlier read.
    // readProblemChanged when it changes.
    QString readProblem(SegmentIndex segment) const { return m_readProblems.value(segment); }
    // The same of the voice list; voicesReadProblemChanged.
    const QString &voicesReadProblem() const { return m_voicesReadProblem; }
    void setAgentSelection(std::optional<Panel> selection);
    void setLlmSelection(std::optional<Panel> selection);
    void setCallSelection(std::optional<Panel> selection);
    // Selects the record with `id` in `segment`'s list as the list holds it
    // now; nothing when the list has no such record.
    void selectRecord(SegmentIndex segment, const QString &id);

    // The timed fetches: each writes "<name>: Time elapsed: <s> seconds".
    QCoro::Task<void> fetchAgents();
    QCoro::Task<void> fetchLlms();
    QCoro::Task<void> fetchCalls();
    QCoro::Task<void> fetchVoices();
    // Agents, calls, LLM configurations, voices, one after the other. Asked
    // for while one runs, it ends at once and the running one goes round
    // again (once for all such asks).
    QCoro::Task<void> fetchAll();
    // fetchAll for the window coming back to the front: a full fetch that is
    // running already brings the lists up to date, so it is not asked to go
    // round again (start-up activates the window while its first full fetch
    // reads a list that may hold 100,000 agents).
    void refreshOnActivation();
    // The call list's inner fetch, without the elapsed-time line (the call
    // buttons' follow-up). It asks the platform for the calls of the call
    // filter.
    QCoro::Task<void> refreshCalls();
    // Shows the record of the call `callId` in "Calls": at once when the
    // list holds it, else once the list read again does.
    QCoro::Task<void> openCallRecord(QString callId);

    const CallFilter &callFilter() const { return m_callFilter; }
    // Reads the call list again for `filter`; a read for an earlier filter
    // that ends later is dropped.
    void setCallFilter(CallFilter filter);
    // The LLM list's inner fetch, without the elapsed-time line (the LLM
    // editor's follow-up of a model change).
    QCoro::Task<void> refreshLlms();

    // Starts a background task; the new agent is listed first and selected
    // 300 ms later.
    void createAgent();
    // Lists an agent created on the platform first, as it was created, and
    // selects it 300 ms later; the list is not read again.
    void addCreatedAgent(const Kelvra::AgentDetail &agent);
    // Reads the LLM list again and selects the configuration with `llmId`
    // 300 ms later.
    QCoro::Task<void> showCreatedLlm(QString llmId);
    // Shows the "Error" alert: `prefix` ("Failed to create agent: ") and
    // what `error` means to the user.
    void showAlert(const QString &prefix, const Kelvra::Error &error);
    // The "Error" alert with this message and, behind "Show Details…",
    // these details.
    void showAlertMessage(const QString &message, const QString &details = {});
    QCoro::Task<void> deleteAgent(QString agentId);
    QCoro::Task<void> createLlm();
    QCoro::Task<void> deleteLlm(QString llmId);
    // The configuration as stored after the update; absent on failure (the
    // alert is shown).
    QCoro::Task<std::optional<Kelvra::Llm>> updateLlm(Kelvra::Llm llm);

    // Agents are listed first and their rows come from the list; each
    // agent's detail (every setting an editor shows) is read in the
    // background, a few at a time, the selected agent's first.
    // Whether the agent's row holds its detail (read, created or saved).
    bool hasAgentDetail(const QString &agentId) const;
    // Why the agent's detail could not be read; empty when it was not tried
    // or has not failed.
    QString agentDetailProblem(const QString &agentId) const;
    // Reads the agent's detail next, ahead of the background reads.
    void requestAgentDetail(const QString &agentId);

    // The platform's record of one agent or LLM configuration as an
    // operation of this application read it back after a save: its row and
    // a selection holding it take it at once, a list read already on its way
    // does not bring the older copy back, and open editors follow it
    // (agentStored, llmStored).
    void storeAgent(const Kelvra::AgentDetail &agent);
    void storeLlm(const Kelvra::Llm &llm);

    // The agents whose LLM address is the configuration's, as listed now.
    QList<Kelvra::AgentDetail> agentsUsingLlm(const QString &llmId) const;

    // A REST client with the key as stored now, for one operation; absent
    // when the Store went away meanwhile, or when the keyring could not give
    // the key, which the "Error" alert then says.
    QCoro::Task<std::optional<Kelvra::RESTClient>> freshClient();
    // A REST client with `key`, keeping what it reads and saves in the
    // workspace's versions.
    Kelvra::RESTClient clientFor(const QString &key);

public Q_SLOTS:
    // apiKeyUpdatedNotification: fetch everything with the new key.
    void apiKeyDidUpdate();

Q_SIGNALS:
    void readingChanged(Quillet::SegmentIndex segment);
    void readProblemChanged(Quillet::SegmentIndex segment);
    void voicesReadProblemChanged();
    void showingAlertChanged();
    void alertMessageChanged();
    void selectedIndexChanged();
    void agentSelectionChanged();
    void llmSelectionChanged();
    void callSelectionChanged();
    void agentStored(const Kelvra::AgentDetail &agent);
    // An agent's detail was read, or could not be (agentDetailProblem).
    void agentDetailRead(const QString &agentId);
    void llmStored(const Kelvra::Llm &llm);
    void callFilterChanged();

private:
    // Records stored by storeAgent and storeLlm while list reads that began
    // before them may still be on their way, and when those reads began.
    template <typename Record>
    struct StoredRecords {
        QHash<QString, std::pair<quint64, Record>> records; // by id: when stored, what
        QSet<QString> created; // stored records made here, which an older read does not list yet
        QList<quint64> readsInFlight; // when each running list read began
        quint64 beginRead(quint64 now);
        void store(quint64 now, const Record &record);
        void storeCreated(quint64 now, const Record &record);
        // A deleted record is not brought back by a read that began before.
        void forget(const QString &id);
        // The read that began at `began` has ended with `read`: records
        // stored since it began replace what it brought, and records created
        // since then come first when it lacks them. Answers their ids.
        QStringList endRead(quint64 began, QList<Record> &read);
    };

    // A timed read of the agent list on its way: with the same key, another
    // ask waits for its answer instead of reading again.
    struct SharedRead {
        QString key;
        quint64 began;
        QFuture<void> ended;
    };

    // The key as stored now; absent when the Store went away meanwhile.
    QCoro::Task<std::optional<Kelvra::Result<QString, KeyringFailure>>> currentKey();
    // The outcome of a list read: a failure's words, or empty on success.
    void setReadProblem(SegmentIndex segment, const QString &problem);
    void setVoicesReadProblem(const QString &problem);
    // Prints the failed fetch of `list` ("agents").
    static void printKeyReadFailure(const QString &list, const KeyringFailure &failure);
    // Reads the agent list with `client` (the caller has its key at hand).
    QCoro::Task<void> fetchAgentsUntimed(Kelvra::RESTClient client);
    // Starts background readers of queued agent details, up to the limit.
    void readAgentDetails();
    QCoro::Task<void> readQueuedAgentDetails();
    QCoro::Task<void> fetchVoicesUntimed();
    QCoro::Task<void> createAgentInBackground();
    // The one timed fetch a segment shows.
    void fetchSegment(SegmentIndex segment);
    void countRead(SegmentIndex segment, int change);
    // Selections take the newest copy of the record they hold.
    void followAgentList();
    void followLlmList();

    APIKeyManager &m_keys;
    Kelvra::ServiceEndpoints m_endpoints;
    // The versions of each workspace, by file, opened on first use.
    QHash<QString, std::shared_ptr<Kelvra::VersionHistory>> m_histories;
    bool m_showingAlert = false;
    bool m_fullFetchRunning = false;
    bool m_fullFetchAgain = false;
    QString m_alertMessage;
    QString m_alertDetails;
    QHash<SegmentIndex, int> m_readsInFlight;
    QHash<SegmentIndex, QString> m_readProblems;
    QString m_voicesReadProblem;
    AgentListModel m_agents;
    LlmListModel m_llms;
    CallListModel m_calls;
    VoiceListModel m_voices;
    SegmentIndex m_selectedIndex = SegmentIndex::llm;
    std::optional<Panel> m_agentSelection;
    std::optional<Panel> m_llmSelection;
    std::optional<Panel> m_callSelection;
    CallFilter m_callFilter;
    // Counts the call filter's changes, so a read knows its filter is gone.
    quint64 m_callFilterChanges = 0;
    // Message and details of the alerts waiting their turn.
    QList<std::pair<QString, QString>> m_pendingAlerts;
    quint64 m_clock = 0;
    std::optional<SharedRead> m_agentListRead;
    StoredRecords<Kelvra::AgentDetail> m_storedAgents;
    StoredRecords<Kelvra::Llm> m_storedLlms;
    QHash<QString, qint64> m_agentDetails; // agents whose row is their detail, and its modification time
    QHash<QString, QString> m_agentDetailProblems;
    QStringList m_detailQueue; // agents whose detail is to be read, in order
    int m_detailReadsRunning = 0;
};

} // namespace Quillet
