// The window's layout against the sandbox: the sidebar's rows fit it at
// every width it allows and no segment or chosen record widens the window;
// an agent's name of almost a megabyte is shown bounded wherever a line
// holds it (what the platform accepts in one request; the lists take tens).

#include "AppAgainstSandbox.h"
#include "Sandbox.h"
#include "Waits.h"
#include "calls/CallDetailView.h"
#include "calls/CallHeaderView.h"
#include "common/SyncWait.h"
#include "core/RecordFilterModel.h"
#include "core/Store.h"
#include "main_window/DetailColumn.h"
#include "main_window/MainWindow.h"
#include "main_window/RowDelegates.h"
#include "main_window/Sidebar.h"
#include "rest/RESTClient.h"
#include "widgets/OutsideText.h"

#include <QAbstractButton>
#include <QListView>
#include <QPushButton>
#include <QScrollBar>
#include <QSplitter>
#include <QTest>

using namespace Quillet;

class WindowLayoutTest : public QObject {
    Q_OBJECT
    std::unique_ptr<Sandbox> m_sandbox;
    std::unique_ptr<QuilletApp> m_app;

    MainWindow *window() const { return m_app->mainWindow(); }
    QListView *list(SegmentIndex segment) const { return window()->sidebar()->listView(segment); }

    void chooseSegment(const char *label)
    {
        QTest::mouseClick(window()->findChild<QAbstractButton *>(QStringLiteral("segment") + label), Qt::LeftButton);
    }
    void clickRow(SegmentIndex segment, int row)
    {
        QListView *view = list(segment);
        const QModelIndex index = view->model()->index(row, 0);
        view->scrollTo(index);
        QTest::mouseClick(view->viewport(), Qt::LeftButton, {}, view->visualRect(index).center());
    }

private Q_SLOTS:
    void initTestCase()
    {
        m_sandbox = std::make_unique<Sandbox>();
        QVERIFY2(m_sandbox->isRunning(), qPrintable(m_sandbox->problem()));
        m_app = startAgainst(*m_sandbox);
        QVERIFY(m_app);
        QVERIFY(QTest::qWaitForWindowExposed(window()));
    }

    void cleanupTestCase()
    {
        m_app.reset();
        m_sandbox.reset();
    }

    // A first run at 800×600: every segment's rows as wide as their list
    // (nothing under the scroll bar, no horizontal scroll bar), the call
    // rows' duration shown, and the window's minimum width the same
    // whichever segment or record is shown, at both ends of the sidebar.
    void rowsFitAndNothingWidensTheWindow()
    {
        Store &store = Store::shared();
        window()->resize(800, 600);
        QTRY_VERIFY_WITH_TIMEOUT(
            store.agents()->rowCount() > 0 && store.calls()->rowCount() > 0 && store.llms()->rowCount() > 0, 20000);
        const int minimumWidth = window()->minimumSizeHint().width();
        QVERIFY(minimumWidth <= 800);
        auto *split = window()->findChild<QSplitter *>(QStringLiteral("split"));
        QVERIFY(split);
        for (const int sidebarWidth : {window()->sidebar()->minimumWidth(), window()->sidebar()->maximumWidth()}) {
            split->setSizes({sidebarWidth, 800 - sidebarWidth});
            for (const auto &[label, segment] :
                 {std::pair{"Agents", SegmentIndex::agent}, std::pair{"Calls", SegmentIndex::call},
                  std::pair{"LLMs", SegmentIndex::llm}}) {
                chooseSegment(label);
                QListView *view = list(segment);
                QTRY_VERIFY(view->isVisible());
                clickRow(segment, 0);
                QTRY_VERIFY(window()->detailColumn()->currentScreen()->objectName() != QLatin1String("placeholder"));
                const QString where = QStringLiteral("%1 at %2 px").arg(label).arg(sidebarWidth);
                QVERIFY2(!view->horizontalScrollBar()->isVisible(), qPrintable(where));
                QVERIFY2(view->visualRect(view->model()->index(0, 0)).right() < view->viewport()->width(),
                         qPrintable(where));
                QVERIFY2(window()->minimumSizeHint().width() == minimumWidth, qPrintable(where));
                QCOMPARE(window()->width(), 800);
            }
        }
    }

    // The facts line of a call row keeps the duration and the status at
    // the narrowest sidebar, giving way with the type.
    void theDurationStaysInTheNarrowestRow()
    {
        QListView *view = list(SegmentIndex::call);
        const QFontMetrics metrics(view->font());
        const QStringList facts{"Web Call", "Ended", "12:34"};
        const int wide = metrics.horizontalAdvance(facts.join(QStringLiteral(" · "))) + 1;
        QCOMPARE(fittedCallFacts(facts, metrics, wide), QStringLiteral("Web Call · Ended · 12:34"));
        QCOMPARE(fittedCallFacts(facts, metrics, wide - 2), QStringLiteral("Ended · 12:34"));
    }

    // An agent named with 900,000 characters: its call's header and the
    // rows hold a bounded, isolated line, never the whole name, and the
    // window stays usable (its rows draw, its record opens).
    void aLongNameIsBoundedWhereItIsShown()
    {
        Store &store = Store::shared();
        const Kelvra::RESTClient rest(m_sandbox->apiKey(), m_sandbox->baseUrl());
        const auto agents = Kelvra::syncWait(rest.listAgents());
        QVERIFY(agents.ok() && !agents->isEmpty());
        const QString name = QStringLiteral("Long ").repeated(180'000);
        const auto created = Kelvra::syncWait(
            rest.createAgent(Kelvra::CreateAgentRequest{.agentName = name,
                                                        .llmWebsocketUrl = agents->first().llmWebsocketUrl,
                                                        .voiceId = agents->first().voiceId}));
        QVERIFY2(created.ok(), created.ok() ? "" : qPrintable(created.error().description));
        const auto call = Kelvra::syncWait(rest.createWebCall({created->agentId}));
        QVERIFY(call.ok());

        chooseSegment("Agents");
        store.fetchAll();
        QTRY_VERIFY_WITH_TIMEOUT(store.agents()->rowOf(created->agentId) >= 0, 20000);
        clickRow(
            SegmentIndex::agent,
            window()->sidebar()->foundRows(SegmentIndex::agent)->rowOfRecord(store.agents()->rowOf(created->agentId)));
        QTRY_COMPARE(store.agentSelection() ? selectedId(store.agentSelection()) : QString(), created->agentId);

        chooseSegment("Calls");
        QTRY_VERIFY_WITH_TIMEOUT(store.calls()->rowOf(call->callId) >= 0, 20000);
        store.selectRecord(SegmentIndex::call, call->callId);
        auto *detail = waitFor([&] {
            auto *shown = qobject_cast<CallDetailView *>(window()->detailColumn()->currentScreen());
            return shown && shown->call().callId == call->callId ? shown : nullptr;
        });
        QVERIFY(detail);
        auto *header = detail->findChild<CallHeaderView *>();
        QVERIFY(header);
        QTRY_VERIFY(header->agentLink()->text().contains(QStringLiteral("Long Long")));
        QVERIFY2(header->agentLink()->text().size() <= outsideLineLength + 2,
                 qPrintable(QString::number(header->agentLink()->text().size())));
        // Screen readers hear the bounded line, isolated.
        QCOMPARE(header->agentLink()->accessibleName(), outsideLine(name));
        QVERIFY(window()->minimumSizeHint().width() <= 800);
    }
};

QTEST_MAIN(WindowLayoutTest)
#include "tst_window_layout.moc"
