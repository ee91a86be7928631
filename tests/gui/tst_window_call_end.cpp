// A call that ends by itself in the window, against the sandbox: its media
// server dies mid-call. The alert says the media server went away (not
// that the agent left), and offers the call's record, whose transcript
// went with the call screen. Runs in a loopback-only network namespace;
// the sandbox has no media server afterwards.

#include "AccessibleTree.h"
#include "AppAgainstSandbox.h"
#include "Sandbox.h"
#include "Waits.h"
#include "calls/CallDetailView.h"
#include "calls/CallView.h"
#include "calls/CallViewModel.h"
#include "core/Store.h"
#include "main_window/DetailColumn.h"
#include "main_window/MainWindow.h"
#include "main_window/Sidebar.h"
#include "widgets/Dialogs.h"

#include <QAbstractButton>
#include <QListView>
#include <QProcess>
#include <QTemporaryDir>
#include <QTest>

using namespace Quillet;

// Drives the window through one live call and cuts the call's media server off in the middle of
// it. Setup makes a silent microphone file and starts the app on the sandbox; the test then picks
// the agent in the sidebar, presses "Call" and waits for the call screen before killing the
// server. The answer to the alert is arranged before the kill, since the alert comes up by itself
// while the test waits. The app and the sandbox live in members, so setup, test and cleanup share
// one running pair.
class WindowCallEndTest : public QObject {
    Q_OBJECT

    std::unique_ptr<Sandbox> m_sandbox;
    QTemporaryDir m_audio;
    std::unique_ptr<QuilletApp> m_app;

private Q_SLOTS:
    void initTestCase()
    {
        // Skipping in initTestCase skips the whole class, so neither sox nor a sandbox is needed
        // outside the namespace.
        if (!Sandbox::inLoopbackNamespace())
            QSKIP("live calls run inside a loopback-only network namespace (scripts/loopback-only)");
        m_sandbox = std::make_unique<Sandbox>();
        QVERIFY2(m_sandbox->isRunning(), qPrintable(m_sandbox->problem()));
        const QString microphone = m_audio.filePath("silence.wav");
        // With -n as its input sox generates the sound itself: 60 seconds of mono silence.
        // execute() waits for it to finish and returns a negative code when sox cannot be started,
        // so a machine without it fails here and not during the call.
        QCOMPARE(QProcess::execute("sox", {"-n", "-r", "48000", "-c", "1", microphone, "trim", "0", "60"}), 0);
        m_app = startAgainst(*m_sandbox, {"--mic", microphone, "--speaker", m_audio.filePath("heard.wav")});
        QVERIFY(m_app);
        QVERIFY(QTest::qWaitForWindowExposed(m_app->mainWindow()));
    }

    void cleanupTestCase()
    {
        // The app goes first, so that it never outlives the server it talks to.
        m_app.reset();
        m_sandbox.reset();
    }

    void aLostMediaServerIsSaidAndTheRecordOffered()
    {
        MainWindow *window = m_app->mainWindow();
        Store &store = Store::shared();
        CallViewModel &calls = *m_app->callViewModel();
        const QString agentId = m_sandbox->greetingAgentId();
        QVERIFY(!agentId.isEmpty());
        QTRY_VERIFY_WITH_TIMEOUT(store.agents()->rowOf(agentId) >= 0, 20000);
        QTest::mouseClick(window->findChild<QAbstractButton *>("segmentAgents"), Qt::LeftButton);
        QListView *agents = window->sidebar()->listView(SegmentIndex::agent);
        // Uses the store's row as the view's row, which holds only while the list shows the agents
        // unfiltered and in the store's order.
        const QModelIndex row = agents->model()->index(store.agents()->rowOf(agentId), 0);
        // Without scrolling, the rectangle of a row further down lies outside the viewport and the
        // click misses it.
        agents->scrollTo(row);
        QTest::mouseClick(agents->viewport(), Qt::LeftButton, {}, agents->visualRect(row).center());
        QAbstractButton *call = waitFor([&] { return shownWidgetNamed(window->detailColumn(), "Call"); }, 20000);
        QVERIFY(call);
        QTest::mouseClick(call, Qt::LeftButton);
        QTRY_VERIFY_WITH_TIMEOUT(calls.isCalling(), 20000);
        QVERIFY(waitFor([&] { return qobject_cast<CallView *>(window->detailColumn()->currentScreen()); }));

        // The result is dropped: dialogs shown up to here must not count towards the single one
        // expected below.
        Dialogs::takeShown();
        Dialogs::answerNext(Dialogs::Answer::action);
        m_sandbox->killMediaServer();
        const QList<Dialogs::Shown> shown = waitForDialogs(60000);
        QCOMPARE(shown.size(), 1);
        QVERIFY2(shown.first().message.startsWith("The call ended: The connection to the media server was lost"),
                 qPrintable(shown.first().message));
        QVERIFY(!shown.first().message.contains("agent", Qt::CaseInsensitive));
        QVERIFY(!shown.first().details.isEmpty());
        QCOMPARE(shown.first().action, QStringLiteral("Open Call Record"));

        // Answered with "Open Call Record": the call's record in "Calls".
        auto *record = waitFor(
            [&] {
                // Null until the screen is a call's record and belongs to this agent, so the wait
                // goes on while the call screen or another record is still shown.
                auto *detail = qobject_cast<CallDetailView *>(window->detailColumn()->currentScreen());
                return detail && detail->call().agentId == agentId ? detail : nullptr;
            },
            20000);
        QVERIFY(record);
        // The click on the agent had left the sidebar on its agents, so this shows that the
        // alert's action switched the segment too.
        QCOMPARE(store.selectedIndex(), SegmentIndex::call);
        QVERIFY(!calls.isCalling());
    }
};

QTEST_MAIN(WindowCallEndTest)
#include "tst_window_call_end.moc"
