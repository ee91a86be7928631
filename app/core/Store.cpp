/*
 * Holds the application's shared state: the record lists, the selections, the alert queue and the
 * reads and writes against the platform. A read gets the key from the keyring, makes a client,
 * awaits the list and hands it to a model, after which the selection follows its record. Agents
 * arrive as light rows first, and a few background readers then fetch their details from a queue.
 * Local saves are stamped with m_clock, so a list read begun earlier cannot bring back older
 * copies. The coroutines resume on a Store that may be gone, so they check a QPointer before
 * touching members.
 */
#include "Store.h"

#include "ErrorText.h"
#include "common/Logging.h"
#include "local/VersionHistory.h"

#include <QCoreApplication>
#include <QCoroFuture>
#include <QDateTime>
#include <QElapsedTimer>
#include <QPointer>
#include <QPromise>
#include <QTimer>
#include <QtConcurrentRun>

#include <algorithm>
#include <chrono>
#include <limits>

namespace Quillet {

using Kelvra::printLine;
using namespace std::chrono_literals;

namespace {

// How long after a create or delete the selection follows the list.
constexpr auto selectionFollowUp = 300ms;

// The QPointer becomes null by itself when the store is destroyed, so shared() then stops with its
// message instead of returning a dangling reference.
QPointer<Store> &sharedStore()
{
    static QPointer<Store> store;
    return store;
}

// "<name>: Time elapsed: <seconds> seconds", the seconds in the shortest
// decimal form that reads back as the same double.
void printElapsed(const QString &name, const QElapsedTimer &timer)
{
    const double seconds = double(timer.nsecsElapsed()) / 1e9;
    printLine(name + QStringLiteral(": Time elapsed: ") + QString::number(seconds, 'f', QLocale::FloatingPointShortest)
              + QStringLiteral(" seconds"));
}

template <typename Record>
void sortNewestFirst(QList<Record> &records)
{
    // Records are large and a list may hold 100,000: the order is found on
    // (timestamp, row) pairs, which keeps equal timestamps in their order,
    // and each record then moves once.
    std::vector<std::pair<qint64, qsizetype>> order;
    order.reserve(records.size());
    for (qsizetype row = 0; row < records.size(); ++row)
        order.emplace_back(records[row].lastModificationTimestamp, row);
    // The row breaks ties, which makes the order total and lets plain std::sort act as a stable
    // one. Timestamps 5, 9, 5 give the pairs (5,0), (9,1), (5,2) and come out as rows 1, 0, 2.
    const auto newerFirst = [](const std::pair<qint64, qsizetype> &a, const std::pair<qint64, qsizetype> &b) {
        return a.first != b.first ? a.first > b.first : a.second < b.second;
    };
    if (std::is_sorted(order.cbegin(), order.cend(), newerFirst))
        return;
    std::sort(order.begin(), order.end(), newerFirst);
    QList<Record> sorted;
    sorted.reserve(records.size());
    for (const auto &[timestamp, row] : order)
        sorted.append(std::move(records[row]));
    records = std::move(sorted);
}

// Agent detail reads in flight at once, in the background: the window does
// not wait for them, and a large account is read at a bounded rate instead
// of all at once.
constexpr int detailReadsInFlight = 2;

// An agent's row as the list gives it, until its detail is read: what a row
// shows (name, voice, modification time) and the settings the list has;
// the rest keep their defaults, which no editor shows (it waits for the
// detail).
Kelvra::AgentDetail listedAgent(const Kelvra::Agent &agent)
{
    Kelvra::AgentDetail row;
    row.agentId = agent.agentId;
    row.lastModificationTimestamp = agent.lastModificationTimestamp;
    row.voiceId = agent.voiceId;
    row.agentName = agent.agentName;
    row.llmWebsocketUrl = agent.llmWebsocketUrl;
    // Where the list leaves an optional setting out, value_or puts back the default the new row
    // already has.
    row.enableBackchannel = agent.enableBackchannel.value_or(row.enableBackchannel);
    row.language = agent.language.value_or(row.language);
    row.optOutSensitiveDataStorage = agent.optOutSensitiveDataStorage.value_or(row.optOutSensitiveDataStorage);
    return row;
}

// The rows a list read of agents makes: newest first, a row whose detail
// is known for the same modification keeping it (from `shownRows`), the
// others as the list gives them; `detailed` holds the kept ones' ids and
// modifications. Made on a worker thread: at 100,000 agents it takes a
// while.
struct AgentRows {
    QList<Kelvra::AgentDetail> rows;
    QHash<QString, qint64> detailed;
};

// A detail is kept only if its modification time equals the listed one and a shown row exists to
// copy it from. With a detail known for 100, an agent listed at 100 keeps its row; listed at 120
// it gets a light row and stays out of `detailed`, which later queues it for reading. The function
// touches no Store member, so it can run off the main thread.
AgentRows agentRows(const QList<Kelvra::Agent> &listed, const QList<Kelvra::AgentDetail> &shownRows,
                    const QHash<QString, qint64> &knownDetails)
{
    // Indexing the shown rows by id keeps the loop below linear; a search per listed agent would
    // be quadratic.
    QHash<QString, qsizetype> shown;
    shown.reserve(shownRows.size());
    for (qsizetype row = 0; row < shownRows.size(); ++row)
        shown.insert(shownRows.at(row).agentId, row);
    AgentRows made;
    made.rows.reserve(listed.size());
    for (const Kelvra::Agent &agent : listed) {
        const auto detailed = knownDetails.constFind(agent.agentId);
        const auto row = shown.constFind(agent.agentId);
        if (detailed != knownDetails.cend() && *detailed == agent.lastModificationTimestamp && row != shown.cend()) {
            made.rows.append(shownRows.at(*row));
            made.detailed.insert(agent.agentId, agent.lastModificationTimestamp);
        } else {
            made.rows.append(listedAgent(agent));
        }
    }
    sortNewestFirst(made.rows);
    return made;
}

} // namespace

// `now` is both the read's start time and its handle: the caller passes the same value to endRead.
// Until then it keeps records stored after it from being dropped.
template <typename Record>
quint64 Store::StoredRecords<Record>::beginRead(quint64 now)
{
    readsInFlight.append(now);
    return now;
}

// A second store of the same id replaces both the record and its stamp, so the latest save is the
// one laid over a running read.
template <typename Record>
void Store::StoredRecords<Record>::store(quint64 now, const Record &record)
{
    records.insert(record.id(), {now, record});
}

// Marking the id as created lets endRead add the record to a list that lacks it. For a record that
// was merely updated, absence from the list is taken as deletion.
template <typename Record>
void Store::StoredRecords<Record>::storeCreated(quint64 now, const Record &record)
{
    store(now, record);
    created.insert(record.id());
}

// Both entries must go when a record is deleted, otherwise a read still running could put a
// created one back into its list.
template <typename Record>
void Store::StoredRecords<Record>::forget(const QString &id)
{
    records.remove(id);
    created.remove(id);
}

// Lays over `read` what was stored after the read began, and returns the ids it put in. For a read
// begun at 5, a record stored at 7 replaces its row, or is prepended if it was created here and is
// absent; one stored at 3 is skipped, because the read is newer. Prepending ignores the sort
// order, so callers sort afterwards. An ended read with an empty list is how a failed read signs
// off.
template <typename Record>
QStringList Store::StoredRecords<Record>::endRead(quint64 began, QList<Record> &read)
{
    // The read leaves the list before the oldest start is sought, so it does not itself hold
    // records back. If another read begun at 6 still runs, entries stamped below 6 go; if none
    // runs, all go.
    readsInFlight.removeOne(began);
    QStringList replaced;
    for (auto [id, stored] : records.asKeyValueRange()) {
        if (stored.first <= began)
            continue;
        if (const int row = rowOfId(read, id); row >= 0) {
            read[row] = stored.second;
            replaced.append(id);
        } else if (created.contains(id)) {
            read.prepend(stored.second);
            replaced.append(id);
        }
    }
    // What no running read began before is safe from older copies.
    const quint64 oldestRead = readsInFlight.isEmpty()
        ? std::numeric_limits<quint64>::max()
        : *std::min_element(readsInFlight.cbegin(), readsInFlight.cend());
    records.removeIf([oldestRead](const auto &entry) { return entry.value().first < oldestRead; });
    // A created mark without its record would have nothing to insert, so the marks are cut down to
    // the ids still held.
    created.removeIf([this](const QString &id) { return !records.contains(id); });
    return replaced;
}

Store::Store(APIKeyManager &keys, Kelvra::ServiceEndpoints endpoints, QObject *parent)
    : QObject(parent)
    , m_keys(keys)
    , m_endpoints(std::move(endpoints))
{
    m_calls.nameAgentsFrom(&m_agents);
    connect(&ApiKeyNotifier::instance(), &ApiKeyNotifier::apiKeyUpdated, this, &Store::apiKeyDidUpdate);
    // The segment subscription: the current segment now, every assigned one later.
    connect(this, &Store::selectedIndexChanged, this, [this] { fetchSegment(m_selectedIndex); });
    // No signal has announced the initial segment, so its first read is started by hand. The
    // returned task is dropped here and in other places; a QCoro task starts at once and runs on
    // without its handle.
    fetchSegment(m_selectedIndex);
}

Store &Store::shared()
{
    if (!sharedStore())
        qFatal("Store::shared: the application entry has not made the store");
    return *sharedStore();
}

// The application object becomes the parent and so destroys the store; it must exist before this
// is called.
Store &Store::makeShared(APIKeyManager &keys, Kelvra::ServiceEndpoints endpoints)
{
    Q_ASSERT_X(!sharedStore(), "Store::makeShared", "made twice");
    sharedStore() = new Store(keys, std::move(endpoints), QCoreApplication::instance());
    return *sharedStore();
}

// Dismissing alert A while B waits emits showingAlertChanged with false, swaps in B's text, then
// emits it again with true. The step through false lets a listener close A before B opens.
// showAlertMessage passes true, which skips the queue.
void Store::setShowingAlert(bool showing)
{
    // An alert dismissed while others waited makes way for the next.
    if (!showing && !m_pendingAlerts.isEmpty()) {
        m_showingAlert = false;
        Q_EMIT showingAlertChanged();
        std::tie(m_alertMessage, m_alertDetails) = m_pendingAlerts.takeFirst();
        Q_EMIT alertMessageChanged();
        showing = true;
    }
    m_showingAlert = showing;
    Q_EMIT showingAlertChanged();
}

// There is no test for an equal value: assigning the current segment again still emits, and the
// constructor's connection then reads that list again.
void Store::setSelectedIndex(SegmentIndex index)
{
    m_selectedIndex = index;
    Q_EMIT selectedIndexChanged();
}

const std::optional<Panel> &Store::selection(SegmentIndex segment) const
{
    switch (segment) {
    case SegmentIndex::agent: return m_agentSelection;
    case SegmentIndex::llm: return m_llmSelection;
    case SegmentIndex::call: break;
    }
    // Serves the call case, which breaks out of the switch, and gives the function a return value
    // on every path.
    return m_callSelection;
}

void Store::setAgentSelection(std::optional<Panel> selection)
{
    m_agentSelection = std::move(selection);
    Q_EMIT agentSelectionChanged();
}

void Store::setLlmSelection(std::optional<Panel> selection)
{
    m_llmSelection = std::move(selection);
    Q_EMIT llmSelectionChanged();
}

void Store::setCallSelection(std::optional<Panel> selection)
{
    m_callSelection = std::move(selection);
    Q_EMIT callSelectionChanged();
}

// The Panel is built from the row the list holds now. An id that is not listed changes nothing and
// emits nothing, so a caller may try an id it is unsure of.
void Store::selectRecord(SegmentIndex segment, const QString &id)
{
    switch (segment) {
    case SegmentIndex::agent:
        if (const int row = agents()->rowOf(id); row >= 0)
            setAgentSelection(Panel::agent(agents()->items().at(row)));
        break;
    case SegmentIndex::llm:
        if (const int row = llms()->rowOf(id); row >= 0)
            setLlmSelection(Panel::llm(llms()->items().at(row)));
        break;
    case SegmentIndex::call:
        if (const int row = calls()->rowOf(id); row >= 0)
            setCallSelection(Panel::call(calls()->items().at(row)));
        break;
    }
}

// The list is read again only when the call is not in it. That read uses the current filter, so a
// call the filter excludes is still not found and the selection stays as it was. The call id is
// taken by value because the coroutine may outlive the caller's string.
QCoro::Task<void> Store::openCallRecord(QString callId)
{
    setSelectedIndex(SegmentIndex::call);
    if (calls()->rowOf(callId) < 0) {
        QPointer<Store> self(this);
        auto reading = refreshCalls();
        co_await std::move(reading);
        if (!self)
            co_return;
    }
    selectRecord(SegmentIndex::call, callId);
}

void Store::fetchSegment(SegmentIndex segment)
{
    switch (segment) {
    case SegmentIndex::agent: fetchAgents(); return;
    case SegmentIndex::llm: fetchLlms(); return;
    case SegmentIndex::call: fetchCalls(); return;
    }
}

// Each +1 needs its -1 once the read is over, or the segment would count as being read for good.
// The signal goes out only when the answer of isReading flips, not at each change of the count.
void Store::countRead(SegmentIndex segment, int change)
{
    const bool was = isReading(segment);
    m_readsInFlight[segment] += change;
    if (isReading(segment) != was)
        Q_EMIT readingChanged(segment);
}

void Store::showAlert(const QString &prefix, const Kelvra::Error &error)
{
    showAlertMessage(prefix + errorSentence(error), errorDetails(error));
}

void Store::showAlertMessage(const QString &message, const QString &details)
{
    // One alert at a time; a failure reported while one is shown waits its
    // turn instead of replacing it unseen.
    if (m_showingAlert) {
        m_pendingAlerts.append({message, details});
        return;
    }
    m_alertMessage = message;
    m_alertDetails = details;
    Q_EMIT alertMessageChanged();
    setShowingAlert(true);
}

// The two layers mean different things. An empty optional says the Store was destroyed during the
// wait, and the caller must return without touching a member; a Result holding an error says the
// keyring failed, and the Store is still there to report it.
QCoro::Task<std::optional<Kelvra::Result<QString, KeyringFailure>>> Store::currentKey()
{
    QPointer<Store> self(this);
    auto reading = m_keys.apiKey();
    Kelvra::Result<QString, KeyringFailure> key = co_await std::move(reading);
    if (!self)
        co_return std::nullopt;
    co_return std::optional(std::move(key));
}

// Clients whose base URL and key lead to the same path share one VersionHistory object, made on
// first use and kept in m_histories. The reference into the map is what lets the assignment below
// fill the entry.
Kelvra::RESTClient Store::clientFor(const QString &key)
{
    const QString path = Kelvra::VersionHistory::pathFor(m_endpoints.restBaseUrl, key);
    std::shared_ptr<Kelvra::VersionHistory> &history = m_histories[path];
    if (!history)
        history = std::make_shared<Kelvra::VersionHistory>(path);
    return Kelvra::RESTClient(key, m_endpoints.restBaseUrl).withHistory(history, Kelvra::VersionSource::Saved);
}

// An empty result means either that the Store is gone or that the key could not be read, in which
// case the alert has already been queued or shown. Callers therefore just return and add no
// message of their own.
QCoro::Task<std::optional<Kelvra::RESTClient>> Store::freshClient()
{
    auto reading = currentKey();
    const std::optional<Kelvra::Result<QString, KeyringFailure>> key = co_await std::move(reading);
    if (!key)
        co_return std::nullopt;
    if (!*key) {
        // Sent without it, the request would be refused as if the key were wrong.
        showAlertMessage(keyringAlertMessage(QStringLiteral("Failed to read the API key: ")),
                         keyringDetails(key->error()));
        co_return std::nullopt;
    }
    co_return clientFor(**key);
}

// An empty text clears the problem. A segment with no entry also reads as empty, so clearing one
// that never failed emits nothing.
void Store::setReadProblem(SegmentIndex segment, const QString &problem)
{
    if (m_readProblems.value(segment) == problem)
        return;
    m_readProblems.insert(segment, problem);
    Q_EMIT readProblemChanged(segment);
}

void Store::setVoicesReadProblem(const QString &problem)
{
    if (m_voicesReadProblem == problem)
        return;
    m_voicesReadProblem = problem;
    Q_EMIT voicesReadProblemChanged();
}

void Store::printKeyReadFailure(const QString &list, const KeyringFailure &failure)
{
    printLine(QStringLiteral("Failed to fetch %1: the keyring could not give the API key: %2")
                  .arg(list, failure.description));
}

// Agents are matched by websocket address, since the agent records compared here are tied to a
// configuration by that and not by its id. An empty result can also mean that the configuration is
// not in the list, so it does not prove that no agent uses it.
QList<Kelvra::AgentDetail> Store::agentsUsingLlm(const QString &llmId) const
{
    QList<Kelvra::AgentDetail> using_;
    const int row = m_llms.rowOf(llmId);
    if (row < 0)
        return using_;
    const QString &address = m_llms.items().at(row).llmWebsocketUrl;
    for (const Kelvra::AgentDetail &agent : m_agents.items()) {
        if (agent.llmWebsocketUrl == address)
            using_.append(agent);
    }
    return using_;
}

// Reads the agent list, or joins a read already running with the same key. A read under another
// key is not joined, because its answer may belong to a different account. The count taken at the
// start is given back on each path where the Store survives.
QCoro::Task<void> Store::fetchAgents()
{
    QPointer<Store> self(this);
    countRead(SegmentIndex::agent, 1);
    QElapsedTimer timer;
    timer.start();
    auto reading = m_keys.apiKey();
    const Kelvra::Result<QString, KeyringFailure> key = co_await std::move(reading);
    if (!self)
        co_return;
    if (!key) {
        printKeyReadFailure(QStringLiteral("agents"), key.error());
        setReadProblem(SegmentIndex::agent, keyringProblem());
    } else if (m_agentListRead && m_agentListRead->key == *key) {
        // The same read is on its way (start-up asks for the agents as the
        // segment shown and again for every list): its answer serves both,
        // so a list of 100,000 agents is not read twice at once.
        QFuture<void> ended = m_agentListRead->ended;
        // The future was copied to a local because m_agentListRead may be reset or replaced while
        // this waits.
        co_await ended;
    } else {
        QPromise<void> ending;
        ending.start();
        const quint64 read = ++m_clock;
        m_agentListRead = SharedRead{*key, read, ending.future()};
        auto fetching = fetchAgentsUntimed(clientFor(*key));
        co_await std::move(fetching);
        // A read with a different key may have replaced the shared entry meanwhile; comparing the
        // start stamp keeps this one from clearing the newer entry.
        if (self && m_agentListRead && m_agentListRead->began == read)
            m_agentListRead.reset();
        // Runs even if the Store is gone: the promise lives in the coroutine, and whoever waits on
        // the shared read must be resumed to find that out.
        ending.finish();
    }
    printElapsed(QStringLiteral("fetchAgents"), timer);
    if (self)
        countRead(SegmentIndex::agent, -1);
}

// Adds the timing and the busy count to refreshLlms. Code that calls refreshLlms directly reads
// the list without marking the segment as being read.
QCoro::Task<void> Store::fetchLlms()
{
    QPointer<Store> self(this);
    countRead(SegmentIndex::llm, 1);
    QElapsedTimer timer;
    timer.start();
    auto fetching = refreshLlms();
    co_await std::move(fetching);
    printElapsed(QStringLiteral("fetchLlms"), timer);
    if (self)
        countRead(SegmentIndex::llm, -1);
}

QCoro::Task<void> Store::fetchCalls()
{
    QPointer<Store> self(this);
    countRead(SegmentIndex::call, 1);
    QElapsedTimer timer;
    timer.start();
    auto fetching = refreshCalls();
    co_await std::move(fetching);
    printElapsed(QStringLiteral("fetchCalls"), timer);
    if (self)
        countRead(SegmentIndex::call, -1);
}

// Needs no QPointer, as no member is touched after the wait. Voices belong to no segment, so no
// busy count is kept for them.
QCoro::Task<void> Store::fetchVoices()
{
    QElapsedTimer timer;
    timer.start();
    auto fetching = fetchVoicesUntimed();
    co_await std::move(fetching);
    printElapsed(QStringLiteral("fetchVoices"), timer);
}

QCoro::Task<void> Store::fetchAll()
{
    // One full fetch at a time. Asked for while one runs, it runs once more
    // after that one, so what changed before the ask is read; every ask made
    // meanwhile shares that run. Start-up asks three times within moments
    // (the key notification, the application and the window becoming
    // active): overlapping runs would triple the load and let an older read
    // overwrite a newer one.
    if (m_fullFetchRunning) {
        m_fullFetchAgain = true;
        co_return;
    }
    QPointer<Store> self(this);
    m_fullFetchRunning = true;
    do {
        // Cleared before the reads start, so a request that arrives during any of them sets it
        // again and causes one more round.
        m_fullFetchAgain = false;
        auto agents = fetchAgents();
        co_await std::move(agents);
        if (!self)
            co_return;
        auto calls = fetchCalls();
        co_await std::move(calls);
        if (!self)
            co_return;
        auto llms = fetchLlms();
        co_await std::move(llms);
        if (!self)
            co_return;
        auto voices = fetchVoices();
        co_await std::move(voices);
        if (!self)
            co_return;
    } while (m_fullFetchAgain);
    // The early returns above skip this only when the Store, and the flag with it, no longer
    // exists.
    m_fullFetchRunning = false;
}

// While a full fetch runs this does nothing, unlike a direct call of fetchAll, which would ask for
// another round. Activating the window repeatedly thus never lengthens a running fetch.
void Store::refreshOnActivation()
{
    if (!m_fullFetchRunning)
        fetchAll();
}

void Store::apiKeyDidUpdate()
{
    fetchAll();
}

// The order here matters: list the agents, build rows on a worker, lay local saves over them,
// sort, show them, then queue the missing details. The client is taken by value so that it lives
// as long as the coroutine.
QCoro::Task<void> Store::fetchAgentsUntimed(Kelvra::RESTClient client)
{
    QPointer<Store> self(this);
    // Stamped before the request is sent, so a save made at any time during the read counts as
    // newer. While the Store lives, each way out must call endRead, or the stamp would keep stored
    // records from being released.
    const quint64 began = m_storedAgents.beginRead(++m_clock);
    QList<Kelvra::AgentDetail> agents;
    auto listing = client.listAgents();
    const Kelvra::Result<QList<Kelvra::Agent>> listed = co_await std::move(listing);
    if (!self)
        co_return;
    if (!listed) {
        (void)m_storedAgents.endRead(began, agents);
        printLine(QStringLiteral("Failed to fetch agents: ") + listed.error().description);
        setReadProblem(SegmentIndex::agent, listReadProblem(listed.error()));
        co_return;
    }
    setReadProblem(SegmentIndex::agent, {});
    // Rows come from the list: a row whose detail is known for the same
    // modification keeps it, the others are read in the background.
    QFuture<AgentRows> building = QtConcurrent::run(agentRows, *listed, m_agents.items(), m_agentDetails);
    AgentRows built = co_await std::move(building);
    if (!self)
        co_return;
    agents = std::move(built.rows);
    // endRead comes after the worker has finished, so a save made while the rows were being built
    // is also laid over them. The records it puts in are full details, hence their entry in
    // `detailed`; their ids are certain to be found in `agents`.
    for (const QString &agentId : m_storedAgents.endRead(began, agents))
        built.detailed.insert(agentId, agents.at(rowOfId(agents, agentId)).lastModificationTimestamp);
    m_agentDetails = std::move(built.detailed);
    // A record stored meanwhile may belong elsewhere.
    sortNewestFirst(agents);
    // The queue is rebuilt from the new list, in its newest-first order, which drops agents that
    // have gone. Clearing the noted problems gives each failed detail another try.
    m_detailQueue.clear();
    for (const Kelvra::AgentDetail &agent : std::as_const(agents)) {
        if (!m_agentDetails.contains(agent.agentId))
            m_detailQueue.append(agent.agentId);
    }
    m_agentDetailProblems.clear();
    // The model must hold the new rows before followAgentList compares the selection with them and
    // before requestAgentDetail looks up the agent's row.
    m_agents.setItems(std::move(agents));
    followAgentList();
    // The selected agent's editor waits for its detail: it goes first.
    if (const Kelvra::AgentDetail *selected = m_agentSelection ? m_agentSelection->agentDetail() : nullptr)
        requestAgentDetail(selected->agentId);
    readAgentDetails();
}

bool Store::hasAgentDetail(const QString &agentId) const
{
    return m_agentDetails.contains(agentId);
}

QString Store::agentDetailProblem(const QString &agentId) const
{
    return m_agentDetailProblems.value(agentId);
}

// Moves the agent to the head of the queue, removing an earlier entry first so that it is not
// queued twice. Forgetting the last problem makes this a retry after a failed read. An agent that
// is not listed is ignored, since there is no row to fill.
void Store::requestAgentDetail(const QString &agentId)
{
    if (hasAgentDetail(agentId) || m_agents.rowOf(agentId) < 0)
        return;
    m_agentDetailProblems.remove(agentId);
    m_detailQueue.removeOne(agentId);
    m_detailQueue.prepend(agentId);
    readAgentDetails();
}

// Starts readers up to the limit. The count rises before the call because the reader runs at once,
// up to its first wait, and lowers the count itself when it ends; calling this while enough
// readers run does nothing.
void Store::readAgentDetails()
{
    while (m_detailReadsRunning < detailReadsInFlight && !m_detailQueue.isEmpty()) {
        ++m_detailReadsRunning;
        readQueuedAgentDetails();
    }
}

// One background reader: it takes ids until the queue is empty, so a request put at the head is
// served as soon as a reader is free. The key is asked for again for each agent, so a changed key
// applies from the next one on.
QCoro::Task<void> Store::readQueuedAgentDetails()
{
    QPointer<Store> self(this);
    while (!m_detailQueue.isEmpty()) {
        const QString agentId = m_detailQueue.takeFirst();
        // The detail may have come in through a save or another reader after the id was queued.
        if (hasAgentDetail(agentId))
            continue;
        auto keying = currentKey();
        const std::optional<Kelvra::Result<QString, KeyringFailure>> key = co_await std::move(keying);
        if (!key)
            co_return;
        // The next list read, which asks the keyring again, says why.
        if (!*key)
            break;
        auto reading = clientFor(**key).getAgent(agentId);
        const Kelvra::Result<Kelvra::AgentDetail> read = co_await std::move(reading);
        if (!self)
            co_return;
        if (!read) {
            printLine(QStringLiteral("error = ") + read.error().description);
            // The failure is noted by agent and announced, and the reader goes on. The id is not
            // queued again here; requestAgentDetail or the next list read does that.
            m_agentDetailProblems.insert(agentId, read.error().description);
            Q_EMIT agentDetailRead(agentId);
            continue;
        }
        // A save of this application's may have brought a newer one meanwhile.
        if (hasAgentDetail(agentId) && read->lastModificationTimestamp < m_agentDetails.value(agentId))
            continue;
        // False when the agent left the list during the read; its detail is then dropped, so
        // m_agentDetails gains no entry without a row.
        if (m_agents.replaceItem(*read)) {
            m_agentDetails.insert(agentId, read->lastModificationTimestamp);
            followAgentList();
            Q_EMIT agentDetailRead(agentId);
        }
    }
    // Reached when the queue is drained or the key cannot be read. The returns inside the loop
    // skip it because the Store is gone by then.
    --m_detailReadsRunning;
}

// The read is stamped before the keyring is asked, so both failure paths below end it with an
// empty list. A failure leaves the shown list as it is and only records the problem.
QCoro::Task<void> Store::refreshLlms()
{
    QPointer<Store> self(this);
    const quint64 began = m_storedLlms.beginRead(++m_clock);
    QList<Kelvra::Llm> llms;
    auto keying = currentKey();
    const std::optional<Kelvra::Result<QString, KeyringFailure>> key = co_await std::move(keying);
    if (!key)
        co_return;
    if (!*key) {
        (void)m_storedLlms.endRead(began, llms);
        printKeyReadFailure(QStringLiteral("llms"), key->error());
        setReadProblem(SegmentIndex::llm, keyringProblem());
        co_return;
    }
    auto listing = clientFor(**key).listLlms();
    Kelvra::Result<QList<Kelvra::Llm>> listed = co_await std::move(listing);
    if (!self)
        co_return;
    if (!listed) {
        (void)m_storedLlms.endRead(began, llms);
        printLine(QStringLiteral("Failed to fetch llms: ") + listed.error().description);
        setReadProblem(SegmentIndex::llm, listReadProblem(listed.error()));
        co_return;
    }
    setReadProblem(SegmentIndex::llm, {});
    llms = std::move(listed).value();
    (void)m_storedLlms.endRead(began, llms);
    // Sorted after endRead, because a record saved during the read carries a newer timestamp than
    // the copy it replaced.
    sortNewestFirst(llms);
    m_llms.setItems(std::move(llms));
    followLlmList();
}

// Takes in a record that the platform has stored. The stamped copy guards against list reads
// already under way, while the row, the detail's modification time and the selection change at
// once. An agent that is not listed gets no row here, though agentStored is still emitted.
void Store::storeAgent(const Kelvra::AgentDetail &agent)
{
    m_storedAgents.store(++m_clock, agent);
    if (m_agents.replaceItem(agent))
        m_agentDetails.insert(agent.agentId, agent.lastModificationTimestamp);
    followAgentList();
    Q_EMIT agentStored(agent);
}

void Store::storeLlm(const Kelvra::Llm &llm)
{
    m_storedLlms.store(++m_clock, llm);
    m_llms.replaceItem(llm);
    followLlmList();
    Q_EMIT llmStored(llm);
}

// Replaces the selected copy with the list's row once the two differ. The comparison is needed
// because setAgentSelection always emits, and equal contents would otherwise look like a change. A
// record missing from the list leaves the selection alone.
void Store::followAgentList()
{
    const Kelvra::AgentDetail *selected = m_agentSelection ? m_agentSelection->agentDetail() : nullptr;
    if (!selected)
        return;
    const int row = m_agents.rowOf(selected->agentId);
    if (row >= 0 && !(m_agents.items().at(row) == *selected))
        setAgentSelection(Panel::agent(m_agents.items().at(row)));
}

void Store::followLlmList()
{
    const Kelvra::Llm *selected = m_llmSelection ? m_llmSelection->llmRecord() : nullptr;
    if (!selected)
        return;
    const int row = m_llms.rowOf(selected->llmId);
    if (row >= 0 && m_llms.items().at(row) != *selected)
        setLlmSelection(Panel::llm(m_llms.items().at(row)));
}

void Store::setCallFilter(CallFilter filter)
{
    if (filter == m_callFilter)
        return;
    m_callFilter = std::move(filter);
    // Raised before the new read starts, so that reads begun under the old filter can tell that
    // their answer is out of date.
    ++m_callFilterChanges;
    Q_EMIT callFilterChanged();
    fetchCalls();
}

// Notes the filter count at the start and compares it after each wait. If a read starts at count 3
// and the filter changes, the count is 4 when the answer comes, and that answer is dropped, errors
// included; the read started by setCallFilter fills the list. The criteria are fixed once, against
// the time at the start.
QCoro::Task<void> Store::refreshCalls()
{
    QPointer<Store> self(this);
    const quint64 filterChanges = m_callFilterChanges;
    const Kelvra::FilterCriteria criteria = m_callFilter.criteria(QDateTime::currentDateTime());
    auto keying = currentKey();
    const std::optional<Kelvra::Result<QString, KeyringFailure>> key = co_await std::move(keying);
    if (!key || filterChanges != m_callFilterChanges)
        co_return;
    if (!*key) {
        printKeyReadFailure(QStringLiteral("call details"), key->error());
        setReadProblem(SegmentIndex::call, keyringProblem());
        co_return;
    }
    auto listing = clientFor(**key).listCalls(criteria, Kelvra::SortOrder::descending, 100);
    Kelvra::Result<QList<Kelvra::CallDetails>> listed = co_await std::move(listing);
    if (!self || filterChanges != m_callFilterChanges)
        co_return;
    if (!listed) {
        printLine(QStringLiteral("Failed to fetch call details: ") + listed.error().description);
        setReadProblem(SegmentIndex::call, listReadProblem(listed.error()));
        co_return;
    }
    setReadProblem(SegmentIndex::call, {});
    m_calls.setItems(std::move(listed).value());
}

// Voices are not edited here, so there are no stored records to lay over the answer. A failure
// keeps the voices already listed.
QCoro::Task<void> Store::fetchVoicesUntimed()
{
    QPointer<Store> self(this);
    auto keying = currentKey();
    const std::optional<Kelvra::Result<QString, KeyringFailure>> key = co_await std::move(keying);
    if (!key)
        co_return;
    if (!*key) {
        printKeyReadFailure(QStringLiteral("voices"), key->error());
        setVoicesReadProblem(keyringProblem());
        co_return;
    }
    auto listing = clientFor(**key).getAllVoices();
    Kelvra::Result<QList<Kelvra::Voice>> listed = co_await std::move(listing);
    if (!self)
        co_return;
    if (!listed) {
        printLine(QStringLiteral("Failed to fetch voices: ") + listed.error().description);
        setVoicesReadProblem(listReadProblem(listed.error()));
        co_return;
    }
    setVoicesReadProblem({});
    m_voices.setItems(std::move(listed).value());
}

// A plain function for callers that do not wait; the coroutine runs on by itself and reports a
// failure through an alert.
void Store::createAgent()
{
    createAgentInBackground();
}

QCoro::Task<void> Store::createAgentInBackground()
{
    QPointer<Store> self(this);
    auto making = freshClient();
    const std::optional<Kelvra::RESTClient> client = co_await std::move(making);
    if (!client)
        co_return;
    Kelvra::CreateAgentRequest request;
    request.agentName = QStringLiteral("New Agent");
    request.voiceId = QStringLiteral("11labs-Ryan");
    auto creating = client->createAgent(request);
    Kelvra::Result<Kelvra::AgentDetail> created = co_await std::move(creating);
    if (!self)
        co_return;
    if (!created) {
        showAlert(QStringLiteral("Failed to create agent: "), created.error());
        co_return;
    }
    addCreatedAgent(*created);
}

// Shows the agent at the top at once, without reading the list again. The detail is recorded
// before setItems, so whoever reacts to the replaced list already finds the agent complete.
void Store::addCreatedAgent(const Kelvra::AgentDetail &agent)
{
    // A list read begun before the agent existed must not drop it.
    m_storedAgents.storeCreated(++m_clock, agent);
    m_agentDetails.insert(agent.agentId, agent.lastModificationTimestamp);
    QList<Kelvra::AgentDetail> agents = m_agents.items();
    agents.prepend(agent);
    m_agents.setItems(std::move(agents));
    // The timer holds its own copy of the agent and has the Store as context, so it does not fire
    // once the Store is destroyed.
    QTimer::singleShot(selectionFollowUp, this, [this, agent] { setAgentSelection(Panel::agent(agent)); });
}

QCoro::Task<void> Store::deleteAgent(QString agentId)
{
    QPointer<Store> self(this);
    auto making = freshClient();
    const std::optional<Kelvra::RESTClient> client = co_await std::move(making);
    if (!client)
        co_return;
    auto deleting = client->deleteAgent(agentId);
    const Kelvra::Result<void> deleted = co_await std::move(deleting);
    if (!self)
        co_return;
    // A "not found" answer counts as done: the code goes on to refresh the list and clear the
    // selection, as after a deletion of its own.
    if (!deleted && !isNotFound(deleted.error())) {
        showAlert(QStringLiteral("Failed to delete agent: "), deleted.error());
        co_return;
    }
    // Deleted elsewhere: what the user wanted has happened, and the list
    // still shows it.
    if (!deleted)
        showAlertMessage(deletedElsewhereMessage(QStringLiteral("agent")), errorDetails(deleted.error()));
    // Forgotten before the list is read; a recently created agent could otherwise be put back by
    // endRead.
    m_storedAgents.forget(agentId);
    // Calls the untimed read directly instead of fetchAgents, which might join a list read begun
    // before the deletion and so still holding the agent.
    auto fetching = fetchAgentsUntimed(*client);
    co_await std::move(fetching);
    if (self)
        QTimer::singleShot(selectionFollowUp, this, [this] { setAgentSelection(std::nullopt); });
}

QCoro::Task<void> Store::createLlm()
{
    QPointer<Store> self(this);
    auto making = freshClient();
    const std::optional<Kelvra::RESTClient> client = co_await std::move(making);
    if (!client)
        co_return;
    auto creating = client->createLlm(Kelvra::CreateLlmRequest{});
    const Kelvra::Result<Kelvra::CreateLlmResponse> created = co_await std::move(creating);
    if (!self)
        co_return;
    if (!created) {
        showAlert(QStringLiteral("Failed to create llm: "), created.error());
        co_return;
    }
    // Only the new id is used from the answer, so the list is read again to get the record that
    // will be selected.
    auto showing = showCreatedLlm(created->llmId);
    co_await std::move(showing);
}

QCoro::Task<void> Store::showCreatedLlm(QString llmId)
{
    QPointer<Store> self(this);
    auto fetching = refreshLlms();
    co_await std::move(fetching);
    // The record is looked up when the timer fires, not now. If the read failed or did not bring
    // the id, selectRecord leaves the selection unchanged.
    if (self)
        QTimer::singleShot(selectionFollowUp, this, [this, llmId] { selectRecord(SegmentIndex::llm, llmId); });
}

QCoro::Task<void> Store::deleteLlm(QString llmId)
{
    QPointer<Store> self(this);
    auto making = freshClient();
    const std::optional<Kelvra::RESTClient> client = co_await std::move(making);
    if (!client)
        co_return;
    auto deleting = client->deleteLlm(llmId);
    const Kelvra::Result<void> deleted = co_await std::move(deleting);
    if (!self)
        co_return;
    if (!deleted && !isNotFound(deleted.error())) {
        showAlert(QStringLiteral("Failed to delete llm: "), deleted.error());
        co_return;
    }
    if (!deleted)
        showAlertMessage(deletedElsewhereMessage(QStringLiteral("LLM configuration")), errorDetails(deleted.error()));
    auto fetching = refreshLlms();
    co_await std::move(fetching);
    if (self)
        QTimer::singleShot(selectionFollowUp, this, [this] { setLlmSelection(std::nullopt); });
}

// Sends the content, reads the configuration back and passes that copy to storeLlm, so the list
// and the caller get the platform's version and not the one sent. An empty result means that the
// Store is gone or that an alert has reported the failure.
QCoro::Task<std::optional<Kelvra::Llm>> Store::updateLlm(Kelvra::Llm llm)
{
    QPointer<Store> self(this);
    auto making = freshClient();
    const std::optional<Kelvra::RESTClient> client = co_await std::move(making);
    if (!client)
        co_return std::nullopt;
    Kelvra::UpdateLlmRequest request;
    // Copies just the LlmContent base part, so fields that belong to Llm itself, such as the id,
    // stay out of the request; the id is passed separately.
    static_cast<Kelvra::LlmContent &>(request) = llm;
    auto updating = client->updateLlm(llm.llmId, request);
    const Kelvra::Result<Kelvra::Llm> updated = co_await std::move(updating);
    if (!self)
        co_return std::nullopt;
    if (!updated) {
        showAlert(QStringLiteral("Failed to update LLM: "), updated.error());
        co_return std::nullopt;
    }
    auto reading = client->getLlm(llm.llmId);
    Kelvra::Result<Kelvra::Llm> stored = co_await std::move(reading);
    if (!self)
        co_return std::nullopt;
    if (!stored) {
        showAlert(QStringLiteral("Failed to update LLM: "), stored.error());
        co_return std::nullopt;
    }
    storeLlm(*stored);
    co_return std::move(stored).value();
}

} // namespace Quillet
