// The API key in a real Secret Service (a private gnome-keyring), and the
// kelvra tool falling back to it when KELVRA_API_KEY is not set.

#include "TestHttpServer.h"
#include "common/ApiKeyStore.h"
#include "common/SyncWait.h"

#include <QProcess>
#include <QTest>

using namespace Kelvra;

class ApiKeyStoreTest : public QObject {
    Q_OBJECT

    // Runs `kelvra list-agents` without KELVRA_API_KEY against `server`.
    static QProcess *listAgents(TestHttpServer &server)
    {
        auto *process = new QProcess(&server);
        QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
        environment.remove(QStringLiteral("KELVRA_API_KEY"));
        environment.insert(QStringLiteral("KELVRA_BASE_URL"), server.baseUrl());
        process->setProcessEnvironment(environment);
        process->start(QStringLiteral(KELVRA_BINARY), {QStringLiteral("list-agents")});
        if (!QTest::qWaitFor([&] { return process->state() == QProcess::NotRunning; }, 20000))
            qFatal("kelvra did not finish");
        return process;
    }

private Q_SLOTS:
    void storesReadsAndRemovesTheKey()
    {
        QCOMPARE(syncWait(ApiKeyStore::read()).apiKey, std::nullopt);
        QCOMPARE(syncWait(ApiKeyStore::write(QStringLiteral("key_ünï/\"1"))), QString());
        const ApiKeyStore::Lookup stored = syncWait(ApiKeyStore::read());
        QCOMPARE(stored.apiKey, std::optional(QStringLiteral("key_ünï/\"1")));
        QVERIFY(stored.error.isEmpty());
        QCOMPARE(syncWait(ApiKeyStore::write(QStringLiteral("key_2"))), QString());
        QCOMPARE(syncWait(ApiKeyStore::read()).apiKey, std::optional(QStringLiteral("key_2")));
        QCOMPARE(syncWait(ApiKeyStore::remove()), QString());
        QCOMPARE(syncWait(ApiKeyStore::read()).apiKey, std::nullopt);
        QCOMPARE(syncWait(ApiKeyStore::remove()), QString());
    }

    void kelvraFallsBackToTheKeyring()
    {
        TestHttpServer server;
        server.setDefaultReply(TestHttpServer::Reply{.body = "[]"});
        QCOMPARE(syncWait(ApiKeyStore::write(QStringLiteral("sk-from-keyring"))), QString());
        QProcess *withKey = listAgents(server);
        QCOMPARE(withKey->exitCode(), 0);
        QCOMPARE(server.lastRequest().header("Authorization"), QByteArray("Bearer sk-from-keyring"));

        QCOMPARE(syncWait(ApiKeyStore::remove()), QString());
        server.clear();
        QProcess *withoutKey = listAgents(server);
        QCOMPARE(withoutKey->exitCode(), 2);
        QVERIFY(withoutKey->readAllStandardError().startsWith("error: no API key"));
        QVERIFY(server.requests().isEmpty());
    }
};

QTEST_GUILESS_MAIN(ApiKeyStoreTest)
#include "tst_api_key_store.moc"
