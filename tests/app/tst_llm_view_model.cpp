// LlmViewModel against a loopback HTTP server through a real Store: what a
// save sends, both copies after a save that succeeds and the list read
// again, the alert and the kept edits after one that fails, edits that save
// at once, the deletion confirmation and the edits that wait for Save.

#include "LlmNotation.h"
#include "MemorySecretStore.h"
#include "OutputCapture.h"
#include "RecordJson.h"
#include "TestHttpServer.h"
#include "core/PerceivedText.h"
#include "core/Store.h"
#include "editors/LlmViewModel.h"
#include "rest/RESTClient.h"

#include <QJsonDocument>
#include <QJsonObject>
#include <QSignalSpy>
#include <QTest>

#include <ranges>

using namespace Quillet;
using Reply = TestHttpServer::Reply;
using StateSlot = LlmEditRules::StateSlot;

namespace {

// Takes the encoder's value without checking it, so it suits only records that can be encoded. The
// tests use the result as the server's reply body.
QByteArray encoded(const Kelvra::Llm &llm)
{
    return Kelvra::Json::encode(llm).value();
}

// The key is the method, one space and the full target, as in "GET /list-kelvra-llms". The
// comparison is exact, so a target with anything added to it is not counted.
int requestsTo(const TestHttpServer &server, const QByteArray &methodAndPath)
{
    int count = 0;
    for (const TestHttpServer::Request &request : server.requests())
        count += (request.method + ' ' + request.target) == methodAndPath ? 1 : 0;
    return count;
}

using Edit = std::function<void(LlmViewModel &)>;

} // namespace

// QTest::addColumn and QFETCH need the function type to be a known metatype. The macro specialises
// a Qt template, so it must stand at global scope, outside the unnamed namespace.
Q_DECLARE_METATYPE(Edit)

class LlmViewModelTest : public QObject {
    Q_OBJECT

    TestHttpServer *m_server = nullptr;
    // Declared before the store, which is built on a reference to it, so that it is also destroyed
    // after the store.
    std::unique_ptr<APIKeyManager> m_keys;
    std::unique_ptr<Store> m_store;
    // The record each test starts from: two states, start and qualify, that lead to each other.
    // Tests compare against it to see whether the saved copy was left alone.
    Kelvra::Llm m_saved;

    // What the platform answers for the configuration after an update: the
    // sent copy with a new modification time.
    void answerUpdatesWith(const Kelvra::Llm &stored)
    {
        // All three paths get the same record, because a save sends the update and then leads to
        // reads of the single record and of the list. Call this before the edit that saves.
        m_server->setReplyFor("/update-kelvra-llm/llm_1", Reply{.body = encoded(stored)});
        m_server->setReplyFor("/get-kelvra-llm/llm_1", Reply{.body = encoded(stored)});
        m_server->setReplyFor("/list-kelvra-llms", Reply{.body = '[' + encoded(stored) + ']'});
    }

    // Only the update path fails; the replies set for other paths stay. A later
    // answerUpdatesWith() replaces this reply, which is how a test lets a second try succeed.
    void failUpdates()
    {
        m_server->setReplyFor("/update-kelvra-llm/llm_1",
                              Reply{.status = 500, .body = R"({"error_message":"storage unavailable"})"});
    }

    // The body of the last update request.
    QJsonObject lastUpdate() const
    {
        // Searched from the end because reads can follow the update, so the last request need not
        // be the PATCH. Without any PATCH the result is an empty object, in which every value is
        // undefined.
        for (const TestHttpServer::Request &request : std::ranges::reverse_view(m_server->requests())) {
            if (request.method == "PATCH")
                return QJsonDocument::fromJson(request.body).object();
        }
        return {};
    }

private Q_SLOTS:
    void init()
    {
        m_server = new TestHttpServer(this);
        // Set before the store exists, because the store fetches the list on its own once it is
        // created.
        m_server->setReplyFor("/list-kelvra-llms", Reply{.body = "[]"});
        auto secret = std::make_shared<MemorySecretStore::Contents>();
        secret->text = QStringLiteral("sk-test");
        m_keys = std::make_unique<APIKeyManager>(std::make_unique<MemorySecretStore>(secret));
        m_store = std::make_unique<Store>(
            *m_keys, Kelvra::ServiceEndpoints{m_server->baseUrl(), QString(), QStringLiteral("kelvra_apikey@test")});
        // The first fetch has ended, its elapsed-time line written, once its
        // list is applied.
        QSignalSpy firstFetch(m_store->llms(), &RecordListModelBase::itemsReplaced);
        QTRY_COMPARE(firstFetch.size(), 1);
        // Forgets the request of that first fetch, so tests can count from zero or expect an empty
        // list.
        m_server->clear();
        // In the notation a bar separates the states and the names after ">" are the destinations
        // of a state's edges. The second argument names the starting state.
        m_saved = llmWith("start>qualify | qualify>start", "start");
        m_saved.generalPrompt = QStringLiteral("You qualify leads.");
        m_saved.model = QStringLiteral("gpt-4o");
        // The tests give the platform's answers higher values, such as 101 or 200, so a copy taken
        // from an answer can be told from this one.
        m_saved.lastModificationTimestamp = 100;
    }

    void cleanup()
    {
        // The store goes before the key manager it refers to, and the server goes last because the
        // store sends its requests there.
        m_store.reset();
        m_keys.reset();
        delete m_server;
    }

    void savedEditTakesTheStoredRecordAndReadsTheListAgain()
    {
        LlmViewModel model(m_saved, *m_store);
        QVERIFY(!model.hasChanges());
        // An emptied prompt counts as a change and must be sent as an empty text, which the body
        // check further down tells apart from null.
        model.setGeneralPrompt(QString());
        model.setBeginMessage(QStringLiteral("Hello!"));
        model.setStartingState(QStringLiteral("qualify"));
        QVERIFY(model.hasChanges());
        // Edits touch only the editable copy; llm() remains the last saved record until a save
        // succeeds.
        QCOMPARE(model.llm(), m_saved);

        // Taken after the edits, so it holds them. The new timestamp exists only in the platform's
        // answer, so equality later proves that the copies came from there and not from the local
        // edits.
        Kelvra::Llm stored = model.editableLlm();
        stored.lastModificationTimestamp = 200;
        answerUpdatesWith(stored);
        QSignalSpy endEditing(&model, &LlmViewModel::endTextEditingRequested);
        bool saved = false;
        model.saveChanges([&] { saved = true; });
        QTRY_VERIFY(saved);
        QCOMPARE(model.editableLlm(), stored);
        QCOMPARE(model.llm(), stored);
        QVERIFY(!model.hasChanges());
        QCOMPARE(endEditing.size(), 1);
        QTRY_COMPARE(m_store->llms()->items(), QList<Kelvra::Llm>{stored});
        QCOMPARE(requestsTo(*m_server, "GET /get-kelvra-llm/llm_1"), 1);

        // The whole editable content, an absent value as null so the
        // platform clears it; an empty prompt stays an empty text.
        const QJsonObject body = lastUpdate();
        // QJsonObject returns its keys sorted, so the expected names are in alphabetical order.
        // The modification timestamp is not among them and is therefore not sent.
        QCOMPARE(
            body.keys(),
            (QStringList{"begin_message", "general_prompt", "general_tools", "model", "starting_state", "states"}));
        // The fallback text is returned when the value is missing or not a string, so a null
        // prompt fails here instead of passing as empty.
        QCOMPARE(body.value("general_prompt").toString(QStringLiteral("(not text)")), QString());
        // True only for an explicit null; a missing key would be undefined and fail.
        QVERIFY(body.value("general_tools").isNull());
        QCOMPARE(body.value("starting_state").toString(), QStringLiteral("qualify"));
        QCOMPARE(body.value("states").toArray().size(), 2);
    }

    void failedSaveAlertsAndKeepsTheEdits()
    {
        LlmViewModel model(m_saved, *m_store);
        failUpdates();
        bool closed = false;
        // Renames the state at index 0 from start to welcome, keeping its prompt. The returned
        // index says where the state now is, and the callback is meant to run only once the save
        // has succeeded.
        const std::optional<qsizetype> at =
            model.applyStateEdit(StateSlot::at(0), "welcome", "prompt of start", [&] { closed = true; });
        QCOMPARE(at, qsizetype(0));
        QTRY_VERIFY(m_store->showingAlert());
        QVERIFY(m_store->alertMessage().startsWith(QStringLiteral("Failed to update LLM: ")));
        QCOMPARE(m_store->alertDetails(), QStringLiteral("The platform says: ") + isolatedText("storage unavailable"));
        QVERIFY(!closed);
        // The rename reaches everything that referred to the old name: the edge from qualify and
        // the starting state below.
        QCOMPARE(notationOf(model.editableLlm().states), QStringLiteral("welcome>qualify | qualify>welcome"));
        QCOMPARE(model.editableLlm().startingState, QStringLiteral("welcome"));
        QCOMPARE(model.llm(), m_saved);
        QVERIFY(model.hasChanges());
        // A failed save leaves the list unread, since nothing changed on the platform.
        QCOMPARE(requestsTo(*m_server, "GET /list-kelvra-llms"), 0);

        // Trying again with the name already applied is accepted and saves.
        QCOMPARE(model.validateStateName("welcome", "welcome"), std::nullopt);
        Kelvra::Llm stored = model.editableLlm();
        stored.lastModificationTimestamp = 300;
        answerUpdatesWith(stored);
        // The same values are already in the editable copy, yet this call must still send an
        // update, because that copy differs from the saved one. In unchangedStateEditSendsNothing
        // both copies agree and nothing is sent.
        model.applyStateEdit(StateSlot::at(0), "welcome", "prompt of start", [&] { closed = true; });
        QTRY_VERIFY(closed);
        QCOMPARE(model.llm(), stored);
    }

    void unchangedStateEditSendsNothing()
    {
        LlmViewModel model(m_saved, *m_store);
        bool closed = false;
        // The spaces around the name are trimmed before comparing, so this equals the stored state
        // and is no edit.
        model.applyStateEdit(StateSlot::at(1), " qualify ", "prompt of qualify", [&] { closed = true; });
        QCOMPARE(model.editableLlm(), m_saved);
        // Gives queued work one pass of the event loop, so that a request about to start would
        // have its chance.
        QTest::qWait(0);
        QVERIFY(m_server->requests().isEmpty());
        // The callback stays silent too, because no save took place.
        QVERIFY(!closed);
    }

    void structuralEditsSaveAtOnce_data()
    {
        QTest::addColumn<Edit>("edit");
        QTest::addColumn<QString>("states");
        QTest::addColumn<bool>("endCall");

        // Moves the state at index 1 to the front. The order changes, but the edges stay with
        // their states.
        QTest::newRow("move") << Edit([](LlmViewModel &model) { model.moveStates({1}, 0); })
                              << "qualify>start | start>qualify" << false;
        // The saved record has no general tools, so the endCall column also tells whether
        // general_tools is sent as an array or as null.
        QTest::newRow("tool on") << Edit(
            [](LlmViewModel &model) { model.setToolEnabled(LlmEditRules::generalToolCatalogue().first(), true); })
                                 << "start>qualify | qualify>start" << true;
        // A new state is appended after the others, without edges, and the empty callback is
        // accepted.
        QTest::newRow("new state") << Edit(
            [](LlmViewModel &model) { model.applyStateEdit(StateSlot::newState(), "end", "", {}); })
                                   << "start>qualify | qualify>start | end" << false;
    }

    void structuralEditsSaveAtOnce()
    {
        QFETCH(Edit, edit);
        LlmViewModel model(m_saved, *m_store);
        // The answer is the record without the edit, so ending with m_saved shows that the
        // platform's answer wins over the local change.
        answerUpdatesWith(m_saved);
        edit(model);
        QTRY_COMPARE(requestsTo(*m_server, "PATCH /update-kelvra-llm/llm_1"), 1);
        const QJsonObject body = lastUpdate();
        // The sent states are decoded again and written in the notation, so one short string
        // checks their order, names and edges.
        const auto sent =
            Kelvra::Json::decode<QList<Kelvra::LlmState>>(QJsonDocument(body.value("states").toArray()).toJson());
        QVERIFY(sent.ok());
        QTEST(notationOf(*sent), "states");
        QFETCH(bool, endCall);
        QCOMPARE(body.value("general_tools").isArray(), endCall);
        // Both copies become what the platform answered.
        QTRY_VERIFY(!model.hasChanges());
        QCOMPARE(model.llm(), m_saved);
    }

    // Two quick structural edits while the platform answers the first late:
    // the second is sent only once the first is answered, carries both, and
    // is what both copies end with (sent at once, the late first answer
    // arrived last and put the older record back).
    void quickEditsSaveInTurnAndEndWithTheLast()
    {
        const Kelvra::GeneralTool endCall = LlmEditRules::generalToolCatalogue().first();
        Kelvra::Llm first = m_saved;
        LlmEditRules::moveStates(first, {1}, 0);
        first.lastModificationTimestamp = 101;
        // Built on top of the first record, so it holds both the move and the tool. Timestamps
        // 100, 101 and 102 tell the saved, first and second records apart.
        Kelvra::Llm second = first;
        LlmEditRules::setToolEnabled(second, endCall, true);
        second.lastModificationTimestamp = 102;

        LlmViewModel model(m_saved, *m_store);
        // The first answer comes slowly, which leaves time for an update sent too early to show
        // itself.
        m_server->setReplyFor("/update-kelvra-llm/llm_1",
                              Reply{.body = encoded(first), .behaviour = Reply::Behaviour::Drip, .dripInterval = 2});
        std::optional<qint64> savedWhenTheSecondCame;
        connect(m_server, &TestHttpServer::requestReceived, this, [&] {
            const int updates = requestsTo(*m_server, "PATCH /update-kelvra-llm/llm_1");
            // Also true for reads that arrive between the two updates; setting the same replies
            // again changes nothing.
            if (updates == 1) {
                answerUpdatesWith(first);
                // Must follow answerUpdatesWith(), which sets a reply for this path as well and
                // would otherwise put the first record back.
                m_server->setReplyFor("/update-kelvra-llm/llm_1", Reply{.body = encoded(second)});
            } else if (updates == 2 && !savedWhenTheSecondCame) {
                // Records the model's saved copy at the moment the second update arrives. The
                // check for an empty optional keeps later requests from overwriting it.
                savedWhenTheSecondCame = model.llm().lastModificationTimestamp;
                answerUpdatesWith(second);
            }
        });

        model.moveStates({1}, 0);
        // Called in the same event loop turn as the move, so the first save cannot have been
        // answered yet.
        model.setToolEnabled(endCall, true);
        QVERIFY(model.isSaving());
        QTRY_VERIFY_WITH_TIMEOUT(savedWhenTheSecondCame.has_value(), 20000);
        // 101 means the first answer had been applied before the second update was sent; 100 would
        // mean that both were under way together.
        QCOMPARE(*savedWhenTheSecondCame, 101);
        const QJsonObject body = lastUpdate();
        QCOMPARE(body.value("general_tools").toArray().size(), 1);
        QCOMPARE(body.value("states").toArray().first().toObject().value("name").toString(), "qualify");
        QTRY_VERIFY_WITH_TIMEOUT(!model.isSaving(), 20000);
        QCOMPARE(model.llm(), second);
        QVERIFY(!model.hasChanges());
        // Exactly two updates: the edits are neither merged into one nor sent again.
        QCOMPARE(requestsTo(*m_server, "PATCH /update-kelvra-llm/llm_1"), 2);
    }

    void deletionAsksFirstThenDeletesAndSaves()
    {
        LlmViewModel model(m_saved, *m_store);
        answerUpdatesWith(m_saved);
        // There are only two states, so index 5 is out of range and must not open the dialog.
        model.requestStateDeletion(5);
        QVERIFY(!model.showingConfirmationDialog());
        model.requestStateDeletion(1);
        QVERIFY(model.showingConfirmationDialog());
        QCOMPARE(model.confirmationDialogMessage(),
                 QStringLiteral("Are you sure you want to delete the state 'qualify'?"));
        QCOMPARE(model.editableLlm(), m_saved);
        // The first call returns the stored action and the second runs it, as the confirm button
        // would. Until then the record is unchanged.
        model.confirmationAction()();
        QVERIFY(!model.showingConfirmationDialog());
        QTRY_COMPARE(requestsTo(*m_server, "PATCH /update-kelvra-llm/llm_1"), 1);
        const QJsonObject body = lastUpdate();
        QCOMPARE(body.value("states").toArray().size(), 1);
        // Deleting qualify also removes the edge from start that led to it, so no edge points to a
        // missing state.
        QCOMPARE(body.value("states").toArray().first().toObject().value("edges").toArray().size(), 0);
        QCOMPARE(body.value("starting_state").toString(), QStringLiteral("start"));
    }

    void modelChangeSavesThenReadsTheListAgain()
    {
        // Starts after init() has waited for the first fetch, so that fetch's elapsed-time line is
        // not in the count at the end.
        OutputCapture output;
        LlmViewModel model(m_saved, *m_store);
        Kelvra::Llm stored = m_saved;
        stored.model = QStringLiteral("claude-3-haiku");
        answerUpdatesWith(stored);
        model.changeModel(QStringLiteral("claude-3-haiku"));
        QCOMPARE(model.editableLlm().model, QStringLiteral("claude-3-haiku"));
        // The save's own re-read, timed, and the model change's, untimed.
        QTRY_COMPARE(requestsTo(*m_server, "GET /list-kelvra-llms"), 2);
        QCOMPARE(lastUpdate().value("model").toString(), QStringLiteral("claude-3-haiku"));
        QCOMPARE(model.llm(), stored);
        // Two list reads but a single line, since only the save's own read is timed.
        QTRY_COMPARE(output.linesStartingWith(QStringLiteral("fetchLlms: ")).size(), 1);
    }

    void addEdgeWithoutDestinationOnlyWritesItsLine()
    {
        OutputCapture output;
        LlmViewModel model(m_saved, *m_store);
        QSignalSpy changed(&model, &LlmViewModel::editableLlmChanged);
        // The start state already leads to qualify and is not offered as its own destination, so
        // none is left.
        model.addEdge(StateSlot::at(0), "start");
        QCOMPARE(model.editableLlm(), m_saved);
        QCOMPARE(changed.size(), 0);
        // Compares the whole captured output, so any further line would fail the test as well.
        QCOMPARE(output.lines(), QStringList{"No available states to add as an edge destination."});
    }

    void discardRestoresTheSavedCopy()
    {
        LlmViewModel model(m_saved, *m_store);
        model.addEdge(StateSlot::at(1), "qualify");
        model.setEdgeDescription(StateSlot::at(1), 1, "loop");
        model.setGeneralPrompt("changed");
        QVERIFY(model.hasChanges());
        QSignalSpy endEditing(&model, &LlmViewModel::endTextEditingRequested);
        // Restores the editable copy and asks open text fields once to end editing.
        model.discardChanges();
        QCOMPARE(model.editableLlm(), m_saved);
        QCOMPARE(endEditing.size(), 1);
        // Neither the edits above nor the discard has sent anything to the platform.
        QVERIFY(m_server->requests().isEmpty());
    }
};

// The view model and the store are tested without widgets; a core application supplies the event
// loop for the network and the waits.
QTEST_GUILESS_MAIN(LlmViewModelTest)
#include "tst_llm_view_model.moc"
