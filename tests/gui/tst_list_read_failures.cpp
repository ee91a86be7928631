// The window's lists when the platform cannot be read, against the sandbox:
// lists whose read failed from the start say why instead of showing an empty
// account, their Retry (reached with the keyboard) reads them again, a list
// kept after a failed read is marked as not current, to the eye and to a
// screen reader, and a refused key is said as such.

#include "AppAgainstSandbox.h"
#include "OutputCapture.h"
#include "Sandbox.h"
#include "core/APIKeyManager.h"
#include "core/Store.h"
#include "main_window/MainWindow.h"
#include "main_window/Sidebar.h"

#include <QAbstractButton>
#include <QAccessible>
#include <QApplication>
#include <QLabel>
#include <QLineEdit>
#include <QListView>
#include <QTest>

using namespace Quillet;

namespace {

const QList<QByteArray> listPaths{"/list-agents", "/list-kelvra-llms", "/v2/list-calls", "/get-all-voices"};

const QString unreachable = QStringLiteral("The platform could not be reached");
const QString notCurrent = QStringLiteral("Not current\n");

QString accessibleText(QWidget *widget, QAccessible::Text text)
{
    QAccessibleInterface *node = QAccessible::queryAccessibleInterface(widget);
    return node ? node->text(text) : QString();
}

} // namespace

class ListReadFailuresTest : public QObject {
    Q_OBJECT

    std::unique_ptr<Sandbox> m_sandbox;
    std::unique_ptr<OutputCapture> m_output;
    std::unique_ptr<QuilletApp> m_app;

    Store &store() const { return Store::shared(); }
    Sidebar *sidebar() const { return m_app->mainWindow()->sidebar(); }

    // Every list read from now on has its connection cut mid-answer, as a
    // platform going away does; false clears every fault.
    bool cutListReads(bool cut)
    {
        if (!cut)
            return m_sandbox->control("DELETE", "_control/faults") < 300;
        for (const QByteArray &path : listPaths) {
            const QByteArray fault = "{\"path\": \"" + path + "\", \"kind\": \"drop\", \"sticky\": true}";
            if (m_sandbox->control("POST", "_control/faults", fault) != 201)
                return false;
        }
        return true;
    }

    void chooseSegment(SegmentIndex segment)
    {
        store().setSelectedIndex(segment);
        QTRY_VERIFY(sidebar()->listView(segment)->parentWidget()->isVisible());
    }

private Q_SLOTS:
    void initTestCase()
    {
        describeApplication();
        m_sandbox = std::make_unique<Sandbox>();
        QVERIFY2(m_sandbox->isRunning(), qPrintable(m_sandbox->problem()));
        QVERIFY(cutListReads(true));
        m_output = std::make_unique<OutputCapture>();
        m_app = startAgainst(*m_sandbox);
        QVERIFY(m_app);
        QVERIFY(QTest::qWaitForWindowActive(m_app->mainWindow()));
    }

    void cleanupTestCase()
    {
        m_app.reset();
        m_output.reset();
        m_sandbox.reset();
    }

    // Not "No agents yet": the account is there, the platform is not.
    void aPlatformNotReachedAtStartIsNoEmptyAccount()
    {
        for (const SegmentIndex segment : allSegmentIndexes()) {
            chooseSegment(segment);
            QLabel *problem = sidebar()->readProblem(segment);
            QTRY_VERIFY_WITH_TIMEOUT(problem->isVisible(), 20000);
            QCOMPARE(problem->text(), unreachable);
            QVERIFY(!sidebar()->emptyState(segment)->isVisible());
            QVERIFY(sidebar()->retryButton(segment)->isVisible());
        }
        // The printed lines stay as they were.
        for (const QString prefix : {"Failed to fetch agents: ", "Failed to fetch llms: ",
                                     "Failed to fetch call details: ", "Failed to fetch voices: "})
            QTRY_VERIFY2(!m_output->linesStartingWith(prefix).isEmpty(), qPrintable(prefix));
    }

    // Retry is a named button that Tab reaches from the search field and
    // Space presses; the lists then fill and say nothing more.
    void retryReadsTheListsAgain()
    {
        chooseSegment(SegmentIndex::agent);
        QVERIFY(cutListReads(false));
        QAbstractButton *retry = sidebar()->retryButton(SegmentIndex::agent);
        QCOMPARE(accessibleText(retry, QAccessible::Name), QStringLiteral("Retry"));
        QLineEdit *search = sidebar()->searchField(SegmentIndex::agent);
        search->setFocus(Qt::OtherFocusReason);
        QTRY_VERIFY(search->hasFocus());
        QTest::keyClick(search, Qt::Key_Tab);
        QTRY_VERIFY(retry->hasFocus());
        QTest::keyClick(retry, Qt::Key_Space);
        QTRY_VERIFY_WITH_TIMEOUT(store().agents()->rowCount() > 0 && store().llms()->rowCount() > 0
                                     && store().calls()->rowCount() > 0,
                                 20000);
        for (const SegmentIndex segment : allSegmentIndexes()) {
            QTRY_VERIFY(!store().isReading(segment));
            QVERIFY(!sidebar()->readProblem(segment)->isVisible());
            QCOMPARE(store().readProblem(segment), QString());
        }
        QVERIFY(sidebar()->listView(SegmentIndex::agent)->isVisible());
    }

    // F5 while the platform is away keeps the rows and marks them, to the
    // eye and on the list a screen reader reads; the next good read takes
    // the mark away.
    void aListKeptAfterAFailedReadIsNotCurrent()
    {
        chooseSegment(SegmentIndex::agent);
        QListView *list = sidebar()->listView(SegmentIndex::agent);
        const int rows = store().agents()->rowCount();
        QVERIFY(cutListReads(true));
        QTest::keyClick(m_app->mainWindow(), Qt::Key_F5);
        QLabel *problem = sidebar()->readProblem(SegmentIndex::agent);
        QTRY_VERIFY_WITH_TIMEOUT(problem->isVisible(), 20000);
        QCOMPARE(problem->text(), notCurrent + unreachable);
        QCOMPARE(accessibleText(problem, QAccessible::Name), notCurrent + unreachable);
        QCOMPARE(accessibleText(list, QAccessible::Description), notCurrent + unreachable);
        QVERIFY(list->isVisible());
        QCOMPARE(store().agents()->rowCount(), rows);

        QVERIFY(cutListReads(false));
        QTest::keyClick(m_app->mainWindow(), Qt::Key_F5);
        QTRY_VERIFY_WITH_TIMEOUT(!problem->isVisible(), 20000);
        QCOMPARE(accessibleText(list, QAccessible::Description), QString());
        for (const SegmentIndex segment : allSegmentIndexes())
            QTRY_COMPARE_WITH_TIMEOUT(store().readProblem(segment), QString(), 20000);
    }

    // A key the platform refuses is said as such over the kept rows.
    void aRefusedKeyIsSaidOverTheList()
    {
        chooseSegment(SegmentIndex::llm);
        QVERIFY(Kelvra::syncWait(APIKeyManager::shared().setApiKey(QStringLiteral("not-the-key-123456"))).ok());
        ApiKeyNotifier::instance().post();
        QLabel *problem = sidebar()->readProblem(SegmentIndex::llm);
        QTRY_COMPARE_WITH_TIMEOUT(
            problem->text(), notCurrent + QStringLiteral("Your API key was refused — check it in Settings"), 20000);
        QVERIFY(problem->isVisible());
    }
};

QTEST_MAIN(ListReadFailuresTest)
#include "tst_list_read_failures.moc"
