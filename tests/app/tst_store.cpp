// The Store against a loopback HTTP server: what each fetch requests and
// prints, sorting, the agents' detail fan-out, the segment subscription, the
// key notification, create and delete with their 300 ms selection
// follow-ups, and both kinds of error report.

#include "MemorySecretStore.h"
#include "OutputCapture.h"
#include "RecordJson.h"
#include "TestHttpServer.h"
#include "common/SyncWait.h"
#include "core/PerceivedText.h"
#include "core/SessionMemory.h"
#include "core/Store.h"

#include <QAbstractItemModelTester>
#include <QJsonDocument>
#include <QJsonObject>
#include <QRegularExpression>
#include <QSettings>
#include <QSignalSpy>
#include <QStandardPaths>
#include <QTest>
#include <QUrlQuery>

#include <functional>

using namespace Quillet;
using Kelvra::syncWait;
using Reply = TestHttpServer::Reply;

namespace {

Reply ok(const QByteArray &body)
{
    // Sets the body alone and leaves the other fields of `Reply` at their defaults, so a test that
    // needs another status or a slow answer changes or builds the reply itself.
    return Reply{.body = body};
}

Reply refused(const QByteArray &message = "Invalid API key")
{
    // The message is pasted into the JSON unescaped, so it must not contain quotes or backslashes.
    return Reply{.status = 401, .body = "{\"error_message\":\"" + message + "\"}"};
}

// Works for any record type with an `id()` and keeps the order of the list, so comparing its
// result checks the sorting as well as the contents.
template <typename Record>
QStringList ids(const QList<Record> &records)
{
    QStringList result;
    for (const Record &record : records)
        result.append(record.id());
    return result;
}

// The names of the fetches whose elapsed-time line was printed, in order;
// fails on a line of the wrong form.
QStringList timedFetches(OutputCapture &output)
{
    // Accepts "fetchLlms: Time elapsed: 0.42 seconds" and also whole seconds without a fraction;
    // the first capture is the name of the fetch.
    static const QRegularExpression form(QStringLiteral("^(\\w+): Time elapsed: (\\d+(\\.\\d+)?) seconds$"));
    QStringList names;
    const QStringList lines = output.lines();
    for (const QString &line : lines) {
        if (!line.contains(QLatin1String("Time elapsed")))
            continue;
        const QRegularExpressionMatch match = form.match(line);
        // Ends the whole run, because `QVERIFY` contains a plain `return` and cannot be used in a
        // function that returns a value.
        if (!match.hasMatch())
            qFatal("not an elapsed-time line: %s", qPrintable(line));
        names.append(match.captured(1));
    }
    return names;
}

QByteArrayList targets(const TestHttpServer &server)
{
    // Each entry is the method, a space and the target with its query, such as "GET
    // /v2/list-calls?sort_order=descending&limit=100", in the order the server logged them.
    QByteArrayList result;
    for (const TestHttpServer::Request &request : server.requests())
        result.append(request.method + ' ' + request.target);
    return result;
}

// The requests other than the agent details read in the background.
QByteArrayList listReads(const TestHttpServer &server)
{
    // Details are read alongside the lists, so their place among the requests is not fixed. Taking
    // them out leaves a sequence that can be compared exactly.
    QByteArrayList reads = targets(server);
    reads.removeIf([](const QByteArray &target) { return target.startsWith("GET /get-agent/"); });
    return reads;
}

// Waits until every agent row holds its detail.
bool detailsRead(Store &store)
{
    // Runs the event loop while it waits and returns false on a timeout, so callers wrap it in
    // `QVERIFY`. With no agents the condition holds at once, so the list has to be fetched before
    // this is called.
    return QTest::qWaitFor([&] {
        const QList<Kelvra::AgentDetail> &agents = store.agents()->items();
        return std::all_of(agents.cbegin(), agents.cend(),
                           [&](const Kelvra::AgentDetail &agent) { return store.hasAgentDetail(agent.agentId); });
    });
}

using Operation = std::function<void(Store &)>;

} // namespace

// Test table columns travel as `QVariant`, which needs these types declared. The macro specialises
// a Qt template and so has to stand outside the unnamed namespace.
Q_DECLARE_METATYPE(Operation)
Q_DECLARE_METATYPE(TestHttpServer::Reply)

class StoreTest : public QObject {
    Q_OBJECT

    TestHttpServer *m_server = nullptr;
    // Shared with the secret store inside `m_keys`, so a test can take the key away or make the
    // keyring unreadable while a Store is already running.
    std::shared_ptr<MemorySecretStore::Contents> m_secret;
    // The Store is built on this manager and picks up a key set through it later. Each test's
    // Store is a local, so it is gone before `cleanup` resets the manager.
    std::unique_ptr<APIKeyManager> m_keys;

    // A Store on the test server whose first LLM fetch has ended.
    std::unique_ptr<Store> makeStore(OutputCapture &output)
    {
        // Building a Store starts an LLM fetch by itself. It is waited for and its request cleared
        // from the server's log, so tests see only their own requests; its printed line stays,
        // which is why the expected fetch names below begin with an extra "fetchLlms".
        auto store =
            std::make_unique<Store>(*m_keys,
                                    Kelvra::ServiceEndpoints{m_server->baseUrl(), QStringLiteral("ws://127.0.0.1:9"),
                                                             QStringLiteral("kelvra_apikey@test")});
        // Every list is watched for inconsistent row signals throughout the test. The testers are
        // children of the Store and are deleted with it.
        for (auto *model : std::initializer_list<QAbstractItemModel *>{store->agents(), store->llms(), store->calls(),
                                                                       store->voices()})
            new QAbstractItemModelTester(model, QAbstractItemModelTester::FailureReportingMode::QtTest, store.get());
        // Waits for exactly one elapsed-time line, so each Store needs an `OutputCapture` that has
        // not recorded an earlier fetch.
        if (!QTest::qWaitFor([&] { return timedFetches(output).size() == 1; }, 10000))
            qFatal("the first LLM fetch did not end");
        m_server->clear();
        return store;
    }

    // One record per list, and for the agent a detail with the same number as its list entry, so
    // that a second read finds it unchanged. Tests replace single paths afterwards to make just
    // that request fail or answer differently.
    void serveLists()
    {
        m_server->setReplyFor("/list-agents", ok(jsonList({agentJson("a1", 5)})));
        m_server->setReplyFor("/get-agent/a1", ok(agentJson("a1", 5)));
        m_server->setReplyFor("/list-kelvra-llms", ok(jsonList({llmJson("l1", 3)})));
        m_server->setReplyFor("/v2/list-calls", ok(jsonList({callJson("c1")})));
        m_server->setReplyFor("/get-all-voices", ok(jsonList({voiceJson("v1")})));
    }

private Q_SLOTS:
    void initTestCase()
    {
        // The session is remembered in the tests' own settings.
        QStandardPaths::setTestModeEnabled(true);
    }

    void init()
    {
        m_server = new TestHttpServer(this);
        // Has to be in place before a test builds its Store, since the constructor already asks
        // for this list.
        m_server->setReplyFor("/list-kelvra-llms", ok("[]"));
        m_secret = std::make_shared<MemorySecretStore::Contents>();
        m_secret->text = QStringLiteral("sk-test");
        m_keys = std::make_unique<APIKeyManager>(std::make_unique<MemorySecretStore>(m_secret));
    }

    void cleanup()
    {
        m_keys.reset();
        // Deleted here although it has a parent; otherwise the servers of all tests would stay
        // alive until the test object itself is destroyed.
        delete m_server;
    }

    // The next start comes back to the segment and the records the user
    // left, once their lists arrive.
    void theSessionComesBackOnTheNextStart()
    {
        // A session left in the settings by an earlier run would be restored by the first
        // `SessionMemory`, and the check for the default LLM segment would fail.
        QSettings().clear();
        {
            OutputCapture output;
            auto store = makeStore(output);
            serveLists();
            // Declared after the Store, so it is destroyed before it. The enclosing block ends
            // memory, Store and capture together, which stands for quitting the program.
            SessionMemory memory(*store, Workspace(Kelvra::defaultRestBaseUrl()));
            QCOMPARE(store->selectedIndex(), SegmentIndex::llm);
            store->setSelectedIndex(SegmentIndex::agent);
            syncWait(store->fetchAgents());
            syncWait(store->fetchLlms());
            store->setAgentSelection(Panel::agent(store->agents()->items().first()));
            store->setLlmSelection(Panel::llm(store->llms()->items().first()));
        }
        OutputCapture output;
        auto store = makeStore(output);
        serveLists();
        // The segment is restored as soon as the memory is built, but a selection needs its
        // record. It stays empty until the list arrives and the remembered id can be looked up.
        SessionMemory memory(*store, Workspace(Kelvra::defaultRestBaseUrl()));
        QCOMPARE(store->selectedIndex(), SegmentIndex::agent);
        QVERIFY(!store->agentSelection());
        syncWait(store->fetchAgents());
        syncWait(store->fetchLlms());
        QVERIFY(store->agentSelection() && store->agentSelection()->agentDetail());
        QCOMPARE(store->agentSelection()->agentDetail()->agentId, QStringLiteral("a1"));
        QVERIFY(store->llmSelection() && store->llmSelection()->llmRecord());
        QCOMPARE(store->llmSelection()->llmRecord()->llmId, QStringLiteral("l1"));
        // Once back, the user's own choice is what is kept.
        store->setAgentSelection(std::nullopt);
        // An empty entry and a missing one both read as an empty string here, so either way of
        // forgetting the selection passes.
        QCOMPARE(QSettings().value("Session/selection0").toString(), QString());
    }

    void freshStoreWithoutKeyFetchesTheLlms()
    {
        // The keyring answers but holds no key. That differs from an unreadable keyring: the
        // request is still sent, with an empty bearer token, and it is the platform that refuses
        // it.
        m_secret->text.reset();
        m_server->setReplyFor("/list-kelvra-llms", refused());
        OutputCapture output;
        // Built directly and not by `makeStore`, which would clear the very request this test
        // examines.
        Store store(*m_keys, Kelvra::ServiceEndpoints{m_server->baseUrl(), QString(), QString()});
        QCOMPARE(store.selectedIndex(), SegmentIndex::llm);
        QTRY_COMPARE(timedFetches(output), QStringList{"fetchLlms"});
        // Keeps the lines that begin with "Failed" or "fetch" and drops other output. The reason
        // must be printed before the elapsed time, and nothing else may be.
        const QStringList lines = output.lines().filter(QRegularExpression(QStringLiteral("^(Failed|fetch)")));
        QCOMPARE(lines.size(), 2);
        QCOMPARE(lines.first(), QStringLiteral("Failed to fetch llms: Invalid API key"));
        QVERIFY(lines.last().startsWith(QStringLiteral("fetchLlms: Time elapsed: ")));
        QCOMPARE(targets(*m_server), QByteArrayList{"GET /list-kelvra-llms"});
        // Trimmed because the scheme may be followed by a space with nothing after it.
        QCOMPARE(m_server->lastRequest().header("authorization").trimmed(), QByteArray("Bearer"));
        QCOMPARE(store.llms()->rowCount(), 0);
        QCOMPARE(store.agents()->rowCount(), 0);
        QCOMPARE(store.calls()->rowCount(), 0);
        QCOMPARE(store.voices()->rowCount(), 0);
        QCOMPARE(store.agentSelection(), std::nullopt);
        QCOMPARE(store.llmSelection(), std::nullopt);
        QCOMPARE(store.callSelection(), std::nullopt);
        QVERIFY(!store.showingAlert());
    }

    // The rows come from the list at once; each agent's detail is read in
    // the background, and one that fails is printed and leaves its row as
    // listed, without a detail.
    void agentsAreListedAtOnceAndTheirDetailsReadAfter()
    {
        OutputCapture output;
        auto store = makeStore(output);
        // The numbers decide the order, highest first: a2 (9), a4 (8), a3 (7), a1 (5). The server
        // sends them unsorted, so the check on the ids fails if the Store does not sort.
        m_server->setReplyFor(
            "/list-agents",
            ok(jsonList({agentJson("a1", 5), agentJson("a2", 9), agentJson("a3", 7), agentJson("a4", 8)})));
        m_server->setReplyFor("/get-agent/a1", ok(agentJson("a1", 5)));
        m_server->setReplyFor("/get-agent/a2", ok(agentJson("a2", 9)));
        m_server->setReplyFor("/get-agent/a3", ok(agentJson("a3", 7)));
        m_server->setReplyFor("/get-agent/a4",
                              Reply{.status = 500, .body = R"({"error_message":"detail unavailable"})"});
        // Created before the fetch so that no early answer is missed. Four signals are expected
        // for three good details and one failure, so the signal says that a read has ended and not
        // that it succeeded.
        QSignalSpy reads(store.get(), &Store::agentDetailRead);
        syncWait(store->fetchAgents());

        QCOMPARE(ids(store->agents()->items()), (QStringList{"a2", "a4", "a3", "a1"}));
        QCOMPARE(store->agents()->items().at(1).agentName, QStringLiteral("Agent a4"));
        QCOMPARE(timedFetches(output), (QStringList{"fetchLlms", "fetchAgents"}));
        QTRY_COMPARE(reads.size(), 4);
        QTRY_VERIFY(store->hasAgentDetail("a1") && store->hasAgentDetail("a2") && store->hasAgentDetail("a3"));
        QVERIFY(!store->hasAgentDetail("a4"));
        QCOMPARE(store->agentDetailProblem("a4"), QStringLiteral("detail unavailable"));
        QCOMPARE(output.linesStartingWith(QStringLiteral("error = ")), QStringList{"error = detail unavailable"});
        const QByteArrayList requested = targets(*m_server);
        QCOMPARE(requested.first(), QByteArray("GET /list-agents"));
        // The details may be requested in any order, so everything after the list request is
        // compared as a set.
        QCOMPARE(
            QSet<QByteArray>(requested.begin() + 1, requested.end()),
            (QSet<QByteArray>{"GET /get-agent/a1", "GET /get-agent/a2", "GET /get-agent/a3", "GET /get-agent/a4"}));
        for (const TestHttpServer::Request &request : m_server->requests())
            QCOMPARE(request.header("authorization"), QByteArray("Bearer sk-test"));

        // Read again, the unchanged details are kept and the failed one is
        // tried again.
        m_server->clear();
        store->setAgentSelection(Panel::agent(store->agents()->items().at(1)));
        // The same ids and numbers as before, so a1 to a3 count as unchanged and only a4, which
        // has no detail yet, is asked for again. Its problem must disappear once that read
        // succeeds.
        m_server->setReplyFor(
            "/list-agents",
            ok(jsonList({agentJson("a1", 5), agentJson("a2", 9), agentJson("a3", 7), agentJson("a4", 8)})));
        m_server->setReplyFor("/get-agent/a4", ok(agentJson("a4", 8)));
        syncWait(store->fetchAgents());
        QTRY_VERIFY(store->hasAgentDetail("a4"));
        QCOMPARE(targets(*m_server), (QByteArrayList{"GET /list-agents", "GET /get-agent/a4"}));
        QVERIFY(store->agentDetailProblem("a4").isEmpty());
    }

    void llmsAreSortedNewestFirstAndCallsKeepTheirOrder()
    {
        OutputCapture output;
        auto store = makeStore(output);
        // The LLMs come back as l2 (9), l3 (7), l1 (5). The calls stay c2, c1, c3 as sent, since
        // the request already asks the platform for descending order.
        m_server->setReplyFor("/list-kelvra-llms",
                              ok(jsonList({llmJson("l1", 5), llmJson("l2", 9), llmJson("l3", 7)})));
        m_server->setReplyFor("/v2/list-calls", ok(jsonList({callJson("c2"), callJson("c1"), callJson("c3")})));
        syncWait(store->fetchLlms());
        syncWait(store->fetchCalls());
        QCOMPARE(ids(store->llms()->items()), (QStringList{"l2", "l3", "l1"}));
        QCOMPARE(store->calls()->rowOf(QStringLiteral("c2")), 0);
        QCOMPARE(store->calls()->rowOf(QStringLiteral("c3")), 2);
        QCOMPARE(m_server->lastRequest().target, QByteArray("/v2/list-calls?sort_order=descending&limit=100"));
    }

    // The call filter as the platform's list-calls filter: "today" from
    // local midnight, the other periods as many days back.
    void callFilterBecomesThePlatformsFilter_data()
    {
        QTest::addColumn<int>("period");
        QTest::addColumn<bool>("ofAgent");
        QTest::addColumn<qint64>("after"); // -1 when absent
        // A fixed local time, the same one the test passes to `criteria`, so the results do not
        // depend on the clock. "Today" becomes 10 March 00:00, seven days back 3 March 15:30 and
        // thirty days back 8 February 15:30.
        const QDateTime now(QDate(2026, 3, 10), QTime(15, 30));
        QTest::newRow("all") << int(CallPeriod::all) << false << qint64(-1);
        QTest::newRow("one agent") << int(CallPeriod::all) << true << qint64(-1);
        QTest::newRow("today") << int(CallPeriod::today) << false
                               << QDateTime(QDate(2026, 3, 10), QTime(0, 0)).toMSecsSinceEpoch();
        QTest::newRow("last 7 days of an agent")
            << int(CallPeriod::lastSevenDays) << true << now.addDays(-7).toMSecsSinceEpoch();
        QTest::newRow("last 30 days") << int(CallPeriod::lastThirtyDays) << false
                                      << now.addDays(-30).toMSecsSinceEpoch();
    }

    void callFilterBecomesThePlatformsFilter()
    {
        QFETCH(int, period);
        QFETCH(bool, ofAgent);
        QFETCH(qint64, after);
        CallFilter filter;
        filter.period = CallPeriod(period);
        if (ofAgent)
            filter.agentId = QStringLiteral("a1");
        // A filter counts as active when either the agent or the period narrows the calls; only
        // the row "all" has neither.
        QCOMPARE(filter.isActive(), ofAgent || filter.period != CallPeriod::all);
        const Kelvra::FilterCriteria criteria = filter.criteria(QDateTime(QDate(2026, 3, 10), QTime(15, 30)));
        QCOMPARE(criteria.agentId, ofAgent ? std::optional(QStringList{"a1"}) : std::nullopt);
        QCOMPARE(criteria.afterStartTimestamp, after < 0 ? std::nullopt : std::optional(after));
        // Every period is open towards the present, so an upper bound is not sent.
        QCOMPARE(criteria.beforeStartTimestamp, std::nullopt);
    }

    // The filter goes to the platform with the read; a read for a filter
    // that has changed since is dropped when it ends.
    void callFilterIsAskedOfThePlatform()
    {
        OutputCapture output;
        auto store = makeStore(output);
        QSignalSpy changed(store.get(), &Store::callFilterChanged);
        // The first read answers slowly, after the second.
        m_server->enqueue(
            Reply{.body = jsonList({callJson("c_old")}), .behaviour = Reply::Behaviour::Drip, .dripInterval = 5});
        m_server->enqueue(ok(jsonList({callJson("c_agent")})));
        // Both filters are set without returning to the event loop, so the second replaces the
        // first before any answer can arrive and two reads are under way together.
        store->setCallFilter(CallFilter{.agentId = QStringLiteral("a1"), .period = CallPeriod::all});
        store->setCallFilter(CallFilter{.agentId = QStringLiteral("a1"), .period = CallPeriod::lastSevenDays});
        QCOMPARE(changed.size(), 2);
        // Three lines: the first LLM fetch of `makeStore` and the two call reads. The superseded
        // read prints its time too, though its calls are dropped.
        QTRY_COMPARE(timedFetches(output).size(), 3);
        QCOMPARE(m_server->requests().size(), 2);
        // Replies go in the order the requests arrive, which two managers
        // may swap: the read of the current filter is the one with a period.
        QList<QUrlQuery> queries;
        for (const TestHttpServer::Request &request : m_server->requests())
            queries.append(QUrlQuery(QUrl(QString::fromLatin1(request.target)).query()));
        // The request with a start bound belongs to the seven-day filter. If it arrived first it
        // was given the first queued reply, so "c_old" is then the correct list; otherwise
        // "c_agent" is.
        const int current = queries[0].hasQueryItem(QStringLiteral("after_start_timestamp")) ? 0 : 1;
        QCOMPARE(ids(store->calls()->items()), QStringList{current == 0 ? "c_old" : "c_agent"});
        for (const QUrlQuery &query : std::as_const(queries)) {
            QCOMPARE(query.queryItemValue(QStringLiteral("agent_id"), QUrl::FullyDecoded), QStringLiteral("[\"a1\"]"));
            QCOMPARE(query.queryItemValue(QStringLiteral("sort_order")), QStringLiteral("descending"));
        }
        QVERIFY(!queries[1 - current].hasQueryItem(QStringLiteral("after_start_timestamp")));
        const qint64 after = queries[current].queryItemValue(QStringLiteral("after_start_timestamp")).toLongLong();
        const qint64 weekAgo = QDateTime::currentDateTime().addDays(-7).toMSecsSinceEpoch();
        // The Store took the current time itself a little earlier, so the bound is allowed to
        // differ by up to a minute.
        QVERIFY2(qAbs(after - weekAgo) < 60'000, qPrintable(QString::number(after - weekAgo)));

        // The same filter again reads nothing.
        store->setCallFilter(store->callFilter());
        QCOMPARE(changed.size(), 2);
    }

    void everySegmentAssignmentFetchesItsList()
    {
        OutputCapture output;
        auto store = makeStore(output);
        serveLists();
        // The call segment is assigned twice in a row, because setting the segment that is already
        // selected must read its list again.
        for (const SegmentIndex segment :
             {SegmentIndex::agent, SegmentIndex::llm, SegmentIndex::call, SegmentIndex::call}) {
            const qsizetype before = timedFetches(output).size();
            store->setSelectedIndex(segment);
            // Each fetch is waited for before the next assignment, which fixes the order of the
            // names compared below.
            QTRY_COMPARE(timedFetches(output).size(), before + 1);
        }
        QCOMPARE(timedFetches(output),
                 (QStringList{"fetchLlms", "fetchAgents", "fetchLlms", "fetchCalls", "fetchCalls"}));
        QCOMPARE(store->agents()->rowCount(), 1);
        QCOMPARE(store->calls()->rowCount(), 1);
        // Voices have no segment here, so no assignment reads them; they come with a full fetch.
        QCOMPARE(store->voices()->rowCount(), 0);
    }

    // A fetch whose Store is gone when its answer arrives ends without
    // touching it: no detail requests, no lines but the elapsed time.
    void fetchOutlivingTheStoreEndsQuietly()
    {
        OutputCapture output;
        auto store = makeStore(output);
        serveLists();
        store->setSelectedIndex(SegmentIndex::agent);
        // Destroyed before the event loop has run, so the answer cannot have arrived yet. It will
        // list "a1", for which a living Store would go on to request the detail; the request log
        // shows that this does not happen.
        store.reset();
        QTRY_COMPARE(timedFetches(output), (QStringList{"fetchLlms", "fetchAgents"}));
        QCOMPARE(targets(*m_server), QByteArrayList{"GET /list-agents"});
        QVERIFY(output.linesStartingWith(QStringLiteral("Failed")).isEmpty());
    }

    void keyNotificationFetchesEverythingWithTheNewKey()
    {
        OutputCapture output;
        auto store = makeStore(output);
        serveLists();
        // The key is stored first and the notification posted afterwards, because the fetches read
        // the key when they send and must all carry "sk-new".
        QVERIFY(syncWait(m_keys->setApiKey(QStringLiteral("sk-new"))));
        ApiKeyNotifier::instance().post();
        // The first name belongs to `makeStore`; the rest is the order of a full fetch: agents,
        // calls, LLMs, voices.
        QTRY_COMPARE(timedFetches(output),
                     (QStringList{"fetchLlms", "fetchAgents", "fetchCalls", "fetchLlms", "fetchVoices"}));
        QCOMPARE(listReads(*m_server),
                 (QByteArrayList{"GET /list-agents", "GET /v2/list-calls?sort_order=descending&limit=100",
                                 "GET /list-kelvra-llms", "GET /get-all-voices"}));
        QVERIFY(detailsRead(*store));
        QCOMPARE(targets(*m_server).count("GET /get-agent/a1"), 1);
        for (const TestHttpServer::Request &request : m_server->requests())
            QCOMPARE(request.header("authorization"), QByteArray("Bearer sk-new"));
        QCOMPARE(store->agents()->rowCount(), 1);
        QCOMPARE(store->calls()->rowCount(), 1);
        QCOMPARE(store->llms()->rowCount(), 1);
        QCOMPARE(store->voices()->rowCount(), 1);
        QVERIFY(!store->showingAlert());
    }

    void overlappingFullFetchesShareOneFollowUp()
    {
        OutputCapture output;
        auto store = makeStore(output);
        serveLists();
        // Three asks in one go, as at start-up: the first runs, the other two
        // share one more run that starts after it ends.
        auto first = store->fetchAll();
        // The returned tasks are dropped, yet the fetches they stand for still run. Only the first
        // task is kept to wait on.
        store->fetchAll();
        store->fetchAll();
        syncWait(std::move(first));
        const QByteArrayList oneRun{"GET /list-agents", "GET /v2/list-calls?sort_order=descending&limit=100",
                                    "GET /list-kelvra-llms", "GET /get-all-voices"};
        // Compared right after the first task ends, so that task must not end before the shared
        // second run has sent its requests as well.
        QCOMPARE(listReads(*m_server), oneRun + oneRun);
        QCOMPARE(timedFetches(output).count(QStringLiteral("fetchVoices")), 2);
        // The agent's detail is read once: the second run lists it unchanged.
        QVERIFY(detailsRead(*store));
        QCOMPARE(targets(*m_server).count("GET /get-agent/a1"), 1);

        // Once idle, an ask runs again at once.
        m_server->clear();
        serveLists();
        syncWait(store->fetchAll());
        // Compares all targets and not only the list reads, so it also shows that the known
        // agent's detail is not requested again.
        QCOMPARE(targets(*m_server), oneRun);
    }

    void startUpReadsTheAgentListOnce()
    {
        OutputCapture output;
        auto store = makeStore(output);
        serveLists();
        // Start-up on the agents segment: the segment's read, the full fetch
        // of the sidebar's key notification and the window's activation.
        store->setSelectedIndex(SegmentIndex::agent);
        auto full = store->fetchAll();
        store->refreshOnActivation();
        syncWait(std::move(full));
        // One "GET /list-agents" serves both the segment's read and the full fetch, while the
        // lines below show "fetchAgents" twice: callers that share a request still each print
        // their time. The activation adds neither a request nor a line.
        QCOMPARE(listReads(*m_server),
                 (QByteArrayList{"GET /list-agents", "GET /v2/list-calls?sort_order=descending&limit=100",
                                 "GET /list-kelvra-llms", "GET /get-all-voices"}));
        QCOMPARE(timedFetches(output),
                 (QStringList{"fetchLlms", "fetchAgents", "fetchAgents", "fetchCalls", "fetchLlms", "fetchVoices"}));
        QCOMPARE(ids(store->agents()->items()), QStringList{"a1"});

        // Another key does not share a read made with the old one.
        m_server->clear();
        serveLists();
        // Started but not waited for, so it is still held while the key changes. The next fetch
        // must send a request of its own, since an answer obtained with the old key may belong to
        // another account.
        auto withOldKey = store->fetchAgents();
        QVERIFY(syncWait(m_keys->setApiKey(QStringLiteral("sk-other"))));
        syncWait(store->fetchAgents());
        syncWait(std::move(withOldKey));
        QCOMPARE(listReads(*m_server), (QByteArrayList{"GET /list-agents", "GET /list-agents"}));
    }

    void failedFetchPrintsAndKeepsTheList_data()
    {
        // Each row makes one path fail and names the single line that failure prints. The calls
        // are called "call details" in theirs.
        QTest::addColumn<QByteArray>("path");
        QTest::addColumn<QString>("line");
        QTest::addColumn<QString>("fetch");
        QTest::newRow("agents") << QByteArray("/list-agents") << "Failed to fetch agents: Invalid API key"
                                << "fetchAgents";
        QTest::newRow("llms") << QByteArray("/list-kelvra-llms") << "Failed to fetch llms: Invalid API key"
                              << "fetchLlms";
        QTest::newRow("calls") << QByteArray("/v2/list-calls") << "Failed to fetch call details: Invalid API key"
                               << "fetchCalls";
        QTest::newRow("voices") << QByteArray("/get-all-voices") << "Failed to fetch voices: Invalid API key"
                                << "fetchVoices";
    }

    void failedFetchPrintsAndKeepsTheList()
    {
        QFETCH(QByteArray, path);
        QFETCH(QString, line);
        QFETCH(QString, fetch);
        OutputCapture output;
        auto store = makeStore(output);
        serveLists();
        syncWait(store->fetchAll());
        m_server->setReplyFor(path, refused());
        syncWait(store->fetchAll());
        // Exactly one failure line, so one refused list does not keep the other three from being
        // read.
        QCOMPARE(output.linesStartingWith(QStringLiteral("Failed")), QStringList{line});
        // Every list is fetched twice by this test; the LLMs have a third line from the fetch in
        // `makeStore`.
        QCOMPARE(timedFetches(output).count(fetch), fetch == QLatin1String("fetchLlms") ? 3 : 2);
        QCOMPARE(store->agents()->rowCount(), 1);
        QCOMPARE(store->calls()->rowCount(), 1);
        QCOMPARE(store->llms()->rowCount(), 1);
        QCOMPARE(store->voices()->rowCount(), 1);
        QVERIFY(!store->showingAlert());
    }

    // A list whose read failed says why (the key, the network, the
    // platform, the keyring), keeps its rows from before, and says nothing
    // once a read succeeds again; the printed lines stay.
    void aFailedListReadSaysWhy_data()
    {
        QTest::addColumn<Reply>("reply");
        QTest::addColumn<bool>("keyringFails");
        QTest::addColumn<QString>("problem");
        QTest::addColumn<QString>("line");
        // 401 and 403 lead to the same advice about the key, while the printed line keeps the
        // platform's own words. An empty `line` in the other rows means the printed wording is not
        // compared.
        QTest::newRow("refused key") << refused() << false << "Your API key was refused — check it in Settings"
                                     << "Failed to fetch agents: Invalid API key";
        QTest::newRow("forbidden key") << Reply{.status = 403, .body = R"({"error_message":"Forbidden"})"} << false
                                       << "Your API key was refused — check it in Settings"
                                       << "Failed to fetch agents: Forbidden";
        QTest::newRow("platform unreachable")
            << Reply{.behaviour = Reply::Behaviour::Close} << false << "The platform could not be reached" << "";
        QTest::newRow("server error") << Reply{.status = 500, .body = "{}"} << false
                                      << "The platform answered with an error — try again later" << "";
        // The reply is unused here, since the key cannot be read and the server's answers are left
        // as they were.
        QTest::newRow("keyring") << Reply{} << true
                                 << "The keyring did not answer — check that it is running and unlocked"
                                 << "Failed to fetch agents: the keyring could not give the API key: "
                                    "The keyring is locked";
    }

    void aFailedListReadSaysWhy()
    {
        QFETCH(Reply, reply);
        QFETCH(bool, keyringFails);
        QFETCH(QString, problem);
        QFETCH(QString, line);
        OutputCapture output;
        auto store = makeStore(output);
        serveLists();
        syncWait(store->fetchAll());
        // Covers the segments only. The voices are a fourth list without a segment and report
        // through `voicesReadProblem`, so they are checked separately.
        const QList<SegmentIndex> segments = allSegmentIndexes();
        for (const SegmentIndex segment : segments)
            QCOMPARE(store->readProblem(segment), QString());
        QSignalSpy problems(store.get(), &Store::readProblemChanged);

        if (keyringFails) {
            m_secret->unreadable = true;
        } else {
            for (const QByteArray path : {"/list-agents", "/list-kelvra-llms", "/v2/list-calls", "/get-all-voices"})
                m_server->setReplyFor(path, reply);
        }
        syncWait(store->fetchAll());
        for (const SegmentIndex segment : segments)
            QCOMPARE(store->readProblem(segment), problem);
        QCOMPARE(store->voicesReadProblem(), problem);
        // Four lists failed but three signals are expected: one for each of the agents, LLMs and
        // calls, with none counted for the voices.
        QCOMPARE(problems.size(), 3);
        // Every list keeps what it showed.
        QCOMPARE(store->agents()->rowCount(), 1);
        QCOMPARE(store->calls()->rowCount(), 1);
        QCOMPARE(store->llms()->rowCount(), 1);
        QCOMPARE(store->voices()->rowCount(), 1);
        const QStringList failed = output.linesStartingWith(QStringLiteral("Failed to fetch "));
        QCOMPARE(failed.size(), 4);
        // The agents are read first in a full fetch, so the first failure line is theirs, which is
        // why the `line` column speaks of agents.
        if (!line.isEmpty())
            QCOMPARE(failed.first(), line);
        QVERIFY(!store->showingAlert());

        m_secret->unreadable = false;
        serveLists();
        syncWait(store->fetchAll());
        for (const SegmentIndex segment : segments)
            QCOMPARE(store->readProblem(segment), QString());
        QCOMPARE(store->voicesReadProblem(), QString());
    }

    void createdAgentGoesFirstAndIsSelectedLater()
    {
        OutputCapture output;
        auto store = makeStore(output);
        serveLists();
        syncWait(store->fetchAgents());
        QVERIFY(detailsRead(*store));
        m_server->clear();
        m_server->setReplyFor("/create-agent", ok(agentJson("new", 1)));
        QSignalSpy selections(store.get(), &Store::agentSelectionChanged);
        // Starts at -1 so that a row that was never inserted cannot pass for one inserted before
        // the selection. The lambda notes how many selection changes had happened when the row
        // appeared, and 0 proves the row came first.
        qsizetype selectionsWhenListed = -1;
        connect(store->agents(), &QAbstractItemModel::rowsInserted, this,
                [&] { selectionsWhenListed = selections.size(); });
        store->createAgent();
        // The two seconds leave ample room for the 300 ms follow-up.
        QVERIFY(selections.wait(2000));
        QCOMPARE(selectionsWhenListed, 0);
        // The new agent has the number 1 and would sort below a1 with its 5. It is on top because
        // it is put there directly, without a list read.
        QCOMPARE(ids(store->agents()->items()), (QStringList{"new", "a1"}));
        QCOMPARE(store->agentSelection()->agentDetail()->agentId, QStringLiteral("new"));
        QCOMPARE(targets(*m_server), QByteArrayList{"POST /create-agent"});
        // Compared as JSON objects, so the order of the fields in the body does not matter.
        QCOMPARE(
            QJsonDocument::fromJson(m_server->lastRequest().body).object(),
            QJsonDocument::fromJson(R"({"agent_name":"New Agent","llm_websocket_url":"","voice_id":"11labs-Ryan"})")
                .object());
    }

    // A list read answered after a create, but begun before it, lacks the
    // new agent: the row stays. A later delete is not undone by an older
    // read either.
    void aCreatedAgentOutlivesAnOlderRead()
    {
        OutputCapture output;
        auto store = makeStore(output);
        serveLists();
        syncWait(store->fetchAgents());
        QVERIFY(detailsRead(*store));
        // Dripping stretches the answer over time, so the read is still unfinished when the create
        // is answered. Its body lists a1 alone, as the platform stood before the create.
        Reply slowList = ok(jsonList({agentJson("a1", 5)}));
        slowList.behaviour = Reply::Behaviour::Drip;
        slowList.dripInterval = 5;
        m_server->setReplyFor("/list-agents", slowList);
        m_server->setReplyFor("/create-agent", ok(agentJson("new", 9)));
        QCoro::Task<void> reading = store->fetchAgents();
        // Creating only after the server has seen the list request makes certain that the read is
        // the older of the two.
        QTRY_VERIFY(targets(*m_server).contains("GET /list-agents"));
        store->createAgent();
        QTRY_COMPARE(ids(store->agents()->items()), (QStringList{"new", "a1"}));
        syncWait(std::move(reading));
        QCOMPARE(ids(store->agents()->items()), (QStringList{"new", "a1"}));

        m_server->setReplyFor("/delete-agent/new", Reply{.status = 204});
        // The opposite case: this slow answer still lists "new", which is deleted before the
        // answer is complete. If the Store took it over, the deleted agent would come back.
        slowList.body = jsonList({agentJson("new", 9), agentJson("a1", 5)});
        m_server->setReplyFor("/list-agents", slowList);
        reading = store->fetchAgents();
        // The count of two shows that the slow reply has been taken by the read under way. Only
        // then is the path switched to the quick one, which the re-read after the delete receives.
        QTRY_VERIFY(targets(*m_server).count("GET /list-agents") == 2);
        m_server->setReplyFor("/list-agents", ok(jsonList({agentJson("a1", 5)})));
        syncWait(store->deleteAgent(QStringLiteral("new")));
        QCOMPARE(ids(store->agents()->items()), QStringList{"a1"});
        syncWait(std::move(reading));
        QCOMPARE(ids(store->agents()->items()), QStringList{"a1"});
    }

    void deletedAgentIsRereadAndTheSelectionClearedLater()
    {
        OutputCapture output;
        auto store = makeStore(output);
        m_server->setReplyFor("/list-agents", ok(jsonList({agentJson("a1", 5), agentJson("a2", 6)})));
        m_server->setReplyFor("/get-agent/a1", ok(agentJson("a1", 5)));
        m_server->setReplyFor("/get-agent/a2", ok(agentJson("a2", 6)));
        syncWait(store->fetchAgents());
        QVERIFY(detailsRead(*store));
        // Sorted by number, a2 (6) comes before a1 (5), so the selected agent is a2 while a1 is
        // the one deleted below. The selection is cleared all the same.
        store->setAgentSelection(Panel::agent(store->agents()->items().first()));
        m_server->clear();
        m_server->setReplyFor("/delete-agent/a1", Reply{.status = 204});
        m_server->setReplyFor("/list-agents", ok(jsonList({agentJson("a2", 6)})));
        QSignalSpy selections(store.get(), &Store::agentSelectionChanged);
        syncWait(store->deleteAgent(QStringLiteral("a1")));
        QCOMPARE(ids(store->agents()->items()), QStringList{"a2"});
        // The remaining agent's detail is kept: listed unchanged, not read again.
        QCOMPARE(targets(*m_server), (QByteArrayList{"DELETE /delete-agent/a1", "GET /list-agents"}));
        // Still selected when the delete and its re-read have ended; the clearing is a delayed
        // step of its own, which the next line waits for.
        QVERIFY(store->agentSelection().has_value());
        QVERIFY(selections.wait(2000));
        QCOMPARE(store->agentSelection(), std::nullopt);
        // The re-read after a delete writes no elapsed-time line.
        QCOMPARE(timedFetches(output), (QStringList{"fetchLlms", "fetchAgents"}));
    }

    // Deleting what was deleted elsewhere says so, reads the list again and
    // lets go of the selection, as a delete does.
    void deletingWhatIsAlreadyGone_data()
    {
        QTest::addColumn<bool>("agent");
        QTest::addColumn<QString>("message");
        QTest::newRow("agent")
            << true
            << "The agent no longer exists — it was deleted elsewhere. The list now shows what the platform has.";
        QTest::newRow("LLM configuration") << false
                                           << "The LLM configuration no longer exists — it was deleted elsewhere. "
                                              "The list now shows what the platform has.";
    }

    void deletingWhatIsAlreadyGone()
    {
        QFETCH(bool, agent);
        OutputCapture output;
        auto store = makeStore(output);
        serveLists();
        syncWait(store->fetchAgents());
        syncWait(store->fetchLlms());
        QVERIFY(detailsRead(*store));
        store->setAgentSelection(Panel::agent(store->agents()->items().first()));
        store->setLlmSelection(Panel::llm(store->llms()->items().first()));
        m_server->clear();
        // Status 404 is taken to mean that the record is gone already. The delete then proceeds as
        // if it had succeeded, but with an alert.
        m_server->setReplyFor(agent ? "/delete-agent/a1" : "/delete-kelvra-llm/l1",
                              Reply{.status = 404, .body = R"({"error_message":"not found"})"});
        m_server->setReplyFor(agent ? "/list-agents" : "/list-kelvra-llms", ok("[]"));
        QSignalSpy selections(store.get(), agent ? &Store::agentSelectionChanged : &Store::llmSelectionChanged);
        syncWait(agent ? store->deleteAgent(QStringLiteral("a1")) : store->deleteLlm(QStringLiteral("l1")));
        QVERIFY(store->showingAlert());
        QTEST(store->alertMessage(), "message");
        // The details name the status only; the body's "not found" is not passed on.
        QCOMPARE(
            store->alertDetails(),
            "Response: "
                + isolatedText(QStringLiteral("The server answered with an unexpected response (HTTP status 404)")));
        QCOMPARE(listReads(*m_server).last(),
                 agent ? QByteArray("GET /list-agents") : QByteArray("GET /list-kelvra-llms"));
        QCOMPARE(agent ? store->agents()->rowCount() : store->llms()->rowCount(), 0);
        QVERIFY(selections.wait(2000));
        QCOMPARE(store->selection(agent ? SegmentIndex::agent : SegmentIndex::llm), std::nullopt);
    }

    // An operation whose key the keyring cannot give sends nothing (without
    // a key the platform would refuse it as a wrong one) and says why.
    void anOperationWithoutTheKeySaysTheKeyringDidNotAnswer()
    {
        OutputCapture output;
        auto store = makeStore(output);
        // Set after `makeStore`, whose own fetch still needs a readable key.
        m_secret->unreadable = true;
        store->createAgent();
        QTRY_VERIFY(store->showingAlert());
        QCOMPARE(store->alertMessage(),
                 QStringLiteral("Failed to read the API key: The keyring did not answer — "
                                "check that it is running and unlocked."));
        QCOMPARE(store->alertDetails(), QStringLiteral("Keyring: The keyring is locked"));
        // The operation stops before sending. That differs from a keyring that answers without a
        // key, where the request does go out.
        QVERIFY(m_server->requests().isEmpty());
    }

    void createdLlmIsSelectedAfterTheReread()
    {
        OutputCapture output;
        auto store = makeStore(output);
        m_server->setReplyFor("/create-kelvra-llm", ok(llmJson("l9", 9)));
        // Unlike a new agent, a new LLM is not put into the list directly: the list is read again
        // and sorted, so l9 (9) comes before l1 (3).
        m_server->setReplyFor("/list-kelvra-llms", ok(jsonList({llmJson("l1", 3), llmJson("l9", 9)})));
        QSignalSpy selections(store.get(), &Store::llmSelectionChanged);
        syncWait(store->createLlm());
        QCOMPARE(ids(store->llms()->items()), (QStringList{"l9", "l1"}));
        // The task ends with the re-read and the selection follows later, so at this point it must
        // not have changed yet.
        QCOMPARE(selections.size(), 0);
        QVERIFY(selections.wait(2000));
        QCOMPARE(store->llmSelection()->llmRecord()->llmId, QStringLiteral("l9"));
        QCOMPARE(targets(*m_server), (QByteArrayList{"POST /create-kelvra-llm", "GET /list-kelvra-llms"}));
        QCOMPARE(m_server->requests().first().body, QByteArray(R"({"model":"gpt-3.5-turbo"})"));
        // The re-read after a create prints no elapsed time, so the only line is that of the first
        // fetch.
        QCOMPARE(timedFetches(output), QStringList{"fetchLlms"});
    }

    void deletedLlmIsRereadAndTheSelectionClearedLater()
    {
        OutputCapture output;
        auto store = makeStore(output);
        m_server->setReplyFor("/list-kelvra-llms", ok(jsonList({llmJson("l1", 3), llmJson("l2", 4)})));
        syncWait(store->fetchLlms());
        // The first row is l2, with 4 against 3 for l1, so here the selected record is the one
        // deleted.
        store->setLlmSelection(Panel::llm(store->llms()->items().first()));
        m_server->setReplyFor("/delete-kelvra-llm/l2", Reply{.status = 204});
        m_server->setReplyFor("/list-kelvra-llms", ok(jsonList({llmJson("l1", 3)})));
        QSignalSpy selections(store.get(), &Store::llmSelectionChanged);
        syncWait(store->deleteLlm(QStringLiteral("l2")));
        QCOMPARE(ids(store->llms()->items()), QStringList{"l1"});
        QCOMPARE(selections.size(), 0);
        QVERIFY(selections.wait(2000));
        QCOMPARE(store->llmSelection(), std::nullopt);
    }

    void updatedLlmIsReadBack()
    {
        OutputCapture output;
        auto store = makeStore(output);
        Kelvra::Llm edited;
        edited.llmId = QStringLiteral("l1");
        edited.generalPrompt = QStringLiteral("Be brief.");
        edited.model = QStringLiteral("gpt-4o");
        m_server->setReplyFor("/update-kelvra-llm/l1", ok(llmJson("l1", 4)));
        // The update answers with 4 and the read-back with 5, so the 5 checked below proves that
        // the returned record comes from the second request.
        m_server->setReplyFor("/get-kelvra-llm/l1", ok(llmJson("l1", 5)));
        const std::optional<Kelvra::Llm> stored = syncWait(store->updateLlm(edited));
        QVERIFY(stored);
        QCOMPARE(stored->lastModificationTimestamp, 5);
        QCOMPARE(targets(*m_server), (QByteArrayList{"PATCH /update-kelvra-llm/l1", "GET /get-kelvra-llm/l1"}));
        // Fields that are not set go out as explicit nulls instead of being left out, and the id
        // appears only in the path.
        QCOMPARE(
            QJsonDocument::fromJson(m_server->requests().first().body).object(),
            QJsonDocument::fromJson(
                R"({"general_prompt":"Be brief.","general_tools":null,"states":null,"starting_state":null,"begin_message":null,"model":"gpt-4o"})")
                .object());
        QVERIFY(!store->showingAlert());
    }

    // What a save learned is the Store's copy: its row and the selection
    // take it at once, and a list read that began before it does not bring
    // the older copy back (a rebuilt editor would show it and the next save
    // would send it).
    void aStoredRecordOutlivesAnOlderRead()
    {
        OutputCapture output;
        auto store = makeStore(output);
        serveLists();
        syncWait(store->fetchLlms());
        store->setLlmSelection(Panel::llm(store->llms()->items().first()));
        QSignalSpy stores(store.get(), &Store::llmStored);

        // The read is on its way (it returns the old copy) when the save's
        // record arrives.
        QCoro::Task<void> reading = store->refreshLlms();
        Kelvra::Llm saved = store->llms()->items().first();
        saved.generalPrompt = QStringLiteral("Saved meanwhile.");
        saved.lastModificationTimestamp = 8;
        // Row, selection and the `llmStored` signal are all updated within the call, so they are
        // checked without waiting.
        store->storeLlm(saved);
        QCOMPARE(store->llms()->items().first(), saved);
        QCOMPARE(store->llmSelection(), std::optional(Panel::llm(saved)));
        QCOMPARE(stores.size(), 1);
        syncWait(std::move(reading));
        // Shows that the older read really reached the server, so the saved copy survived an
        // actual answer and not a skipped request.
        QCOMPARE(m_server->lastRequest().target, QByteArray("/list-kelvra-llms"));
        QCOMPARE(store->llms()->items().first(), saved);
        QCOMPARE(store->llmSelection(), std::optional(Panel::llm(saved)));

        // A read that begins later is the platform's word again.
        syncWait(store->refreshLlms());
        QCOMPARE(store->llms()->items().first().lastModificationTimestamp, 3);
        QCOMPARE(store->llmSelection()->llmRecord()->lastModificationTimestamp, 3);
    }

    // A failure reported while the alert is shown waits for it, instead of
    // replacing its message unseen.
    void alertsAreShownOneAfterTheOther()
    {
        OutputCapture output;
        auto store = makeStore(output);
        m_server->setReplyFor("/delete-agent/a1", Reply{.status = 422});
        m_server->setReplyFor("/delete-kelvra-llm/l1", Reply{.status = 422});
        // Both deletes end before anything is dismissed, so the second failure is already waiting
        // behind the first.
        syncWait(store->deleteAgent(QStringLiteral("a1")));
        syncWait(store->deleteLlm(QStringLiteral("l1")));
        QVERIFY(store->showingAlert());
        QVERIFY2(store->alertMessage().startsWith("Failed to delete agent: "), qPrintable(store->alertMessage()));
        // Dismissing one alert brings up the next within the same call, so the Store reads as
        // showing an alert again at once. Only the second dismissal leaves none.
        store->setShowingAlert(false);
        QVERIFY(store->showingAlert());
        QVERIFY2(store->alertMessage().startsWith("Failed to delete llm: "), qPrintable(store->alertMessage()));
        store->setShowingAlert(false);
        QVERIFY(!store->showingAlert());
    }

    void failedOperationShowsTheAlert_data()
    {
        QTest::addColumn<Operation>("operation");
        QTest::addColumn<QByteArray>("failingPath");
        QTest::addColumn<QString>("message");
        QTest::addColumn<QString>("details");
        // True makes the server answer 503 with an HTML page in place of 422 with a JSON reason.
        QTest::addColumn<bool>("errorPage");
        // What happened and what to do, after the prefix; the platform's
        // own words, or the technical detail, in the details.
        const QString refused = QStringLiteral("The platform turned the request down — its reason is in the details.");
        // The platform's words are one isolated run.
        const QString refusedDetails = "The platform says: " + isolatedText(QStringLiteral("Refused by the platform"));
        // The deletes receive the same 422 body as the others, but their alert gives only the
        // status and not the platform's reason.
        const QString answeredWithError = QStringLiteral("The platform answered with an error — try again later.");
        const QString status422 = "Response: "
            + isolatedText(QStringLiteral("The server answered with an unexpected response (HTTP status 422)"));
        // The operations run after this function has returned, so they must capture this helper by
        // value; a reference to it would dangle.
        const auto edited = [] {
            Kelvra::Llm llm;
            llm.llmId = QStringLiteral("l1");
            return llm;
        };
        QTest::newRow("create agent") << Operation([](Store &store) { store.createAgent(); })
                                      << QByteArray("/create-agent") << "Failed to create agent: " + refused
                                      << refusedDetails << false;
        QTest::newRow("delete agent") << Operation([](Store &store) { store.deleteAgent(QStringLiteral("a1")); })
                                      << QByteArray("/delete-agent/a1")
                                      << "Failed to delete agent: " + answeredWithError << status422 << false;
        QTest::newRow("create llm") << Operation([](Store &store) { store.createLlm(); })
                                    << QByteArray("/create-kelvra-llm") << "Failed to create llm: " + refused
                                    << refusedDetails << false;
        QTest::newRow("delete llm") << Operation([](Store &store) { store.deleteLlm(QStringLiteral("l1")); })
                                    << QByteArray("/delete-kelvra-llm/l1")
                                    << "Failed to delete llm: " + answeredWithError << status422 << false;
        QTest::newRow("update llm") << Operation([=](Store &store) { store.updateLlm(edited()); })
                                    << QByteArray("/update-kelvra-llm/l1") << "Failed to update LLM: " + refused
                                    << refusedDetails << false;
        // The change was stored, but the configuration cannot be read back.
        QTest::newRow("update llm, read back")
            << Operation([=](Store &store) { store.updateLlm(edited()); }) << QByteArray("/get-kelvra-llm/l1")
            << "Failed to update LLM: " + refused << refusedDetails << false;
        // A proxy's error page is no answer of the platform's: its status and
        // an excerpt are the details, not the parser's complaint.
        QTest::newRow("update llm, an error page")
            << Operation([=](Store &store) { store.updateLlm(edited()); }) << QByteArray("/update-kelvra-llm/l1")
            << "Failed to update LLM: " + answeredWithError
            << "Response: "
                + isolatedText(QStringLiteral("The server answered with HTTP status 503 and no error message: "
                                              "\"<html>Service Unavailable</html>\""))
            << true;
    }

    void failedOperationShowsTheAlert()
    {
        QFETCH(Operation, operation);
        QFETCH(QByteArray, failingPath);
        QFETCH(QString, message);
        QFETCH(QString, details);
        QFETCH(bool, errorPage);
        OutputCapture output;
        auto store = makeStore(output);
        serveLists();
        syncWait(store->fetchAgents());
        syncWait(store->fetchLlms());
        // Kept as copies to compare with at the end, since a failed operation must leave rows and
        // selection exactly as they were.
        const auto agentSelection = Panel::agent(store->agents()->items().first());
        const auto llmSelection = Panel::llm(store->llms()->items().first());
        store->setAgentSelection(agentSelection);
        store->setLlmSelection(llmSelection);
        m_server->clear();
        // Lets the update itself succeed, so that in the read-back row only the second request
        // fails. It must precede the next call, which replaces it in the rows where the update is
        // the failing path.
        m_server->setReplyFor("/update-kelvra-llm/l1", ok(llmJson("l1", 4)));
        m_server->setReplyFor(failingPath,
                              errorPage
                                  ? Reply{.status = 503, .body = "<html>Service Unavailable</html>"}
                                  : Reply{.status = 422, .body = R"({"error_message":"Refused by the platform"})"});

        // Set up before the operation starts, whose task is dropped; the signal is the only sign
        // that it has ended.
        QSignalSpy alerts(store.get(), &Store::showingAlertChanged);
        operation(*store);
        QVERIFY(alerts.wait(5000));
        QVERIFY(store->showingAlert());
        QCOMPARE(store->alertMessage(), message);
        QCOMPARE(store->alertDetails(), details);
        QCOMPARE(ids(store->agents()->items()), QStringList{"a1"});
        QCOMPARE(ids(store->llms()->items()), QStringList{"l1"});
        QCOMPARE(store->agentSelection(), std::optional(agentSelection));
        QCOMPARE(store->llmSelection(), std::optional(llmSelection));
        // The failing request is the last one sent, so a failed create, delete or update does not
        // read the list again.
        QCOMPARE(m_server->lastRequest().target, failingPath);
        QVERIFY(output.linesStartingWith(QStringLiteral("Failed")).isEmpty());

        // The text outlives the dismissal, so an alert that is still closing does not turn blank.
        store->setShowingAlert(false);
        QCOMPARE(store->alertMessage(), message);
    }
};

QTEST_GUILESS_MAIN(StoreTest)
#include "tst_store.moc"
