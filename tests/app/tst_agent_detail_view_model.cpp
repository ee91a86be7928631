// The agent editor's view model against a loopback HTTP server: which
// fields an update carries, when the auto-save fires and when it must not,
// Cancel, the immediate save of a changed LLM address, a rejected update,
// and the pending save of a pane that closes.

#include "MemorySecretStore.h"
#include "OutputCapture.h"
#include "RecordJson.h"
#include "TestHttpServer.h"
#include "common/Json.h"
#include "common/SyncWait.h"
#include "core/PerceivedText.h"
#include "core/Store.h"
#include "editors/AgentDetailViewModel.h"

#include <QJsonDocument>
#include <QJsonObject>
#include <QSignalSpy>
#include <QTest>

#include <functional>

using namespace Quillet;
using Kelvra::AgentDetail;
using Reply = TestHttpServer::Reply;

namespace {

using Edit = std::function<void(AgentDetail &)>;

// Text that isn't a JSON object comes out as an empty object, which compares equal to {}.
// Comparing parsed objects keeps member order and spacing out of the checks.
QJsonObject object(const QByteArray &json)
{
    return QJsonDocument::fromJson(json).object();
}

// Each call decodes a fresh copy of the same record, so a test can edit one copy and compare with
// another. The tables rely on its values: voice speed and temperature 1.0, and both switches used
// below on.
AgentDetail savedAgent()
{
    return *Kelvra::Json::decode<AgentDetail>(agentJson("a1", 5));
}

// The bodies of the update requests the server received, in order.
QList<QJsonObject> updates(const TestHttpServer &server)
{
    // Method and target must both match, so the GET re-reads and list fetches that surround a save
    // do not count as updates.
    QList<QJsonObject> bodies;
    for (const TestHttpServer::Request &request : server.requests()) {
        if (request.method == "PATCH" && request.target == "/update-agent/a1")
            bodies.append(object(request.body));
    }
    return bodies;
}

} // namespace

// Lets an Edit, which is a std::function, travel through the QVariant-based columns of the test
// tables. The macro specialises a template of the global namespace, so it stands outside the
// anonymous one.
Q_DECLARE_METATYPE(Edit)

class AgentDetailViewModelTest : public QObject {
    Q_OBJECT

    TestHttpServer *m_server = nullptr;
    // Declared before the store, which is built on a reference to it, so that the store is also
    // destroyed first.
    std::unique_ptr<APIKeyManager> m_keys;
    std::unique_ptr<Store> m_store;

    // The platform's answer to every update and re-read: `agent` as stored.
    void serveAgent(const AgentDetail &agent)
    {
        // One body serves all three addresses, in an array for the list, so the update's answer,
        // the re-read and the list row agree. A test that expects a save to be stored calls this
        // with the new record before the answer is due; otherwise the server goes on answering
        // with the old one.
        const QByteArray body = *Kelvra::Json::encode(agent);
        m_server->setReplyFor("/update-agent/a1", Reply{.body = body});
        m_server->setReplyFor("/get-agent/a1", Reply{.body = body});
        m_server->setReplyFor("/list-agents", Reply{.body = '[' + body + ']'});
    }

    // Lets the auto-save delay run out, then proves with a later request
    // that the model sent nothing before it (requests are made the moment
    // the delay ends).
    void expectNothingSentAfterTheDelay(AgentDetailViewModel &model)
    {
        // Expects an empty request log on entry. Once the delay is over, the refresh sends one GET
        // and waits for its answer; an update sent before it would make the count 2 and stand
        // first in the log.
        QTRY_VERIFY(!model.autoSavePending());
        Kelvra::syncWait(model.refreshAgent());
        QCOMPARE(m_server->requests().size(), 1);
        QCOMPARE(m_server->requests().first().target, QByteArray("/get-agent/a1"));
    }

private Q_SLOTS:
    void init()
    {
        m_server = new TestHttpServer(this);
        // Must be set before the store exists, because building the store already leads to a
        // request.
        m_server->setReplyFor("/list-kelvra-llms", Reply{.body = "[]"});
        auto secret = std::make_shared<MemorySecretStore::Contents>();
        secret->text = QStringLiteral("sk-test");
        m_keys = std::make_unique<APIKeyManager>(std::make_unique<MemorySecretStore>(secret));
        m_store = std::make_unique<Store>(*m_keys, Kelvra::ServiceEndpoints{m_server->baseUrl(), {}, {}});
        // Waits for the store's own start-up request and then forgets it, so that the tests count
        // requests from zero. Clearing without the wait could let that request arrive in the
        // middle of a test.
        QTRY_COMPARE(m_server->requests().size(), 1);
        m_server->clear();
        serveAgent(savedAgent());
    }

    void cleanup()
    {
        // Taken down in the reverse order of init: the store refers to the key manager and talks
        // to the server. Deleting the server by hand also detaches it from its parent, this
        // object, so it is not deleted twice.
        m_store.reset();
        m_keys.reset();
        delete m_server;
    }

    void updateCarriesOnlyChangedFields_data()
    {
        QTest::addColumn<Edit>("edit");
        QTest::addColumn<QByteArray>("expected");
        QTest::newRow("nothing") << Edit([](AgentDetail &) {}) << QByteArray("{}");
        QTest::newRow("name") << Edit([](AgentDetail &a) { a.agentName = "Renamed"; })
                              << QByteArray(R"({"agent_name":"Renamed"})");
        QTest::newRow("voice and language") << Edit([](AgentDetail &a) {
            a.voiceId = "openai-Nova";
            a.language = "de-DE";
        }) << QByteArray(R"({"voice_id":"openai-Nova","language":"de-DE"})");
        // Responsiveness 0 must appear in the body: a zero is a changed value like another, not a
        // missing one.
        QTest::newRow("numbers") << Edit([](AgentDetail &a) {
            a.voiceTemperature = 0.25;
            a.voiceSpeed = 1.75;
            a.responsiveness = 0;
        }) << QByteArray(R"({"voice_temperature":0.25,"voice_speed":1.75,"responsiveness":0})");
        // The edit flips the saved values, so the expected false shows that both were true, and
        // that a switch turned off is sent rather than left out.
        QTest::newRow("switches") << Edit([](AgentDetail &a) {
            a.enableBackchannel = !a.enableBackchannel;
            a.optOutSensitiveDataStorage = !a.optOutSensitiveDataStorage;
        }) << QByteArray(R"({"enable_backchannel":false,"opt_out_sensitive_data_storage":false})");
        QTest::newRow("LLM address") << Edit([](AgentDetail &a) { a.llmWebsocketUrl = "wss://llm.example/x"; })
                                     << QByteArray("{\"llm_websocket_url\":\"wss://llm.example/x\"}");
        QTest::newRow("name differs only in case")
            << Edit([](AgentDetail &a) { a.agentName = "agent a1"; }) << QByteArray(R"({"agent_name":"agent a1"})");
        // The timestamp differs between the two records, yet the request stays empty: a difference
        // alone does not put a field into an update.
        QTest::newRow("fields the editor never changes")
            << Edit([](AgentDetail &a) { a.lastModificationTimestamp = 99; }) << QByteArray("{}");
    }

    void updateCarriesOnlyChangedFields()
    {
        QFETCH(Edit, edit);
        QFETCH(QByteArray, expected);
        const AgentDetail saved = savedAgent();
        AgentDetail edited = saved;
        edit(edited);
        const Kelvra::UpdateAgentRequest request = AgentDetailViewModel::makeUpdateRequest(edited, saved);
        // The expected text is parsed too, so the rows may list their fields in any order. A field
        // that should have been left out still fails the comparison.
        QCOMPARE(object(*Kelvra::Json::encode(request)), object(expected));
    }

    void aSpeedChangeIsSavedAfterTheDelay()
    {
        AgentDetailViewModel model(savedAgent(), *m_store);
        QSignalSpy endEditing(&model, &AgentDetailViewModel::textEditingShouldEnd);
        AgentDetail stored = savedAgent();
        stored.voiceSpeed = 1.5;
        stored.lastModificationTimestamp = 6;
        serveAgent(stored);
        // Three edits in a row, with no event loop running between them, share one delay. The
        // single update checked below carries the last speed, 1.5, and neither 1.2 nor 1.4.
        for (const double speed : {1.2, 1.4, 1.5}) {
            AgentDetail edited = model.editableAgent();
            edited.voiceSpeed = speed;
            model.setEditableAgent(edited);
        }
        QVERIFY(model.hasChanges());
        QVERIFY(model.autoSavePending());
        QVERIFY(m_server->requests().isEmpty());
        // The list's row comes from the list's summary first, then from the
        // agent's detail read.
        QTRY_VERIFY(m_store->agents()->rowCount() == 1);
        QTRY_COMPARE(m_store->agents()->items().first().voiceSpeed, 1.5);
        QCOMPARE(updates(*m_server), QList{object(R"({"voice_speed":1.5})")});
        // The edits never touched the timestamp, so equality with the stored record, whose
        // timestamp is 6, shows that both copies took over the server's answer.
        QCOMPARE(model.agent(), stored);
        QCOMPARE(model.editableAgent(), stored);
        // A save the user did not ask for leaves the focus alone.
        QCOMPARE(endEditing.size(), 0);
        QByteArrayList targets;
        for (const TestHttpServer::Request &request : m_server->requests())
            targets.append(request.method + ' ' + request.target);
        // The order matters: the update, the re-read of the agent, then the list, whose new row
        // causes the second detail read.
        QCOMPARE(
            targets,
            (QByteArrayList{"PATCH /update-agent/a1", "GET /get-agent/a1", "GET /list-agents", "GET /get-agent/a1"}));
    }

    void nothingIsSentAutomatically_data()
    {
        QTest::addColumn<QList<Edit>>("edits");
        // The second edit returns to the saved 1.0, so nothing differs any more when the delay
        // ends.
        QTest::newRow("speed set back to its saved value")
            << QList<Edit>{[](AgentDetail &a) { a.voiceSpeed = 1.5; }, [](AgentDetail &a) { a.voiceSpeed = 1.0; }};
        // A speed change alone would be saved automatically, but the unsaved name holds it back,
        // even though the speed was edited last.
        QTest::newRow("name, then speed")
            << QList<Edit>{[](AgentDetail &a) { a.agentName = "Renamed"; }, [](AgentDetail &a) { a.voiceSpeed = 1.5; }};
        QTest::newRow("an assignment without a change") << QList<Edit>{[](AgentDetail &) {}};
    }

    void nothingIsSentAutomatically()
    {
        QFETCH(QList<Edit>, edits);
        AgentDetailViewModel model(savedAgent(), *m_store);
        for (const Edit &edit : edits) {
            AgentDetail edited = model.editableAgent();
            edit(edited);
            model.setEditableAgent(edited);
        }
        expectNothingSentAfterTheDelay(model);
    }

    void aRenameWaitsForSave()
    {
        AgentDetailViewModel model(savedAgent(), *m_store);
        AgentDetail edited = model.editableAgent();
        edited.agentName = "Renamed";
        edited.voiceSpeed = 1.5;
        model.setEditableAgent(edited);
        // Lets the delay pass with the rename still unsaved. Had it sent something, the list of
        // updates below would hold more than the one made by Save.
        QTRY_VERIFY(!model.autoSavePending());
        serveAgent(edited);
        QSignalSpy endEditing(&model, &AgentDetailViewModel::textEditingShouldEnd);
        model.saveChanges();
        QTRY_COMPARE(model.agent(), edited);
        QCOMPARE(updates(*m_server), QList{object(R"({"agent_name":"Renamed","voice_speed":1.5})")});
        QVERIFY(!model.hasChanges());
        // Unlike the automatic save, an explicit one ends text editing, and does so once.
        QCOMPARE(endEditing.size(), 1);
    }

    void cancelRestoresAndSendsNothing()
    {
        AgentDetailViewModel model(savedAgent(), *m_store);
        AgentDetail edited = model.editableAgent();
        edited.agentName = "Renamed";
        edited.voiceSpeed = 1.5;
        model.setEditableAgent(edited);
        QSignalSpy endEditing(&model, &AgentDetailViewModel::textEditingShouldEnd);
        model.discardChanges();
        QTRY_VERIFY(!model.hasChanges());
        QCOMPARE(model.editableAgent(), savedAgent());
        // Counted before the Save below, so the one signal belongs to Cancel.
        QCOMPARE(endEditing.size(), 1);
        // Save with no differences sends nothing either.
        model.saveChanges();
        expectNothingSentAfterTheDelay(model);
    }

    // Cancel pressed while a save is on its way cannot call it back: the
    // editor keeps what is being saved, and is clean once it is answered.
    void cancelWhileASaveIsOnItsWayKeepsWhatIsBeingSaved()
    {
        AgentDetailViewModel model(savedAgent(), *m_store);
        AgentDetail edited = model.editableAgent();
        edited.agentName = "Renamed";
        model.setEditableAgent(edited);
        serveAgent(edited);
        // Save and Cancel follow each other without the event loop running between them, so the
        // answer cannot have been handled when Cancel comes.
        model.saveChanges();
        model.discardChanges();
        QTRY_COMPARE(model.agent(), edited);
        QCOMPARE(model.editableAgent(), edited);
        QVERIFY(!model.hasChanges());
        QCOMPARE(updates(*m_server), QList{object(R"({"agent_name":"Renamed"})")});
    }

    void typingACustomAddressSavesEachChangeAtOnce()
    {
        AgentDetailViewModel model(savedAgent(), *m_store);
        const QStringList typed{"w", "ws", "ws:"};
        for (const QString &url : typed) {
            AgentDetail edited = model.editableAgent();
            edited.llmWebsocketUrl = url;
            model.setEditableAgent(edited);
            // A changed address does not wait for the delay, so no automatic save may be pending
            // after an edit.
            QVERIFY(!model.autoSavePending());
        }
        // The first character goes at once; what was typed while it was on
        // its way follows as soon as it is answered, never side by side.
        QCOMPARE(updates(*m_server).value(0, object(R"({"llm_websocket_url":"w"})")),
                 object(R"({"llm_websocket_url":"w"})"));
        // While the log is empty the index is -1, for which value() gives an empty object, so the
        // wait simply goes on. The middle text "ws" is never sent: the two updates are "w" and
        // "ws:".
        QTRY_COMPARE(updates(*m_server).value(updates(*m_server).size() - 1), object(R"({"llm_websocket_url":"ws:"})"));
        QCOMPARE(updates(*m_server).size(), 2);
    }

    void editsMadeWhileASaveIsOnItsWayAreKept()
    {
        AgentDetailViewModel model(savedAgent(), *m_store);
        AgentDetail first = model.editableAgent();
        first.voiceSpeed = 1.5;
        model.setEditableAgent(first);
        AgentDetail stored = first;
        stored.lastModificationTimestamp = 6;
        serveAgent(stored);
        // Saves at once instead of waiting for the delay, so that the next edit falls between the
        // request and its answer.
        model.saveChanges();
        // Before the answer arrives.
        AgentDetail second = model.editableAgent();
        second.voiceTemperature = 0.5;
        model.setEditableAgent(second);
        // The answer to the first save (temperature 1.0) left the new
        // temperature in the copy, so the next save sends it alone.
        QTRY_COMPARE(updates(*m_server).size(), 2);
        QCOMPARE(updates(*m_server), (QList{object(R"({"voice_speed":1.5})"), object(R"({"voice_temperature":0.5})")}));
    }

    void aPaneClosedWhileSavingSendsWhatFollowed()
    {
        auto model = std::make_unique<AgentDetailViewModel>(savedAgent(), *m_store);
        AgentDetail edited = model->editableAgent();
        edited.voiceSpeed = 1.5;
        model->setEditableAgent(edited);
        model->saveChanges();
        edited.responsiveness = 0.25;
        model->setEditableAgent(edited);
        // The model goes while its first save is unanswered, and the later edit must still reach
        // the server. The answers here carry the old speed 1.0, yet the second body holds
        // responsiveness alone, since the speed was already sent.
        model.reset();
        QTRY_COMPARE(updates(*m_server).size(), 2);
        QCOMPARE(updates(*m_server), (QList{object(R"({"voice_speed":1.5})"), object(R"({"responsiveness":0.25})")}));
    }

    void aRejectedUpdateKeepsTheEdits()
    {
        // Set up before the model so that the line written on failure is caught.
        OutputCapture output;
        m_server->setReplyFor("/update-agent/a1",
                              Reply{.status = 422, .body = R"({"error_message":"voice_speed is out of range"})"});
        AgentDetailViewModel model(savedAgent(), *m_store);
        AgentDetail edited = model.editableAgent();
        edited.voiceSpeed = 1.9;
        model.setEditableAgent(edited);
        QTRY_VERIFY(model.showingAlert());
        QCOMPARE(model.alertMessage(),
                 QStringLiteral("Failed to update agent: The platform turned the request down — "
                                "its reason is in the details."));
        QCOMPARE(model.alertDetails(),
                 QStringLiteral("The platform says: ") + isolatedText("voice_speed is out of range"));
        // After a rejection the two copies stay apart: the edits in one, the last saved record in
        // the other. That is why there are still changes to save.
        QCOMPARE(model.editableAgent(), edited);
        QCOMPARE(model.agent(), savedAgent());
        QVERIFY(model.hasChanges());
        QVERIFY(output.lines().contains("Failed to update agent: voice_speed is out of range"));
        // No re-read and no list fetch follow a failure.
        QCOMPARE(m_server->requests().size(), 1);
    }

    void aFailedRereadKeepsTheUpdatedRecord()
    {
        OutputCapture output;
        AgentDetail stored = savedAgent();
        stored.voiceTemperature = 0.5;
        serveAgent(stored);
        // Must follow serveAgent(), which sets a successful reply for the same address.
        m_server->setReplyFor("/get-agent/a1", Reply{.status = 404, .body = R"({"error_message":"Agent not found"})"});
        AgentDetailViewModel model(savedAgent(), *m_store);
        model.setEditableAgent(stored);
        // The logged line marks the end of the failed re-read. The update itself succeeded, so its
        // answer stays in both copies and no alert is shown.
        QTRY_VERIFY(output.lines().contains("Failed to fetch agent: Agent not found"));
        QCOMPARE(model.agent(), stored);
        QCOMPARE(model.editableAgent(), stored);
        QVERIFY(!model.showingAlert());
    }

    void aClosingPaneSendsItsPendingSave_data()
    {
        QTest::addColumn<Edit>("edit");
        QTest::addColumn<QByteArray>("expected"); // empty: nothing is sent
        QTest::newRow("speed") << Edit([](AgentDetail &a) { a.voiceSpeed = 0.75; })
                               << QByteArray(R"({"voice_speed":0.75})");
        // The rename blocks the speed as well, on closing just as after the delay.
        QTest::newRow("rename waits for Save") << Edit([](AgentDetail &a) {
            a.agentName = "Renamed";
            a.voiceSpeed = 0.75;
        }) << QByteArray();
    }

    void aClosingPaneSendsItsPendingSave()
    {
        QFETCH(Edit, edit);
        QFETCH(QByteArray, expected);
        auto model = std::make_unique<AgentDetailViewModel>(savedAgent(), *m_store);
        AgentDetail edited = model->editableAgent();
        edit(edited);
        model->setEditableAgent(edited);
        // Holds for the rename row too: a running delay does not yet mean that something will be
        // sent.
        QVERIFY(model->autoSavePending());
        model.reset();
        if (expected.isEmpty()) {
            // The closed model can no longer be asked, so a second one on the same store makes the
            // later request. It has no edits of its own, and an update sent by the closed pane
            // would show up in the shared log.
            AgentDetailViewModel marker(savedAgent(), *m_store);
            expectNothingSentAfterTheDelay(marker);
            return;
        }
        // The update, then the list read again so its row shows the change.
        QTRY_COMPARE(m_store->agents()->rowCount(), 1);
        QCOMPARE(updates(*m_server), QList{object(expected)});
    }

    void customAddressIsOneNoConfigurationHas_data()
    {
        QTest::addColumn<QList<Kelvra::Llm>>("llms");
        QTest::addColumn<bool>("custom");
        Kelvra::Llm own;
        own.llmId = "l1";
        own.llmWebsocketUrl = savedAgent().llmWebsocketUrl;
        // A copy with the same id and one more slash in the address, so the address alone tells
        // the two apart.
        Kelvra::Llm other = own;
        other.llmWebsocketUrl = own.llmWebsocketUrl + "/";
        QTest::newRow("no configurations") << QList<Kelvra::Llm>{} << true;
        // The match stands second, so looking at the first configuration alone would give the
        // wrong answer.
        QTest::newRow("a configuration has it") << QList{other, own} << false;
        QTest::newRow("only a near match") << QList{other} << true;
    }

    void customAddressIsOneNoConfigurationHas()
    {
        QFETCH(QList<Kelvra::Llm>, llms);
        AgentDetailViewModel model(savedAgent(), *m_store);
        model.detectCustomLlmWebsocketUrl(llms);
        QTEST(model.useCustomLlmWebsocketUrl(), "custom");
        // Turning it over changes neither the address nor the saved state.
        model.setUseCustomLlmWebsocketUrl(!model.useCustomLlmWebsocketUrl());
        QVERIFY(!model.hasChanges());
        QVERIFY(!model.autoSavePending());
    }
};

// Runs the tests under a QCoreApplication, which gives timers and sockets an event loop without
// needing a display. The moc file is included below because the Q_OBJECT class is defined in this
// source file.
QTEST_GUILESS_MAIN(AgentDetailViewModelTest)
#include "tst_agent_detail_view_model.moc"
