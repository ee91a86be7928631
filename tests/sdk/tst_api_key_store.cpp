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

    static std::optional<QString> storedKey(const ApiKeyStore &store)
    {
        const auto stored = syncWait(store.read());
        if (!stored)
            qFatal("the keyring could not be read: %s", qPrintable(stored.error()));
        return *stored;
    }

private Q_SLOTS:
    void storesReadsAndRemovesTheKey()
    {
        const ApiKeyStore store;
        QCOMPARE(storedKey(store), std::nullopt);
        QVERIFY(syncWait(store.write(QStringLiteral("key_ünï/\"1"))));
        QCOMPARE(storedKey(store), std::optional(QStringLiteral("key_ünï/\"1")));
        QVERIFY(syncWait(store.write(QStringLiteral("key_2"))));
        QCOMPARE(storedKey(store), std::optional(QStringLiteral("key_2")));
        QVERIFY(syncWait(store.remove()));
        QCOMPARE(storedKey(store), std::nullopt);
        QVERIFY(syncWait(store.remove()));
    }

    // A key saved for a sandbox's address lives in its own item and leaves
    // the hosted platform's key alone, and the other way round.
    void keepsOneItemPerBaseUrl()
    {
        QCOMPARE(ApiKeyStore::itemKeyFor(std::nullopt), QStringLiteral("kelvra_apikey"));
        const QString sandboxUrl = QStringLiteral("http://127.0.0.1:8787");
        QCOMPARE(ApiKeyStore::itemKeyFor(sandboxUrl), QStringLiteral("kelvra_apikey@http://127.0.0.1:8787"));

        const ApiKeyStore hosted;
        const ApiKeyStore sandbox(ApiKeyStore::itemKeyFor(sandboxUrl));
        QVERIFY(syncWait(hosted.write(QStringLiteral("sk-hosted"))));
        QVERIFY(syncWait(sandbox.write(QStringLiteral("sk-sandbox"))));
        QCOMPARE(storedKey(hosted), std::optional(QStringLiteral("sk-hosted")));
        QCOMPARE(storedKey(sandbox), std::optional(QStringLiteral("sk-sandbox")));
        QVERIFY(syncWait(sandbox.remove()));
        QCOMPARE(storedKey(hosted), std::optional(QStringLiteral("sk-hosted")));
        QVERIFY(syncWait(hosted.remove()));
    }

    void kelvraFallsBackToTheKeyring()
    {
        TestHttpServer server;
        server.setDefaultReply(TestHttpServer::Reply{.body = "[]"});
        // kelvra reads the item of the base URL it was pointed at.
        const ApiKeyStore store(ApiKeyStore::itemKeyFor(server.baseUrl()));
        QVERIFY(syncWait(store.write(QStringLiteral("sk-from-keyring"))));
        QProcess *withKey = listAgents(server);
        QCOMPARE(withKey->exitCode(), 0);
        QCOMPARE(server.lastRequest().header("Authorization"), QByteArray("Bearer sk-from-keyring"));

        QVERIFY(syncWait(store.remove()));
        server.clear();
        QProcess *withoutKey = listAgents(server);
        QCOMPARE(withoutKey->exitCode(), 2);
        QVERIFY(withoutKey->readAllStandardError().startsWith("error: no API key"));
        QVERIFY(server.requests().isEmpty());
    }
};

QTEST_GUILESS_MAIN(ApiKeyStoreTest)
#include "tst_api_key_store.moc"
