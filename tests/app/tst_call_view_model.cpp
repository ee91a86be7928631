// CallViewModel's state handling: call states from the client, the toggle of
// makeCall, failed starts, transcript updates and a key saved while the
// application runs.

#include "MemorySecretStore.h"
#include "OutputCapture.h"
#include "TestHttpServer.h"
#include "calls/CallViewModel.h"
#include "core/PerceivedText.h"

#include "common/SyncWait.h"

#include <QAbstractItemModelTester>
#include <QSignalSpy>
#include <QTest>

using namespace Kelvra;
using Quillet::CallViewModel;

namespace {

// Roles alternate by index, starting with "agent", and each text depends on its index alone. So
// entries(2) equals the first two of entries(5), and a test can shrink or grow a transcript while
// the rows it shares with the earlier one stay equal.
QList<TranscriptEntry> entries(int count)
{
    QList<TranscriptEntry> list;
    for (int i = 0; i < count; ++i)
        list.append({i % 2 ? QStringLiteral("user") : QStringLiteral("agent"), QStringLiteral("line %1").arg(i)});
    return list;
}

} // namespace

// Every test gets its own server, secret and view model from init(). Tests feed call states and
// transcripts straight into the client's callbacks, so no real call is needed, and most results
// are awaited with QTRY macros because they arrive through the event loop.
class CallViewModelTest : public QObject {
    Q_OBJECT

    TestHttpServer *m_server = nullptr;
    // Shared with the store inside m_keys, so a test can change the stored key without going
    // through the manager.
    std::shared_ptr<MemorySecretStore::Contents> m_secret;
    // The view model is constructed on a reference to this manager, so the manager has to outlive
    // it.
    std::unique_ptr<Quillet::APIKeyManager> m_keys;
    CallViewModel *m_model = nullptr;

    // The call client reports through the callbacks the view model set on it.
    KelvraClient &client() { return *m_model->findChild<KelvraClient *>(); }

private Q_SLOTS:
    void init()
    {
        m_server = new TestHttpServer(this);
        // The key is in place before the manager receives the store, so there is no moment at
        // which a test could find it missing.
        m_secret = std::make_shared<MemorySecretStore::Contents>();
        m_secret->text = QStringLiteral("sk-test");
        m_keys = std::make_unique<Quillet::APIKeyManager>(std::make_unique<MemorySecretStore>(m_secret));
        // Requests for a new call go to the loopback server, while the media address is a port
        // where no test starts a server. unreachableMediaServerShowsTheAlert depends on that
        // connection failing.
        m_model = new CallViewModel(*m_keys, ServiceEndpoints{m_server->baseUrl(), QStringLiteral("ws://127.0.0.1:9")},
                                    LiveKit::AudioDevices{.muteSpeaker = true}, defaultTurnLatencyDatabasePath(), this);
        // In QtTest mode a broken model contract, such as a wrong row signal, fails the running
        // test. The tester is a child of the view model and is deleted with it.
        new QAbstractItemModelTester(m_model->entries(), QAbstractItemModelTester::FailureReportingMode::QtTest,
                                     m_model);
    }

    void cleanup()
    {
        // The view model goes first because it refers to the key manager and to the server's
        // address.
        delete m_model;
        m_keys.reset();
        delete m_server;
    }

    void startsIdle()
    {
        QVERIFY(!m_model->isCalling());
        QCOMPARE(m_model->agentId(), std::nullopt);
        QVERIFY(!m_model->showingAlert());
        QCOMPARE(m_model->alertMessage(), QString());
        QCOMPARE(m_model->entries()->rowCount(), 0);
    }

    // No makeCall comes first, so the agent id is nullopt throughout. The two agentIdChanged
    // signals therefore show that every disconnected state announces it, even when the value stays
    // the same.
    void connectedThenDisconnectedTwice()
    {
        client().onCallState(CallState::connected);
        QTRY_VERIFY(m_model->isCalling());

        // Both spies start after the connected state has been handled, so they count only what the
        // two disconnects cause.
        QSignalSpy order(m_model, &CallViewModel::agentIdChanged);
        QSignalSpy calling(m_model, &CallViewModel::isCallingChanged);
        client().onCallState(CallState::disconnected);
        client().onCallState(CallState::disconnected);
        QTRY_COMPARE(calling.size(), 2);
        QVERIFY(!m_model->isCalling());
        QCOMPARE(m_model->agentId(), std::nullopt);
        QCOMPARE(order.size(), 2);
    }

    void agentIdClearsOneTurnBeforeIsCalling()
    {
        client().onCallState(CallState::connected);
        QTRY_VERIFY(m_model->isCalling());
        QStringList events;
        // Both handlers append to one list because two separate spies would give counts but not
        // the order between the signals.
        connect(m_model, &CallViewModel::agentIdChanged, this, [&] { events.append(QStringLiteral("agentId")); });
        connect(m_model, &CallViewModel::isCallingChanged, this, [&] { events.append(QStringLiteral("isCalling")); });
        client().onCallState(CallState::disconnected);
        QTRY_COMPARE(events, (QStringList{"agentId", "isCalling"}));
    }

    // Also when the room reported itself connected while the start was
    // still under way (the microphone is published after that): a start
    // that fails is a failed start, and the call never ran.
    void failedStartShowsTheAlert_data()
    {
        QTest::addColumn<bool>("roomConnectedFirst");
        QTest::newRow("before the room") << false;
        QTest::newRow("after the room connected") << true;
    }

    void failedStartShowsTheAlert()
    {
        QFETCH(bool, roomConnectedFirst);
        m_server->enqueue(TestHttpServer::Reply{.status = 401, .body = R"({"error_message":"Invalid API key"})"});
        QSignalSpy callingChanges(m_model, &CallViewModel::isCallingChanged);
        m_model->makeCall(QStringLiteral("agent_7"));
        // The event loop has not run since makeCall, so the 401 cannot have been handled yet and
        // the connected state falls inside the pending start.
        if (roomConnectedFirst)
            client().onCallState(CallState::connected);
        // Checked without waiting: the agent id is set before makeCall returns.
        QCOMPARE(m_model->agentId(), std::optional(QStringLiteral("agent_7")));
        QTRY_VERIFY(m_model->showingAlert());
        // Said as every other failure: what to do, the platform's words in
        // the details; a call that never started has no record to offer.
        QCOMPARE(m_model->alertMessage(),
                 QStringLiteral("Failed to start conversation: Your API key was refused — check it in Settings."));
        QCOMPARE(m_model->alertDetails(),
                 "The platform says: " + Quillet::isolatedText(QStringLiteral("Invalid API key")));
        QCOMPARE(m_model->alertCallId(), QString());
        QVERIFY(!m_model->isCalling());
        // Zero changes, rather than only a false value at the end, shows that isCalling did not
        // flicker to true in the row where the room connected first.
        QCOMPARE(callingChanges.size(), 0);
        // A failed start keeps the agent id, whereas a disconnect clears it.
        QCOMPARE(m_model->agentId(), std::optional(QStringLiteral("agent_7")));
        QCOMPARE(m_server->lastRequest().target, QByteArray("/v2/create-web-call"));
    }

    // Started without a key, the user saves one in the settings: the next
    // call is created with it, no restart needed.
    void nextCallTakesAKeySavedLater()
    {
        m_secret->text.reset();
        // The model is built again so that it starts with no key stored. The key manager stays the
        // same, and cleanup() deletes the new model.
        delete m_model;
        m_model = new CallViewModel(*m_keys, ServiceEndpoints{m_server->baseUrl(), QStringLiteral("ws://127.0.0.1:9")},
                                    LiveKit::AudioDevices{.muteSpeaker = true}, defaultTurnLatencyDatabasePath(), this);
        // The first round runs without a key, so the header is a bare "Bearer". The key saved at
        // the end of that round appears in the second.
        const QList<QByteArray> keys{"Bearer", "Bearer sk-saved"};
        for (const QByteArray &expected : keys) {
            m_server->enqueue(TestHttpServer::Reply{.status = 401, .body = R"({"error_message":"Invalid API key"})"});
            // With the previous round's alert still up, the wait below would pass at once, before
            // the new request was answered.
            m_model->setShowingAlert(false);
            m_model->makeCall(QStringLiteral("agent_7"));
            QTRY_VERIFY(m_model->showingAlert());
            QCOMPARE(m_server->lastRequest().header("Authorization"), expected);
            // Waiting for the write to end before posting the notice means that whoever reads the
            // key on that notice finds the new one.
            QVERIFY(syncWait(m_keys->setApiKey(QStringLiteral("sk-saved"))));
            Quillet::ApiKeyNotifier::instance().post();
        }
    }

    void unreachableMediaServerShowsTheAlert()
    {
        // The platform accepts the call and hands out an access token, so the start gets past the
        // request and fails only at the media connection.
        m_server->enqueue(TestHttpServer::Reply{
            .body =
                R"({"call_id":"c","agent_id":"a","call_status":"registered","cost_metadata":{"voice_provider":"o","llm_model":"m","telecommunication":"w"},"opt_out_sensitive_data_storage":false,"call_type":"web_call","access_token":"t"})"});
        m_model->makeCall(QStringLiteral("a"));
        // Giving up on a connection can take longer than the default wait of the QTRY macros.
        QTRY_VERIFY_WITH_TIMEOUT(m_model->showingAlert(), 30000);
        QVERIFY(m_model->alertMessage().startsWith(QStringLiteral("Failed to start conversation: ")));
        QVERIFY(!m_model->isCalling());
    }

    void pressDuringACallEndsIt()
    {
        client().onCallState(CallState::connected);
        QTRY_VERIFY(m_model->isCalling());
        // Pressing ends the running call even though another agent is named; the empty request
        // list below shows that no call to that agent is created.
        m_model->makeCall(QStringLiteral("other_agent"));
        QTRY_VERIFY(!m_model->isCalling());
        QCOMPARE(m_model->agentId(), std::nullopt);
        QVERIFY(m_server->requests().isEmpty());
        QVERIFY(!m_model->showingAlert());
    }

    // While a start waits for the platform, another press starts nothing.
    void pressDuringAStartStartsNothingMore()
    {
        // The server never answers, so the first start is still pending when the second press
        // comes.
        m_server->enqueue(TestHttpServer::Reply{.behaviour = TestHttpServer::Reply::Behaviour::Hang});
        OutputCapture output;
        m_model->makeCall(QStringLiteral("agent_7"));
        QTRY_COMPARE(m_server->requests().size(), 1);
        m_model->makeCall(QStringLiteral("agent_7"));
        // Waiting for this line proves that the second press was handled before the requests are
        // counted again.
        QTRY_COMPARE(output.linesStartingWith(QStringLiteral("makeCall: a call is starting already")).size(), 1);
        QCOMPARE(m_server->requests().size(), 1);
        QVERIFY(!m_model->isCalling());
    }

    void transcriptUpdatesReplaceTheList()
    {
        client().onTranscript(Transcript{entries(5)});
        QTRY_COMPARE(m_model->entries()->rowCount(), 5);
        // Going from five rows to two shows that a transcript replaces the list instead of being
        // appended to it.
        client().onTranscript(Transcript{entries(2)});
        QTRY_COMPARE(m_model->entries()->entries(), entries(2));
    }

    void growingLastEntryChangesOneRow()
    {
        client().onTranscript(Transcript{entries(3)});
        QTRY_COMPARE(m_model->entries()->rowCount(), 3);
        QSignalSpy changed(m_model->entries(), &QAbstractItemModel::dataChanged);
        QSignalSpy inserted(m_model->entries(), &QAbstractItemModel::rowsInserted);
        QList<TranscriptEntry> grown = entries(3);
        grown.last().content += QStringLiteral(" and more");
        client().onTranscript(Transcript{grown});
        QTRY_COMPARE(changed.size(), 1);
        QCOMPARE(changed.first().at(0).toModelIndex().row(), 2);
        QCOMPARE(changed.first().at(1).toModelIndex().row(), 2);
        grown.append({QStringLiteral("user"), QStringLiteral("new")});
        client().onTranscript(Transcript{grown});
        QTRY_COMPARE(inserted.size(), 1);
        // Still one change: appending an entry reports an inserted row and leaves the existing
        // rows unreported.
        QCOMPARE(changed.size(), 1);
    }

    void statisticsAndEventsReachTheScreen()
    {
        QCOMPARE(m_model->connectionDetailsText(), QString());
        QSignalSpy stats(m_model, &CallViewModel::connectionStatsChanged);
        // Jitter is left out and shows as a dash, while a packet loss of 0 is a real value and
        // shows as 0.0 %. The round trip is rounded from 12.4 to 12.
        Q_EMIT client().connectionStatsChanged({.roundTripMs = 12.4, .packetLossPercent = 0, .codec = "opus"});
        QCOMPARE(stats.size(), 1);
        QCOMPARE(m_model->connectionDetailsText(),
                 QStringLiteral("Round trip 12 ms · Jitter — · Packet loss 0.0 % · Codec opus"));
        // These figures replace the earlier ones entirely: the codec is now unset and becomes a
        // dash instead of staying opus, and a jitter of 1.25 is shown as 1.3.
        Q_EMIT client().connectionStatsChanged({.roundTripMs = 3, .jitterMs = 1.25, .packetLossPercent = 2.5});
        QCOMPARE(m_model->connectionDetailsText(),
                 QStringLiteral("Round trip 3 ms · Jitter 1.3 ms · Packet loss 2.5 % · Codec —"));

        Q_EMIT client().callEventRecorded({QDateTime::currentDateTime(), 5, "metadata", "server", "{}"});
        QTRY_COMPARE(m_model->events()->rowCount(), 1);
    }
};

// Runs on a core application without a GUI, which still provides the event loop the QTRY waits
// need.
QTEST_GUILESS_MAIN(CallViewModelTest)
#include "tst_call_view_model.moc"
