// A live call from the main window against the sandbox's talking agent:
// the call button, the call screen replacing the agent pane, bubbles that
// grow as the agent speaks, the agent row's in-call mark, the connection
// details and the event inspector, ending the call and finding it in
// "Calls" with the latency measured here; another agent during a call, and
// quitting during one. Runs in a loopback-only network namespace.

#include "AccessibleTree.h"
#include "AppAgainstSandbox.h"
#include "ModelRows.h"
#include "Sandbox.h"
#include "Waits.h"
#include "calls/CallDetailView.h"
#include "calls/CallEventInspector.h"
#include "calls/CallEventModel.h"
#include "calls/CallHeaderModel.h"
#include "calls/CallView.h"
#include "calls/CallViewModel.h"
#include "calls/ChatBubble.h"
#include "calls/LatencySummary.h"
#include "calls/TranscriptView.h"
#include "common/SyncWait.h"
#include "core/Store.h"
#include "editors/AgentDetailView.h"
#include "editors/AgentDetailViewModel.h"
#include "main_window/DetailColumn.h"
#include "main_window/MainWindow.h"
#include "main_window/QuilletApp.h"
#include "main_window/RowDelegates.h"
#include "main_window/Sidebar.h"
#include "rest/RESTClient.h"
#include "widgets/Dialogs.h"

#include <QAbstractButton>
#include <QApplication>
#include <QClipboard>
#include <QComboBox>
#include <QDir>
#include <QJsonDocument>
#include <QJsonObject>
#include <QLabel>
#include <QListView>
#include <QPlainTextEdit>
#include <QProcess>
#include <QPushButton>
#include <QRegularExpression>
#include <QSet>
#include <QSplitter>
#include <QTemporaryDir>
#include <QTest>
#include <QTimer>

using namespace Quillet;

namespace {

// Goes through the model it is handed, so with the inspector list's own model it answers just the
// rows the filter leaves, in their shown order.
QStringList kindsListed(const QAbstractItemModel &model)
{
    return rowTexts(model, CallEventModel::KindRole);
}

} // namespace

// Qt Test runs the slots in the order they are declared, and both tests share one sandbox, one app
// and one agent. The second test needs what the first leaves behind, the divider height in
// m_toolsHeight and the "Agents" segment on show, and it quits the app, so a test placed after it
// would find no open window.
class WindowCallTest : public QObject {
    Q_OBJECT

    std::unique_ptr<Sandbox> m_sandbox;
    // Holds the caller's speech, the recording of what was heard and the saved event log. Being a
    // QTemporaryDir it removes itself with the test object, by which time cleanupTestCase has
    // already let the app go.
    QTemporaryDir m_audio;
    std::unique_ptr<QuilletApp> m_app;
    // The agent both tests call; set once in initTestCase. Comparing with it also tells the called
    // agent from "another" one.
    QString m_agentId;
    // Where callFromTheWindow left the divider over the transcript.
    int m_toolsHeight = 0;

private Q_SLOTS:
    void initTestCase()
    {
        // A skip in initTestCase skips every test function too; cleanupTestCase then resets
        // pointers that are still null, which does nothing.
        if (!Sandbox::inLoopbackNamespace())
            QSKIP("live calls run inside a loopback-only network namespace (scripts/loopback-only)");
        describeApplication();
        m_sandbox = std::make_unique<Sandbox>();
        QVERIFY2(m_sandbox->isRunning(), qPrintable(m_sandbox->problem()));

        const QString spoken = m_audio.filePath("spoken.wav");
        const QString microphone = m_audio.filePath("phrase.wav");
        // QProcess::execute blocks until the tool ends and answers its exit code, or a negative
        // number if it could not start, so a machine without espeak-ng or sox fails here instead
        // of skipping.
        QCOMPARE(QProcess::execute(
                     "espeak-ng",
                     {"-v", "en-us", "-w", spoken, "hello can you hear me, I would like to book an appointment"}),
                 0);
        // Puts 1.5 seconds of silence before the words, so the caller does not speak from the
        // first instant of the microphone file.
        QCOMPARE(QProcess::execute("sox", {spoken, microphone, "pad", "1.5"}), 0);

        // An agent whose LLM configuration greets the caller.
        m_agentId = m_sandbox->greetingAgentId();
        QVERIFY(!m_agentId.isEmpty());

        // Both ends of the sound are files in m_audio, so the words "spoken" are the same on each
        // run and no sound device has to be there.
        m_app = startAgainst(*m_sandbox, {"--mic", microphone, "--speaker", m_audio.filePath("heard.wav")});
        QVERIFY(m_app);
        QVERIFY(QTest::qWaitForWindowExposed(m_app->mainWindow()));
    }

    void cleanupTestCase()
    {
        // The app goes first, while the sandbox it was started against is still there to answer
        // it.
        m_app.reset();
        m_sandbox.reset();
    }

    // One call followed from start to finish, each step resting on the one before: the ids noted
    // before the call identify the new one afterwards, and the turns measured during it give the
    // latency expected in its header.
    void callFromTheWindow()
    {
        MainWindow *window = m_app->mainWindow();
        Store &store = Store::shared();
        CallViewModel &calls = *m_app->callViewModel();
        QTest::mouseClick(window->findChild<QAbstractButton *>("segmentAgents"), Qt::LeftButton);
        // Both lists must have loaded before the ids are noted. With the calls still unread,
        // callsBefore would be empty and an old call would pass for the new one below; with c1 and
        // c2 noted, only a c3 at the top counts.
        QTRY_VERIFY_WITH_TIMEOUT(store.agents()->rowOf(m_agentId) >= 0 && store.calls()->rowCount() > 0, 20000);
        QSet<QString> callsBefore;
        for (const Kelvra::CallDetails &each : store.calls()->items())
            callsBefore.insert(each.callId);

        QListView *agents = window->sidebar()->listView(SegmentIndex::agent);
        const QModelIndex row = agents->model()->index(store.agents()->rowOf(m_agentId), 0);
        // Scrolling comes before visualRect, which answers in viewport coordinates: a row out of
        // view would put the click outside the viewport. The click goes to the viewport because
        // that is the widget which receives an item view's mouse events.
        agents->scrollTo(row);
        QTest::mouseClick(agents->viewport(), Qt::LeftButton, {}, agents->visualRect(row).center());
        QTRY_COMPARE(window->detailColumn()->currentScreen()->objectName(), QStringLiteral("agentDetailView"));

        QAbstractButton *call = shownWidgetNamed(window->detailColumn(), "Call");
        QVERIFY(call);
        QTest::mouseClick(call, Qt::LeftButton);
        QTRY_VERIFY_WITH_TIMEOUT(calls.isCalling(), 20000);
        // The call screen may take the agent pane's place a moment after isCalling turns true, so
        // it is waited for rather than read once.
        auto *screen = waitFor([&] { return qobject_cast<CallView *>(window->detailColumn()->currentScreen()); });
        QVERIFY(screen);

        // Only this agent's row shows the in-call mark.
        auto *rows = qobject_cast<AgentRowDelegate *>(agents->itemDelegate());
        QVERIFY(rows);
        QCOMPARE(rows->agentInCall(), m_agentId);

        // The greeting, then the caller's words, as bubbles.
        QTRY_VERIFY_WITH_TIMEOUT(screen->findChildren<ChatBubble *>().size() >= 1, 20000);
        // A wait of its own, longer than the greeting's: the caller's phrase has to play out,
        // after its silence, before its bubble can come.
        QTRY_VERIFY_WITH_TIMEOUT(screen->findChildren<ChatBubble *>().size() >= 2, 40000);
        // No events are handled between the two counts, so a bubble arriving meanwhile cannot set
        // them apart.
        QCOMPARE(screen->findChildren<ChatBubble *>().size(), calls.entries()->rowCount());

        // The connection details, one click away, from webrtcbin's statistics.
        QVERIFY(!screen->connectionDetails()->isVisible());
        QTest::mouseClick(shownWidgetNamed(screen, "Connection Details"), Qt::LeftButton);
        QVERIFY(screen->connectionDetails()->isVisible());
        QTRY_VERIFY_WITH_TIMEOUT(screen->connectionDetails()->text().contains("Codec opus"), 10000);
        QVERIFY(calls.connectionStats()->jitterMs.has_value());
        // A missing figure becomes -1 and fails the comparison, so "not measured" cannot pass for
        // "no loss".
        QCOMPARE(calls.connectionStats()->packetLossPercent.value_or(-1), 0.0);
        // The round trip may come later than the codec and jitter, so it has its own wait; the
        // text is checked for it only afterwards.
        QTRY_VERIFY_WITH_TIMEOUT(calls.connectionStats()->roundTripMs.has_value(), 15000);
        QVERIFY2(screen->connectionDetails()->text().startsWith("Round trip "),
                 qPrintable(screen->connectionDetails()->text()));

        // The event inspector, collapsed until asked for.
        CallEventInspector *inspector = screen->eventInspector();
        QVERIFY(!inspector->list()->isVisible());
        QTest::mouseClick(shownWidgetNamed(screen, "Event Inspector"), Qt::LeftButton);
        QVERIFY(inspector->list()->isVisible());
        // Both open at the window's size, a divider shares the height
        // between them and the transcript, which keeps half of it; the user
        // drags it, and where it is left is remembered.
        QSplitter *split = screen->split();
        QVERIFY(split && split->isVisible());
        // Fixes which pane is which: the transcript is pane 1, so sizes() at 0 below is the height
        // of the tools.
        QCOMPARE(split->widget(1), static_cast<QWidget *>(screen->transcriptView()));
        // The handle's own height is left out before halving: a splitter 605 high with a handle of
        // 5 must give the transcript at least (605 - 5) / 2 = 300.
        QTRY_VERIFY2(
            screen->transcriptView()->height() >= (split->height() - split->handleWidth()) / 2,
            qPrintable(QStringLiteral("%1 of %2").arg(screen->transcriptView()->height()).arg(split->height())));
        // Handle 1 is the divider between panes 0 and 1; QSplitter keeps handle 0 hidden.
        QSplitterHandle *handle = split->handle(1);
        const int toolsBefore = split->sizes().value(0);
        const QPoint grip = handle->rect().center();
        QTest::mousePress(handle, Qt::LeftButton, {}, grip);
        // Forty pixels up takes height from the tools and gives it to the transcript: tools at 240
        // end at 200.
        QTest::mouseMove(handle, grip - QPoint(0, 40));
        QTest::mouseRelease(handle, Qt::LeftButton, {}, grip - QPoint(0, 40));
        QTRY_COMPARE(split->sizes().value(0), toolsBefore - 40);
        // Kept for the next test, which expects a new call's screen to open its tools at this
        // height.
        m_toolsHeight = split->sizes().value(0);
        QAbstractItemModel &listed = *inspector->list()->model();
        // Only the agent's talking is waited for; the kinds checked next have to be listed by
        // then, so they are read at once.
        QTRY_VERIFY_WITH_TIMEOUT(kindsListed(listed).contains("agent_start_talking"), 20000);
        for (const char *kind : {"connection", "participant_joined", "track_subscribed", "update"})
            QVERIFY2(kindsListed(listed).contains(kind), kind);
        QCOMPARE(listed.index(0, 0).data(CallEventModel::KindRole).toString(), QStringLiteral("connection"));
        // The row's text opens with a time to the millisecond and two spaces, as in "12:34:56.789
        // ".
        QVERIFY(listed.index(0, 0).data().toString().contains(QRegularExpression("^\\d\\d:\\d\\d:\\d\\d\\.\\d{3}  ")));

        inspector->kindBox()->setCurrentIndex(inspector->kindBox()->findText("update"));
        // One snapshot serves both checks, since the call is still running and may add events. As
        // a set, any number of "update" rows folds into one, and a single row of another kind
        // breaks the equality.
        const QStringList shownKinds = kindsListed(listed);
        QVERIFY(!shownKinds.isEmpty());
        QCOMPARE(QSet<QString>(shownKinds.cbegin(), shownKinds.cend()), QSet<QString>{"update"});
        inspector->list()->setFocus();
        // The details pane follows the current row, so a row is chosen before its text is read and
        // copied.
        inspector->list()->setCurrentIndex(listed.index(0, 0));
        QVERIFY(inspector->details()->toPlainText().contains("\"event_type\": \"update\""));
        QTest::mouseClick(inspector->copyButton(), Qt::LeftButton);
        QCOMPARE(QGuiApplication::clipboard()->text(), inspector->details()->toPlainText());

        const QString saved = m_audio.filePath("events.jsonl");
        // The answer is laid ready before the click, because the click is what asks for a file.
        Dialogs::answerNextFile(saved, "JSON lines (*.jsonl)");
        QTest::mouseClick(inspector->saveButton(), Qt::LeftButton);
        QTRY_VERIFY(QFile::exists(saved));
        QFile file(saved);
        QVERIFY(file.open(QIODevice::ReadOnly));
        QStringList savedKinds;
        for (const QByteArray &line : file.readAll().split('\n')) {
            // A file ending in a newline splits into one piece more than it has lines: "a\nb\n"
            // gives "a", "b" and an empty one, which is not JSON.
            if (line.isEmpty())
                continue;
            QJsonParseError error;
            const QJsonDocument document = QJsonDocument::fromJson(line, &error);
            QVERIFY2(error.error == QJsonParseError::NoError && document.isObject(), line.constData());
            savedKinds.append(document.object().value("kind").toString());
        }
        // The whole log, whatever the filter shows.
        QVERIFY(savedKinds.contains("update") && savedKinds.contains("agent_start_talking"));
        QVERIFY(savedKinds.contains("connection"));

        // The agent's reply to the caller is a turn measured here.
        QTRY_VERIFY_WITH_TIMEOUT(!calls.turnLatencies().isEmpty(), 40000);

        QAbstractButton *end = shownWidgetNamed(window->detailColumn(), "End Call");
        QVERIFY(end);
        QTest::mouseClick(end, Qt::LeftButton);
        QTRY_VERIFY_WITH_TIMEOUT(!calls.isCalling(), 20000);
        QTRY_COMPARE(window->detailColumn()->currentScreen()->objectName(), QStringLiteral("agentDetailView"));
        QCOMPARE(rows->agentInCall(), QString());

        // The call is in "Calls", newest first, from the call button's
        // follow-up re-read, although the call screen that was pressed is gone.
        QTRY_VERIFY_WITH_TIMEOUT(!callsBefore.contains(store.calls()->items().value(0).callId), 10000);
        QCOMPARE(store.calls()->items().first().agentId, m_agentId);
        QCOMPARE(store.calls()->items().first().callType, QStringLiteral("web_call"));

        // Chosen in "Calls", its header shows the latency measured here.
        const QString callId = store.calls()->items().first().callId;
        QTest::mouseClick(window->findChild<QAbstractButton *>("segmentCalls"), Qt::LeftButton);
        QListView *callList = window->sidebar()->listView(SegmentIndex::call);
        QTRY_VERIFY(callList->isVisible());
        const QModelIndex callRow = callList->model()->index(0, 0);
        callList->scrollTo(callRow);
        QTest::mouseClick(callList->viewport(), Qt::LeftButton, {}, callList->visualRect(callRow).center());
        // Waits for this very call's screen, by id, as a detail view showing some other call would
        // otherwise satisfy the cast.
        auto *detail = waitFor([&] {
            auto *shown = qobject_cast<CallDetailView *>(window->detailColumn()->currentScreen());
            return shown && shown->call().callId == callId ? shown : nullptr;
        });
        QVERIFY(detail);
        QTRY_VERIFY_WITH_TIMEOUT(!detail->headerModel().measuredLatencyText().isEmpty(), 10000);
        // The view model still holds the ended call's turns, so the expected text is worked out
        // from the same numbers, by their median.
        QCOMPARE(detail->headerModel().measuredLatencyText(), latencyText(summarise(calls.turnLatencies()).medianMs));
        auto *measured = detail->findChild<QLabel *>("measuredLatencyValue");
        QVERIFY(measured && measured->isVisible());
        QCOMPARE(measured->text(), detail->headerModel().measuredLatencyText());
        // Leaves the agent list on show, where the next test clicks its rows.
        QTest::mouseClick(window->findChild<QAbstractButton *>("segmentAgents"), Qt::LeftButton);
    }

    // During a call another agent's row shows that agent's editor, without
    // a call button, never its name over this call; quitting asks, and
    // ending the call hangs up before the window closes.
    void anotherAgentDuringACallThenQuitting()
    {
        MainWindow *window = m_app->mainWindow();
        Store &store = Store::shared();
        CallViewModel &calls = *m_app->callViewModel();
        QListView *agents = window->sidebar()->listView(SegmentIndex::agent);
        // Looks the row up afresh at each click, since the list may have been re-read and
        // reordered since the last one. The agent must be listed.
        const auto clickAgent = [&](const QString &agentId) {
            const QModelIndex row = agents->model()->index(store.agents()->rowOf(agentId), 0);
            agents->scrollTo(row);
            QTest::mouseClick(agents->viewport(), Qt::LeftButton, {}, agents->visualRect(row).center());
        };
        const auto other = std::find_if(store.agents()->items().cbegin(), store.agents()->items().cend(),
                                        [&](const Kelvra::AgentDetail &agent) { return agent.agentId != m_agentId; });
        QVERIFY(other != store.agents()->items().cend());
        // Copied out of the store, because the waits below handle events and a re-read of the
        // agents could leave the iterator dangling.
        const QString otherId = other->agentId;

        clickAgent(m_agentId);
        QTRY_COMPARE(window->detailColumn()->currentScreen()->objectName(), QStringLiteral("agentDetailView"));
        QTest::mouseClick(shownWidgetNamed(window->detailColumn(), "Call"), Qt::LeftButton);
        QTRY_VERIFY_WITH_TIMEOUT(calls.isCalling(), 20000);
        auto *screen = waitFor([&] { return qobject_cast<CallView *>(window->detailColumn()->currentScreen()); });
        QVERIFY(screen);
        // The next call's screen opens its tools as high as the last one
        // left them.
        QVERIFY(m_toolsHeight > 0);
        QTest::mouseClick(shownWidgetNamed(screen, "Event Inspector"), Qt::LeftButton);
        QTRY_COMPARE(screen->split()->sizes().value(0), m_toolsHeight);

        clickAgent(otherId);
        auto *editor = waitFor([&] {
            auto *shown = qobject_cast<AgentDetailView *>(window->detailColumn()->currentScreen());
            return shown && shown->viewModel().agentId() == otherId ? shown : nullptr;
        });
        QVERIFY(editor);
        // Neither button may be there: a second call cannot be started from this pane, nor the
        // running one ended from it.
        QVERIFY(!shownWidgetNamed(editor, "Call") && !shownWidgetNamed(editor, "End Call"));
        QVERIFY(calls.isCalling());
        clickAgent(m_agentId);
        QVERIFY(waitFor([&] { return qobject_cast<CallView *>(window->detailColumn()->currentScreen()); }));

        // Clears dialogs recorded earlier, so the first one read below is the question about
        // quitting.
        Dialogs::takeShown();
        Dialogs::answerNext(Dialogs::Answer::cancel);
        window->close();
        QList<Dialogs::Shown> shown = waitForDialogs();
        // With no dialog shown, value(0) is a blank entry, and the title comparison fails instead
        // of reading past the end.
        QCOMPARE(shown.value(0).title, QStringLiteral("End the call and quit?"));
        QVERIFY(window->isVisible());
        QVERIFY(calls.isCalling());

        // A client of the test's own, which can still ask the sandbox once the window has closed.
        // The newest call's id is noted while the call runs, to find that same call afterwards.
        const Kelvra::RESTClient rest(m_sandbox->apiKey(), m_sandbox->baseUrl());
        const auto listed = Kelvra::syncWait(rest.listCalls({}, Kelvra::SortOrder::descending, 1));
        QVERIFY(listed.ok() && !listed->isEmpty());
        const QString callId = listed->first().callId;
        QCOMPARE(listed->first().agentId, m_agentId);

        Dialogs::answerNext(Dialogs::Answer::destructive);
        // Closing is put off until exec() is running: a quit asked for before the event loop
        // starts would be lost, and exec() would then go on until the timer below.
        QTimer::singleShot(0, window, &QWidget::close);
        // Fails the test instead of hanging when closing does not quit.
        QTimer::singleShot(20000, qApp, [] { QCoreApplication::exit(1); });
        // A normal quit answers 0, the timer's exit 1, so the comparison tells the two apart.
        QCOMPARE(QApplication::exec(), 0);
        QVERIFY(!calls.isCalling());
        // The platform heard the caller leave: the call ends at once instead
        // of waiting out a rejoin.
        QVERIFY(QTest::qWaitFor(
            [&] {
                const auto recent = Kelvra::syncWait(rest.listCalls({}, Kelvra::SortOrder::descending, 5));
                // A failed request counts as "not yet" and is tried again; ok() is checked first
                // because the list may be read only after success. Five calls are fetched and
                // matched by id, so the call need not be the newest.
                return recent.ok()
                    && std::any_of(recent->cbegin(), recent->cend(), [&](const Kelvra::CallDetails &call) {
                           return call.callId == callId && call.callStatus == QLatin1String("ended");
                       });
            },
            15000));
    }
};

// The class is declared in a .cpp file, so its moc output has to be included here, after the
// class.
QTEST_MAIN(WindowCallTest)
#include "tst_window_call.moc"
