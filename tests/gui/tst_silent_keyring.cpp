// The window with a keyring that never answers (a Secret Service on the
// bus that takes every call and replies to none): after a moment its list
// says that it waits for the keyring, and once the keyring gives up, that
// the keyring did not answer, never that no key is stored.

#include "OutputCapture.h"
#include "SilentSecretService.h"
#include "common/ApiKeyStore.h"
#include "core/Store.h"
#include "main_window/DetailColumn.h"
#include "main_window/MainWindow.h"
#include "main_window/QuilletApp.h"
#include "main_window/Sidebar.h"

#include <QLabel>
#include <QTest>

using namespace Quillet;

class SilentKeyringTest : public QObject {
    Q_OBJECT

    SilentSecretService m_keyring;
    std::unique_ptr<OutputCapture> m_output;
    std::unique_ptr<QuilletApp> m_app;

    Sidebar *sidebar() const { return m_app->mainWindow()->sidebar(); }

private Q_SLOTS:
    void initTestCase()
    {
        describeApplication();
        QVERIFY(m_keyring.registerOn(QDBusConnection::sessionBus()));
        m_output = std::make_unique<OutputCapture>();
        // Nothing listens there: with no key, nothing is to be sent.
        const auto options = parseLaunchOptions({"quillet", "--base-url", "http://127.0.0.1:9/"});
        QVERIFY(options.ok());
        m_app = std::make_unique<QuilletApp>(*options);
        m_app->start();
        QVERIFY(QTest::qWaitForWindowActive(m_app->mainWindow()));
    }

    void cleanupTestCase()
    {
        m_app.reset();
        m_output.reset();
    }

    void aSilentKeyringIsWaitedForThenSaidNotToAnswer()
    {
        QCOMPARE(Store::shared().selectedIndex(), SegmentIndex::llm);
        QLabel *empty = sidebar()->emptyState(SegmentIndex::llm);
        QTRY_COMPARE_WITH_TIMEOUT(empty->text(), Kelvra::ApiKeyStore::waitingSentence, 10000);
        QVERIFY(empty->isVisible());
        // The keyring's client library gives up after its own time-out.
        QLabel *problem = sidebar()->readProblem(SegmentIndex::llm);
        QTRY_VERIFY_WITH_TIMEOUT(problem->isVisible(), 150000);
        QCOMPARE(problem->text(), QStringLiteral("The keyring did not answer — check that it is running and unlocked"));
        QVERIFY(!empty->isVisible());
        // Not the first run's welcome, which a missing key shows.
        QVERIFY(m_app->mainWindow()->detailColumn()->currentScreen()->objectName() != QLatin1String("welcome"));
        const QStringList failed = m_output->linesStartingWith(QStringLiteral("Failed to fetch llms: "));
        QCOMPARE(failed.size(), 1);
        QVERIFY2(failed.first().startsWith("Failed to fetch llms: the keyring could not give the API key: "),
                 qPrintable(failed.first()));
    }
};

QTEST_MAIN(SilentKeyringTest)
#include "tst_silent_keyring.moc"
