// The live call screen, the call button row and a past call's details,
// driven through their buttons against a loopback server that plays the
// platform: the call button's states and names, a refused start and its
// "Error" alert, the one-second follow-up that re-reads the call list, and
// when a past call can be called again.

#include "AccessibleTree.h"
#include "MemorySecretStore.h"
#include "TestHttpServer.h"
#include "Waits.h"
#include "call/KelvraClient.h"
#include "calls/AgentImage.h"
#include "calls/CallButton.h"
#include "calls/CallDetailView.h"
#include "calls/CallView.h"
#include "calls/CallViewModel.h"
#include "calls/TranscriptView.h"
#include "core/ImageLoader.h"
#include "core/PerceivedText.h"
#include "core/Store.h"
#include "widgets/Dialogs.h"

#include <QAccessible>
#include <QApplication>
#include <QBuffer>
#include <QLabel>
#include <QSignalSpy>
#include <QStandardPaths>
#include <QTest>
#include <QTimer>
#include <QToolButton>

using namespace Quillet;
using Reply = TestHttpServer::Reply;

namespace {

// Builds a new server, key manager, Store and call view model for each test, so replies, request
// counts and call state do not carry over. A test sets replies and queues dialog answers, shows a
// view, acts on it, then polls the server's request list or the view model until the outcome is
// there. No call gets through to the server: creating one is refused or left hanging, and tests
// that need a running call push the state into the client by hand. The small functions before the
// class make the least data a view needs.
Reply ok(const QByteArray &body)
{
    return Reply{.body = body};
}

// The voice id is derived from the agent's: "agent_7" gets "voice-agent_7". The avatar test relies
// on this when it makes the matching voice.
Kelvra::AgentDetail agent(const QString &id, const QString &name)
{
    Kelvra::AgentDetail detail;
    detail.agentId = id;
    detail.agentName = name;
    detail.voiceId = QStringLiteral("voice-") + id;
    return detail;
}

// An ended call of agent_7, one of the agents init() lists. Only the type varies, since that is
// what decides whether the call can be made again.
Kelvra::CallDetails pastCall(const QString &callType)
{
    Kelvra::CallDetails call;
    call.callId = QStringLiteral("call_1");
    call.agentId = QStringLiteral("agent_7");
    call.callType = callType;
    call.callStatus = QStringLiteral("ended");
    call.startTimestamp = 1700000000123;
    // Three lines but two messages: the last line names no speaker, so it continues the user's.
    call.transcript = QStringLiteral("Agent: Hello\nUser: Hi there\nthanks");
    return call;
}

int countRequests(const TestHttpServer &server, const QByteArray &target)
{
    int count = 0;
    // The query is cut off before comparing, so "/v2/list-calls?limit=5" counts for
    // "/v2/list-calls". The rest has to match in full; a longer path does not count.
    for (const TestHttpServer::Request &request : server.requests())
        count += request.target.split('?').first() == target ? 1 : 0;
    return count;
}

} // namespace

class CallViewsTest : public QObject {
    Q_OBJECT

    TestHttpServer *m_server = nullptr;
    // Lives as long as one test, like the pointers around it: init() makes them and cleanup()
    // deletes them.
    std::unique_ptr<APIKeyManager> m_keys;
    Store *m_store = nullptr;
    CallViewModel *m_calls = nullptr;

    // The client is found among the view model's child objects and dereferenced unchecked, so it
    // has to exist from the view model's construction on.
    Kelvra::KelvraClient &client() { return *m_calls->findChild<Kelvra::KelvraClient *>(); }

    // Reports a state as the client would on a real call, with no request made and no agent
    // chosen. The wait is there because isCalling() may follow later. On a timeout the macro
    // returns from this helper only, and the calling test runs on with the failure recorded.
    void setCalling(bool calling)
    {
        client().onCallState(calling ? Kelvra::CallState::connected : Kelvra::CallState::disconnected);
        QTRY_COMPARE(m_calls->isCalling(), calling);
    }

    static void showAndWait(QWidget &widget)
    {
        widget.resize(600, 700);
        widget.show();
        QVERIFY(QTest::qWaitForWindowExposed(&widget));
    }

private Q_SLOTS:
    // Runs once, ahead of every use of ImageLoader::shared() in the tests.
    void initTestCase()
    {
        // The image loader's disk cache goes to a test directory.
        QStandardPaths::setTestModeEnabled(true);
    }

    void init()
    {
        m_server = new TestHttpServer(this);
        // Set before the Store is made, because the Store asks for this list on its own as soon as
        // it exists.
        m_server->setReplyFor("/list-kelvra-llms", ok("[]"));
        auto secret = std::make_shared<MemorySecretStore::Contents>();
        secret->text = QStringLiteral("sk-test");
        m_keys = std::make_unique<APIKeyManager>(std::make_unique<MemorySecretStore>(secret));
        const Kelvra::ServiceEndpoints endpoints{m_server->baseUrl(), QStringLiteral("ws://127.0.0.1:9"),
                                                 QStringLiteral("kelvra_apikey@test")};
        m_store = new Store(*m_keys, endpoints);
        m_calls = new CallViewModel(*m_keys, endpoints, Kelvra::LiveKit::AudioDevices{.muteSpeaker = true});
        // The Store's first fetch of the LLM list is not what these tests watch.
        QTRY_COMPARE(countRequests(*m_server, "/list-kelvra-llms"), 1);
        // Has to come after the wait: cleared sooner, the Store's own request could still arrive
        // and be counted in a test. The replies the tests use are set after it.
        m_server->clear();
        m_server->setReplyFor("/v2/list-calls", ok("[]"));
        // Refusal is the default, so a started call ends soon and raises its alert. A test that
        // wants another course replaces this reply.
        m_server->setReplyFor("/v2/create-web-call",
                              Reply{.status = 401, .body = R"({"error_message":"Invalid API key"})"});
        // Put straight into the list, so no request for agents is needed or counted.
        m_store->agents()->setItems({agent("agent_7", "Front Desk"), agent("agent_8", "Billing")});
        Dialogs::takeShown();
    }

    void cleanup()
    {
        // The view model and the Store go while the key manager and the server they were built on
        // still exist. The server is deleted here even though it has a parent, or each test would
        // leave one behind until the end.
        delete m_calls;
        delete m_store;
        m_keys.reset();
        delete m_server;
    }

    void callButtonFollowsTheCallState()
    {
        CallButtonRow row(*m_store, *m_calls, "agent_7");
        showAndWait(row);
        CallButton *button = row.button();
        // The same interface is read before, during and after the call, so the name has to be
        // worked out anew at each reading.
        QAccessibleInterface *access = QAccessible::queryAccessibleInterface(button);
        QCOMPARE(access->role(), QAccessible::Button);
        QCOMPARE(access->text(QAccessible::Name), QString("Call"));
        QCOMPARE(button->toolTip(), QString("Call"));
        QCOMPARE(button->focusPolicy(), Qt::StrongFocus);

        setCalling(true);
        QCOMPARE(access->text(QAccessible::Name), QString("End Call"));
        QVERIFY(button->isEnabled());
        setCalling(false);
        QCOMPARE(access->text(QAccessible::Name), QString("Call"));
    }

    void refusedStartShowsTheErrorAlertAndRereadsTheCalls()
    {
        CallView view(*m_store, *m_calls, ImageLoader::shared(), "agent_7");
        showAndWait(view);
        // Queued first: the refusal arrives later, from the event loop, and the alert it raises
        // needs an answer waiting.
        Dialogs::answerNext(Dialogs::Answer::ok);

        QTest::mouseClick(view.callButton(), Qt::LeftButton);

        const QList<Dialogs::Shown> shown = waitForDialogs();
        QVERIFY(!shown.isEmpty());
        QCOMPARE(shown.size(), 1);
        QCOMPARE(shown.first().title, QString("Error"));
        // Status 401 turns into the app's own words about the key. What the server said, its
        // error_message, is kept apart in the details.
        QCOMPARE(shown.first().message,
                 QString("Failed to start conversation: Your API key was refused — check it in Settings."));
        QCOMPARE(shown.first().details, "The platform says: " + isolatedText(QStringLiteral("Invalid API key")));
        QCOMPARE(shown.first().action, QString());
        // Exactly one request: a refused start is not tried again.
        QCOMPARE(countRequests(*m_server, "/v2/create-web-call"), 1);
        // Answering the alert put the flag down; the button stays green.
        QVERIFY(!m_calls->showingAlert());
        QVERIFY(!m_calls->isCalling());
        QCOMPARE(view.callButton()->accessibleName(), QString("Call"));
        // A second later, with no call running, the call list is read again.
        QTRY_COMPARE_WITH_TIMEOUT(countRequests(*m_server, "/v2/list-calls"), 1, 3000);
    }

    void anAlertRaisedOutOfSightShowsWhenTheViewAppears()
    {
        // No view exists yet, so the flag goes up with nothing to show it, and the list of shown
        // dialogs stays empty.
        m_calls->makeCall("agent_7");
        QTRY_VERIFY(m_calls->showingAlert());
        QVERIFY(Dialogs::takeShown().isEmpty());

        Dialogs::answerNext(Dialogs::Answer::ok);
        CallButtonRow row(*m_store, *m_calls, "agent_7");
        showAndWait(row);
        // The row finds the flag already up when it appears, shows the alert once, and the queued
        // answer takes the flag down.
        QTRY_VERIFY(!m_calls->showingAlert());
        QCOMPARE(Dialogs::takeShown().size(), 1);
    }

    void noFollowUpWhileACallStarts()
    {
        CallButtonRow row(*m_store, *m_calls, "agent_7");
        showAndWait(row);
        Dialogs::answerNext(Dialogs::Answer::ok);
        // Marks a moment safely after the one-second follow-up: it fires 1.5 s after the click,
        // when a re-read would already have been asked for.
        QTimer pastTheFollowUp;
        pastTheFollowUp.setSingleShot(true);
        QSignalSpy passed(&pastTheFollowUp, &QTimer::timeout);

        // A call still starting when the second has passed (its web call
        // not created yet) is on its way: it is not re-read either.
        m_server->setReplyFor("/v2/create-web-call", Reply{.behaviour = Reply::Behaviour::Hang});
        row.button()->click();
        pastTheFollowUp.start(1500);
        QTRY_VERIFY(m_calls->isStarting());

        // wait() needs a timeout that is still to come, so the start above has to be seen within
        // the 1.5 s. The 3000 is only the upper limit.
        QVERIFY(passed.wait(3000));
        QCOMPARE(countRequests(*m_server, "/v2/list-calls"), 0);
    }

    void titleIsTheCalledAgentsName_data()
    {
        QTest::addColumn<QString>("agentId");
        QTest::addColumn<QString>("title");

        QTest::newRow("agent in the list") << "agent_8" << "Billing";
        // An agent that is not listed gives an empty title, not its id.
        QTest::newRow("agent not in the list") << "agent_gone" << "";
    }

    void titleIsTheCalledAgentsName()
    {
        QFETCH(QString, agentId);
        QFETCH(QString, title);
        CallView view(*m_store, *m_calls, ImageLoader::shared(), agentId);
        showAndWait(view);
        auto *label = view.findChild<QLabel *>("agentNameTitle");
        // One isolated run, which screen readers hear whole however the
        // label elides it.
        QCOMPARE(label->text(), isolatedText(title));
        QCOMPARE(label->accessibleName(), isolatedText(title));
        // The name follows the agent list.
        m_store->agents()->setItems({agent(agentId, "Renamed")});
        // Read without a wait, so the label changes within setItems(). For "agent_gone" this is
        // also the case of an agent that is listed only later: the title goes from empty to a
        // name.
        QCOMPARE(label->text(), isolatedText("Renamed"));
        QVERIFY(view.findChild<AgentImage *>()->avatarUrl().isEmpty());
    }

    void avatarIsTheAgentsVoiceImageInACircle()
    {
        // Twice as wide as high, so filling the round picture takes more than drawing the image as
        // it is.
        QImage red(64, 32, QImage::Format_RGB32);
        red.fill(Qt::red);
        QByteArray png;
        {
            // The buffer lives in a block of its own, so it is closed and gone before the bytes
            // are handed to the server.
            QBuffer buffer(&png);
            buffer.open(QIODevice::WriteOnly);
            red.save(&buffer, "PNG");
        }
        m_server->setReplyFor("/avatar.png", Reply{.body = png, .contentType = "image/png"});
        Kelvra::Voice voice;
        voice.voiceId = "voice-agent_7";
        // Joined without a slash, so baseUrl() has to end in one for the request to be
        // "/avatar.png".
        voice.avatarUrl = m_server->baseUrl() + "avatar.png";
        m_store->voices()->setItems({voice});

        CallView view(*m_store, *m_calls, ImageLoader::shared(), "agent_7");
        showAndWait(view);
        auto *image = view.findChild<AgentImage *>();
        QCOMPARE(image->avatarUrl(), QUrl());
        Dialogs::answerNext(Dialogs::Answer::ok);
        m_calls->makeCall("agent_7");
        // Already set when makeCall() returns, before the server has refused. The picture itself
        // comes later, hence the polling on the next line.
        QCOMPARE(image->avatarUrl(), QUrl(voice.avatarUrl));
        QTRY_COMPARE(image->grab().toImage().pixelColor(50, 50), QColor(Qt::red));
        const QImage drawn = image->grab().toImage();
        // A grab is in device pixels: 100 by 100 at a ratio of 1, 200 by 200 at 2.
        QCOMPARE(drawn.size(), QSize(100, 100) * image->devicePixelRatio());
        // The corner pixel is outside the circle: at a ratio of 1, (2, 2) is about 68 from the
        // centre (50, 50), and the radius is 50. At 2 it is further out still, while (50, 50)
        // above stays inside.
        QVERIFY(drawn.pixelColor(2, 2) != QColor(Qt::red));
    }

    void pastCallShowsItsTranscript()
    {
        CallDetailView view(*m_store, *m_calls, pastCall("web_call"));
        showAndWait(view);
        QCOMPARE(view.transcriptView()->count(), 2);
        QAccessibleInterface *root = QAccessible::queryAccessibleInterface(&view);
        QVERIFY(findAccessible(root, QAccessible::StaticText, "Hello"));
        // A continuation line is a soft line break in Markdown.
        QVERIFY(findAccessible(root, QAccessible::StaticText, "Hi there thanks"));
        QVERIFY(findAccessible(root, QAccessible::Button, "Call"));
        QCOMPARE(view.callButton()->toolTip(), QString("Call"));
    }

    void pastCallButtonRules_data()
    {
        QTest::addColumn<QString>("callType");
        QTest::addColumn<bool>("calling");
        QTest::addColumn<bool>("enabled");

        // One case of four allows a call: a web call while no other is running. A phone call stays
        // disabled in either state.
        QTest::newRow("web call, idle") << "web_call" << false << true;
        QTest::newRow("web call, while calling") << "web_call" << true << false;
        QTest::newRow("phone call, idle") << "phone_call" << false << false;
        QTest::newRow("phone call, while calling") << "phone_call" << true << false;
    }

    void pastCallButtonRules()
    {
        QFETCH(QString, callType);
        QFETCH(bool, calling);
        QFETCH(bool, enabled);
        CallDetailView view(*m_store, *m_calls, pastCall(callType));
        showAndWait(view);
        // Set after the view is shown, so the button has to follow the change and not just start
        // out right.
        if (calling)
            setCalling(true);
        QCOMPARE(view.callButton()->isEnabled(), enabled);
        if (calling) {
            setCalling(false);
            // Hanging up gives the button back to a web call only; a phone call was never waiting
            // for the line.
            QCOMPARE(view.callButton()->isEnabled(), callType == "web_call");
        }
    }

    void pastCallButtonCallsTheAgentAgain()
    {
        CallDetailView view(*m_store, *m_calls, pastCall("web_call"));
        showAndWait(view);
        Dialogs::answerNext(Dialogs::Answer::ok);
        QTest::mouseClick(view.callButton(), Qt::LeftButton);
        // The agent is taken from the past call's record and is known at once, before any request
        // has gone out.
        QCOMPARE(m_calls->agentId(), std::optional<QString>("agent_7"));
        QTRY_COMPARE(countRequests(*m_server, "/v2/create-web-call"), 1);
        // The first request on record is the one that creates the call: init() cleared the list,
        // and the re-read comes a second later.
        QVERIFY(m_server->requests().first().body.contains("\"agent_id\":\"agent_7\""));
        const QList<Dialogs::Shown> shown = waitForDialogs();
        QVERIFY(!shown.isEmpty());
        QCOMPARE(shown.first().title, QString("Error"));
        QTRY_COMPARE_WITH_TIMEOUT(countRequests(*m_server, "/v2/list-calls"), 1, 3000);
    }
};

QTEST_MAIN(CallViewsTest)
#include "tst_call_views.moc"
