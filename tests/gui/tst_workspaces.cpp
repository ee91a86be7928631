// Two workspaces on one machine: the hosted platform's, left on its Calls
// with a call chosen, and the sandbox's. Quillet against the sandbox names
// it in its window title, opens on the sandbox's own place and, when it
// closes, keeps what the user did there for the sandbox alone.

#include "AppAgainstSandbox.h"
#include "MemorySecretStore.h"
#include "Waits.h"
#include "core/APIKeyManager.h"
#include "core/SessionMemory.h"
#include "core/Store.h"
#include "main_window/MainWindow.h"
#include "main_window/Sidebar.h"

#include <QAbstractButton>
#include <QApplication>
#include <QListView>
#include <QSettings>
#include <QStandardPaths>
#include <QTest>
#include <QTimer>

using namespace Quillet;

namespace {

const QString hostedCall = QStringLiteral("call_left_on_the_hosted_platform");
const WindowPlace hostedPlace{QByteArray("the hosted window's geometry"), QByteArray("the hosted split")};

} // namespace

class WorkspacesTest : public QObject {
    Q_OBJECT

    std::unique_ptr<Sandbox> m_sandbox;
    // For the SessionMemory of a workspace looked at from outside the
    // application: a Store of its own, which reads nothing that matters here.
    APIKeyManager m_noKey{std::make_unique<MemorySecretStore>()};

    std::unique_ptr<Store> storeAside()
    {
        return std::make_unique<Store>(m_noKey, *Kelvra::ServiceEndpoints::resolve(m_sandbox->baseUrl()));
    }

    static Kelvra::CallDetails callWithId(const QString &id)
    {
        Kelvra::CallDetails call;
        call.callId = id;
        return call;
    }

private Q_SLOTS:
    void initTestCase()
    {
        QStandardPaths::setTestModeEnabled(true);
        QSettings().clear();
        describeApplication();
        m_sandbox = std::make_unique<Sandbox>();
        QVERIFY2(m_sandbox->isRunning(), qPrintable(m_sandbox->problem()));
    }

    void eachWorkspaceKeepsItsOwnPlace()
    {
        const Workspace hosted(Kelvra::defaultRestBaseUrl());
        {
            const auto store = storeAside();
            SessionMemory memory(*store, hosted);
            store->setSelectedIndex(SegmentIndex::call);
            store->setCallSelection(Panel::call(callWithId(hostedCall)));
            memory.rememberWindowPlace(hostedPlace);
        }

        const std::unique_ptr<QuilletApp> app = startAgainst(*m_sandbox);
        QVERIFY(app);
        MainWindow *window = app->mainWindow();
        QVERIFY(QTest::qWaitForWindowExposed(window));
        const QString sandboxUrl = *Kelvra::validatedRestBaseUrl(m_sandbox->baseUrl());
        QCOMPARE(window->windowTitle(), QStringLiteral("Quillet — ") + sandboxUrl);
        // A first run in this workspace: the opening segment, not the hosted platform's Calls.
        Store &store = Store::shared();
        QCOMPARE(store.selectedIndex(), SegmentIndex::llm);

        QTest::mouseClick(window->findChild<QAbstractButton *>(QStringLiteral("segmentAgents")), Qt::LeftButton);
        QCOMPARE(store.selectedIndex(), SegmentIndex::agent);
        QListView *agents = window->sidebar()->listView(SegmentIndex::agent);
        QTRY_VERIFY_WITH_TIMEOUT(agents->model()->rowCount() > 1, 10000);
        const QModelIndex second = agents->model()->index(1, 0);
        QTest::mouseClick(agents->viewport(), Qt::LeftButton, {}, agents->visualRect(second).center());
        const QString chosenAgent = second.data(RecordListModelBase::IdRole).toString();
        QTRY_COMPARE(selectedId(store.agentSelection()), chosenAgent);
        window->resize(930, 640);

        // Fails the test instead of hanging when closing does not quit.
        QTimer::singleShot(10000, qApp, [] { QCoreApplication::exit(1); });
        QTimer::singleShot(0, window, &QWidget::close);
        QCOMPARE(QApplication::exec(), 0);

        // The hosted platform's place is as its own run left it.
        {
            const auto hostedStore = storeAside();
            SessionMemory memory(*hostedStore, hosted);
            QCOMPARE(hostedStore->selectedIndex(), SegmentIndex::call);
            QCOMPARE(memory.windowPlace().geometry, hostedPlace.geometry);
            QCOMPARE(memory.windowPlace().split, hostedPlace.split);
            hostedStore->calls()->setItems({callWithId(QStringLiteral("other")), callWithId(hostedCall)});
            QCOMPARE(selectedId(hostedStore->callSelection()), hostedCall);
        }
        // The sandbox's is where this run left it.
        const auto sandboxStore = storeAside();
        SessionMemory memory(*sandboxStore, Workspace(sandboxUrl));
        QCOMPARE(sandboxStore->selectedIndex(), SegmentIndex::agent);
        QMainWindow placed;
        QVERIFY(placed.restoreGeometry(memory.windowPlace().geometry));
        QCOMPARE(placed.size(), QSize(930, 640));
        QVERIFY(!memory.windowPlace().split.isEmpty());
        QVERIFY(memory.windowPlace().split != hostedPlace.split);
        Kelvra::AgentDetail agent;
        agent.agentId = chosenAgent;
        sandboxStore->agents()->setItems({agent});
        QCOMPARE(selectedId(sandboxStore->agentSelection()), chosenAgent);
        QCOMPARE(selectedId(sandboxStore->callSelection()), QString());
    }
};

QTEST_MAIN(WorkspacesTest)
#include "tst_workspaces.moc"
