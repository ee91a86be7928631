// The call screen during a real call with the sandbox's agent: pressing the
// call button connects, the agent's greeting and the caller's words appear
// as bubbles that grow and stay scrolled into view, a second press ends the
// call, and a second later the call is in the Store's call list. Runs inside
// the loopback-only network namespace.

#include "MemorySecretStore.h"
#include "Sandbox.h"
#include "calls/CallButton.h"
#include "calls/CallView.h"
#include "calls/CallViewModel.h"
#include "calls/ChatBubble.h"
#include "calls/MessageView.h"
#include "calls/TranscriptView.h"
#include "common/SyncWait.h"
#include "core/ImageLoader.h"
#include "core/PerceivedText.h"
#include "core/Store.h"
#include "rest/RESTClient.h"

#include <QAccessible>
#include <QLabel>
#include <QProcess>
#include <QPushButton>
#include <QScrollBar>
#include <QStandardPaths>
#include <QTemporaryDir>
#include <QTest>

using namespace Quillet;

class CallViewLiveTest : public QObject {
    Q_OBJECT

    std::unique_ptr<Sandbox> m_sandbox;
    QTemporaryDir m_audio;
    QString m_agentId;

    // The application's objects for one call against the sandbox, with the
    // phrase as the microphone and the speaker muted.
    struct Application {
        APIKeyManager keys;
        Kelvra::ServiceEndpoints endpoints;
        Store store;
        CallViewModel calls;

        Application(const Sandbox &sandbox, const QString &microphone)
            : keys(std::make_unique<MemorySecretStore>(
                  std::make_shared<MemorySecretStore::Contents>(MemorySecretStore::Contents{sandbox.apiKey()})))
            , endpoints(*Kelvra::ServiceEndpoints::resolve(sandbox.baseUrl(), sandbox.mediaUrl()))
            , store(keys, endpoints)
            , calls(keys, endpoints, Kelvra::LiveKit::AudioDevices{.microphoneWav = microphone, .muteSpeaker = true})
        {
        }
    };

private Q_SLOTS:
    void initTestCase()
    {
        if (!Sandbox::inLoopbackNamespace())
            QSKIP("live calls run inside a loopback-only network namespace (scripts/loopback-only)");
        QStandardPaths::setTestModeEnabled(true);
        m_sandbox = std::make_unique<Sandbox>();
        QVERIFY2(m_sandbox->isRunning(), qPrintable(m_sandbox->problem()));
        // The caller speaks after a pause, once the agent is there to hear it.
        const QString spoken = m_audio.filePath("spoken.wav");
        QCOMPARE(QProcess::execute("espeak-ng", {"-v", "en-us", "-w", spoken, "hello, I would like to book a table"}),
                 0);
        QCOMPARE(QProcess::execute("sox", {spoken, m_audio.filePath("phrase.wav"), "pad", "1.5"}), 0);

        m_agentId = m_sandbox->greetingAgentId();
        QVERIFY(!m_agentId.isEmpty());
    }

    void cleanupTestCase() { m_sandbox.reset(); }

    void callFromTheCallScreen()
    {
        Application application(*m_sandbox, m_audio.filePath("phrase.wav"));
        Store &store = application.store;
        CallViewModel &calls = application.calls;
        Kelvra::syncWait(store.fetchAgents());
        const int row = store.agents()->rowOf(m_agentId);
        QVERIFY(row >= 0);
        QCOMPARE(store.calls()->rowCount(), 0);

        CallView view(store, calls, ImageLoader::shared(), m_agentId);
        view.resize(600, 500);
        view.show();
        QVERIFY(QTest::qWaitForWindowExposed(&view));
        QCOMPARE(view.findChild<QLabel *>("agentNameTitle")->text(),
                 isolatedText(store.agents()->items().at(row).agentName));

        double loudestMicrophone = 0;
        connect(&calls, &CallViewModel::microphoneLevelChanged, this,
                [&] { loudestMicrophone = std::max(loudestMicrophone, calls.microphoneLevel()); });
        QTest::mouseClick(view.callButton(), Qt::LeftButton);
        QTRY_VERIFY_WITH_TIMEOUT(calls.isCalling(), 20000);
        QCOMPARE(QAccessible::queryAccessibleInterface(view.callButton())->text(QAccessible::Name),
                 QString("End Call"));
        auto *status = view.findChild<QLabel *>("callStatus");
        QVERIFY2(status->text().contains("Connected"), qPrintable(status->text()));

        // The agent's greeting arrives first, then the caller's words.
        TranscriptView *transcript = view.transcriptView();
        QTRY_VERIFY_WITH_TIMEOUT(transcript->count() >= 1, 20000);
        QCOMPARE(transcript->messageView(0)->roleLabel()->text(), QString("Assistant"));
        QTRY_VERIFY_WITH_TIMEOUT(transcript->count() >= 2, 40000);
        QCOMPARE(transcript->messageView(1)->roleLabel()->text(), QString("You"));
        QVERIFY(!transcript->messageView(1)->bubble()->content().isEmpty());
        QCOMPARE(transcript->verticalScrollBar()->value(), transcript->verticalScrollBar()->maximum());
        QVERIFY(loudestMicrophone > 0.3);
        QVERIFY2(status->text().contains("Agent "), qPrintable(status->text()));

        // Ctrl+M mutes and unmutes; the button's name says which it does.
        view.activateWindow();
        QVERIFY(QTest::qWaitForWindowActive(&view));
        QTest::keyClick(&view, Qt::Key_M, Qt::ControlModifier);
        QTRY_VERIFY(calls.isMuted()); // a shortcut clicks the button a moment later
        QCOMPARE(view.muteButton()->text(), QString("Unmute"));
        QCOMPARE(QAccessible::queryAccessibleInterface(view.muteButton())->text(QAccessible::Name),
                 QString("Unmute microphone, muted now"));
        QTest::keyClick(&view, Qt::Key_M, Qt::ControlModifier);
        QTRY_VERIFY(!calls.isMuted());
        QCOMPARE(view.muteButton()->accessibleName(), QString("Mute microphone"));

        QTest::mouseClick(view.callButton(), Qt::LeftButton);
        QTRY_VERIFY_WITH_TIMEOUT(!calls.isCalling(), 10000);
        QCOMPARE(view.callButton()->accessibleName(), QString("Call"));
        QCOMPARE(calls.connectionText(), QString("Ended"));
        QVERIFY(!view.muteButton()->isEnabled());
        // The follow-up re-reads the call list: the call is in the history.
        // (A start slower than a second has the start's follow-up read the
        // list before the call was made: the end's brings it.)
        QTRY_VERIFY_WITH_TIMEOUT(store.calls()->rowCount() > 0 && store.calls()->items().first().agentId == m_agentId,
                                 10000);
    }

    // No microphone to open: the room stays joined, so the call runs (the
    // agent's greeting arrives) and can be ended, and the alert says it goes
    // on without the microphone rather than that it failed to start.
    void withoutAMicrophoneTheCallGoesOn()
    {
        Application application(*m_sandbox, m_audio.filePath("no-such-microphone.wav"));
        CallViewModel &calls = application.calls;
        calls.makeCall(m_agentId);
        QTRY_VERIFY_WITH_TIMEOUT(calls.showingAlert(), 30000);
        QVERIFY2(calls.alertMessage().startsWith(QStringLiteral("The call goes on without your microphone: ")),
                 qPrintable(calls.alertMessage()));
        QVERIFY(calls.isCalling());
        QTRY_VERIFY_WITH_TIMEOUT(calls.entries()->rowCount() >= 1, 20000);
        calls.endCall();
        QTRY_VERIFY_WITH_TIMEOUT(!calls.isCalling(), 20000);
    }

    // The agent leaving ends the call, and the screen says why instead of
    // going quiet.
    void theAgentLeavingEndsTheCallWithAMessage()
    {
        Application application(*m_sandbox, m_audio.filePath("phrase.wav"));
        CallViewModel &calls = application.calls;
        calls.makeCall(m_agentId);
        QTRY_VERIFY_WITH_TIMEOUT(calls.isCalling(), 20000);
        // The agent is in the room: its greeting arrived.
        QTRY_VERIFY_WITH_TIMEOUT(calls.entries()->rowCount() >= 1, 20000);
        QCOMPARE(m_sandbox->control("POST", QStringLiteral("_control/agents-vanish")), 200);
        QTRY_VERIFY_WITH_TIMEOUT(!calls.isCalling(), 20000);
        QTRY_VERIFY(calls.showingAlert());
        QVERIFY2(calls.alertMessage().startsWith(QStringLiteral("The call ended: ")), qPrintable(calls.alertMessage()));
        QCOMPARE(calls.connectionText(), QStringLiteral("Ended: The agent left the call"));
    }
};

QTEST_MAIN(CallViewLiveTest)
#include "tst_call_view_live.moc"
