// The key manager on the real Secret Service (a private gnome-keyring): one
// item per REST base URL, reads that always ask the keyring, and with a
// secret store of the test's own, refused writes and an unreadable store.
// Also the masked form every line and label shows instead of the key.

#include "MemorySecretStore.h"
#include "common/SyncWait.h"
#include "core/APIKeyManager.h"

#include <QSignalSpy>
#include <QTest>

using namespace Quillet;
using Kelvra::ApiKeyStore;
using Kelvra::syncWait;

namespace {

std::optional<QString> keyringItem(const QString &itemKey)
{
    const auto stored = syncWait(ApiKeyStore(itemKey).read());
    if (!stored)
        qFatal("the keyring could not be read: %s", qPrintable(stored.error()));
    return *stored;
}

// The key a read answered; a failed read fails the test program.
QString keyIn(const Kelvra::Result<QString, KeyringFailure> &read)
{
    if (!read)
        qFatal("the key could not be read: %s", qPrintable(read.error().description));
    return *read;
}

} // namespace

class APIKeyManagerTest : public QObject {
    Q_OBJECT

private Q_SLOTS:
    void keepsTheSandboxKeyApartFromTheHostedKey()
    {
        const QString sandboxItem = ApiKeyStore::itemKeyFor(QStringLiteral("http://127.0.0.1:8787/"));
        APIKeyManager sandbox(std::make_unique<KeyringSecretStore>(sandboxItem));
        APIKeyManager hosted(std::make_unique<KeyringSecretStore>(ApiKeyStore::hostedItemKey));

        QCOMPARE(keyIn(syncWait(sandbox.apiKey())), QString());
        QCOMPARE(sandbox.lastKnownKey(), std::nullopt);

        QVERIFY(syncWait(sandbox.setApiKey(QStringLiteral("sk-sändbox"))));
        QCOMPARE(keyIn(syncWait(sandbox.apiKey())), QStringLiteral("sk-sändbox"));
        QCOMPARE(keyringItem(sandboxItem), std::optional(QStringLiteral("sk-sändbox")));
        QCOMPARE(keyringItem(ApiKeyStore::hostedItemKey), std::nullopt);
        QCOMPARE(keyIn(syncWait(hosted.apiKey())), QString());

        QVERIFY(syncWait(hosted.setApiKey(QStringLiteral("sk-hosted"))));
        QCOMPARE(keyIn(syncWait(hosted.apiKey())), QStringLiteral("sk-hosted"));
        QCOMPARE(keyIn(syncWait(sandbox.apiKey())), QStringLiteral("sk-sändbox"));

        // Removed outside the application: the next read asks the keyring
        // and finds nothing, whatever the manager last knew.
        QVERIFY(syncWait(ApiKeyStore(sandboxItem).remove()));
        QCOMPARE(keyIn(syncWait(sandbox.apiKey())), QString());
        QCOMPARE(sandbox.lastKnownKey(), std::optional(QStringLiteral("sk-sändbox")));

        // The empty key is stored as given and reads back like no key.
        QVERIFY(syncWait(hosted.setApiKey(QString())));
        QCOMPARE(keyringItem(ApiKeyStore::hostedItemKey), std::optional(QString()));
        QCOMPARE(keyIn(syncWait(hosted.apiKey())), QString());
        QVERIFY(syncWait(ApiKeyStore().remove()));
    }

    void refusedWriteLeavesTheStoredKey()
    {
        auto contents = std::make_shared<MemorySecretStore::Contents>();
        contents->text = QStringLiteral("sk-old");
        contents->refusesWrites = true;
        APIKeyManager keys(std::make_unique<MemorySecretStore>(contents));
        const Kelvra::Result<void, QString> written = syncWait(keys.setApiKey(QStringLiteral("sk-new")));
        QVERIFY(!written);
        QCOMPARE(written.error(), QStringLiteral("The keyring refused the write"));
        QCOMPARE(keys.lastKnownKey(), std::nullopt);
        QCOMPARE(keyIn(syncWait(keys.apiKey())), QStringLiteral("sk-old"));
        QCOMPARE(keys.lastKnownKey(), std::optional(QStringLiteral("sk-old")));
    }

    // A store that cannot be read says why: that is not "no key stored".
    void unreadableStoreSaysWhy()
    {
        auto contents = std::make_shared<MemorySecretStore::Contents>();
        APIKeyManager keys(std::make_unique<MemorySecretStore>(contents));
        QVERIFY(syncWait(keys.setApiKey(QStringLiteral("sk-1"))));
        contents->unreadable = true;
        const Kelvra::Result<QString, KeyringFailure> read = syncWait(keys.apiKey());
        QVERIFY(!read);
        QCOMPARE(read.error().description, QStringLiteral("The keyring is locked"));
        QCOMPARE(keys.lastKnownKey(), std::optional(QStringLiteral("sk-1")));
    }

    // A keyring that takes its time (an unlock prompt) is read once for
    // every ask made meanwhile, and said to be waited for until it answers;
    // a read asked for after a write asks the store again.
    void aSlowKeyringIsWaitedForOnce()
    {
        auto contents = std::make_shared<MemorySecretStore::Contents>();
        contents->text = QStringLiteral("sk-1");
        contents->readsHeld = std::make_shared<QPromise<void>>();
        contents->readsHeld->start();
        APIKeyManager keys(std::make_unique<MemorySecretStore>(contents));
        QSignalSpy waiting(&keys, &APIKeyManager::isWaitingForKeyringChanged);
        QCoro::Task<Kelvra::Result<QString, KeyringFailure>> first = keys.apiKey();
        QCoro::Task<Kelvra::Result<QString, KeyringFailure>> second = keys.apiKey();
        QCOMPARE(contents->reads, 1);
        QVERIFY(!keys.isWaitingForKeyring());
        QVERIFY(waiting.wait(10000));
        QVERIFY(keys.isWaitingForKeyring());
        contents->readsHeld->finish();
        QCOMPARE(keyIn(syncWait(std::move(first))), QStringLiteral("sk-1"));
        QCOMPARE(keyIn(syncWait(std::move(second))), QStringLiteral("sk-1"));
        QVERIFY(!keys.isWaitingForKeyring());
        QCOMPARE(waiting.size(), 2);

        contents->readsHeld = std::make_shared<QPromise<void>>();
        contents->readsHeld->start();
        QCoro::Task<Kelvra::Result<QString, KeyringFailure>> beforeWrite = keys.apiKey();
        QVERIFY(syncWait(keys.setApiKey(QStringLiteral("sk-2"))));
        QCoro::Task<Kelvra::Result<QString, KeyringFailure>> afterWrite = keys.apiKey();
        QCOMPARE(contents->reads, 3);
        contents->readsHeld->finish();
        (void)syncWait(std::move(beforeWrite));
        QCOMPARE(keyIn(syncWait(std::move(afterWrite))), QStringLiteral("sk-2"));
    }

    // A read still running when its manager goes away ends without touching it.
    void readOutlivingTheManager()
    {
        const QString item = ApiKeyStore::itemKeyFor(QStringLiteral("http://127.0.0.1:1/"));
        QVERIFY(syncWait(ApiKeyStore(item).write(QStringLiteral("sk-late"))));
        auto keys = std::make_unique<APIKeyManager>(std::make_unique<KeyringSecretStore>(item));
        QCoro::Task<Kelvra::Result<QString, KeyringFailure>> reading = keys->apiKey();
        keys.reset();
        QCOMPARE(keyIn(syncWait(std::move(reading))), QStringLiteral("sk-late"));
        QVERIFY(syncWait(ApiKeyStore(item).remove()));
    }

    void notifierDeliversAtOnce()
    {
        QSignalSpy updates(&ApiKeyNotifier::instance(), &ApiKeyNotifier::apiKeyUpdated);
        ApiKeyNotifier::instance().post();
        QCOMPARE(updates.size(), 1);
    }

    void maskedKey_data()
    {
        QTest::addColumn<QString>("key");
        QTest::addColumn<QString>("masked");
        QTest::newRow("empty") << "" << "";
        QTest::newRow("short") << "sk-1" << "********";
        QTest::newRow("eleven characters") << "sk-12345678" << "********";
        QTest::newRow("twelve characters") << "sk-123456789" << "********6789";
        QTest::newRow("long") << "key_2b8e4f0c9a7d41e6b3f5a2c8d9e0f1a2" << "********f1a2";
    }

    void maskedKey()
    {
        QFETCH(QString, key);
        QFETCH(QString, masked);
        QCOMPARE(Quillet::maskedKey(key), masked);
    }
};

QTEST_GUILESS_MAIN(APIKeyManagerTest)
#include "tst_api_key_manager.moc"
