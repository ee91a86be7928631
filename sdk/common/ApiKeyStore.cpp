#include "ApiKeyStore.h"

#include <QCoreApplication>
#include <QCoroFuture>
#include <QCoroSignal>
#include <QPromise>
#include <QThread>
#include <qt6keychain/keychain.h>

#include <functional>
#include <memory>

namespace Kelvra {

const QString ApiKeyStore::service = QStringLiteral("com.kelvra.app");
const QString ApiKeyStore::hostedItemKey = QStringLiteral("kelvra_apikey");

namespace {

// All keyring jobs of the process run on one thread of their own: the
// keychain library queues its jobs without a lock, and the Secret Service's
// first answer (loading its client library, the bus connection, the
// encrypted session) then comes while the caller's thread goes on, as the
// application builds its window.
class KeyringThread {
public:
    static QObject &context()
    {
        static KeyringThread *const shared = new KeyringThread;
        return *shared->m_context;
    }

private:
    KeyringThread()
        : m_context(new QObject)
    {
        m_thread.setObjectName(QStringLiteral("keyring"));
        m_context->moveToThread(&m_thread);
        m_thread.start();
        // Ended with the application object; the thread must not outlive
        // the libraries it runs in. The object itself is left to the
        // process's end.
        qAddPostRoutine([] {
            QThread &thread = *context().thread();
            thread.quit();
            thread.wait();
        });
    }

    QThread m_thread;
    QObject *m_context;
};

// Runs a keychain job to its end; the job is owned by the caller's frame.
QCoro::Task<void> run(QKeychain::Job *job, QString itemKey)
{
    job->setAutoDelete(false);
    job->setKey(itemKey);
    job->start();
    co_await qCoro(job, &QKeychain::Job::finished);
}

template <typename T>
QCoro::Task<void> answer(std::function<QCoro::Task<T>()> job, std::shared_ptr<QPromise<T>> promise)
{
    auto running = job();
    promise->addResult(co_await std::move(running));
    promise->finish();
}

// Runs `job` on the keyring thread; its answer is awaited on the caller's.
template <typename T>
QCoro::Task<T> onKeyringThread(std::function<QCoro::Task<T>()> job)
{
    auto promise = std::make_shared<QPromise<T>>();
    QFuture<T> answered = promise->future();
    promise->start();
    QMetaObject::invokeMethod(
        &KeyringThread::context(), [job = std::move(job), promise] { answer(job, promise); }, Qt::QueuedConnection);
    co_return co_await answered;
}

QCoro::Task<Result<std::optional<QString>, QString>> readItem(QString itemKey)
{
    QKeychain::ReadPasswordJob job(ApiKeyStore::service);
    co_await run(&job, itemKey);
    if (job.error() == QKeychain::EntryNotFound)
        co_return std::optional<QString>();
    if (job.error() != QKeychain::NoError)
        co_return job.errorString();
    co_return std::optional<QString>(job.textData());
}

QCoro::Task<Result<void, QString>> writeItem(QString itemKey, QString apiKey)
{
    QKeychain::WritePasswordJob job(ApiKeyStore::service);
    job.setTextData(apiKey);
    co_await run(&job, itemKey);
    if (job.error() != QKeychain::NoError)
        co_return job.errorString();
    co_return {};
}

QCoro::Task<Result<void, QString>> removeItem(QString itemKey)
{
    QKeychain::DeletePasswordJob job(ApiKeyStore::service);
    co_await run(&job, itemKey);
    if (job.error() != QKeychain::NoError && job.error() != QKeychain::EntryNotFound)
        co_return job.errorString();
    co_return {};
}

} // namespace

QString ApiKeyStore::itemKeyFor(const std::optional<QString> &restBaseUrlOverride)
{
    return restBaseUrlOverride ? hostedItemKey + QLatin1Char('@') + *restBaseUrlOverride : hostedItemKey;
}

ApiKeyStore::ApiKeyStore(QString itemKey)
    : m_itemKey(std::move(itemKey))
{
}

QCoro::Task<Result<std::optional<QString>, QString>> ApiKeyStore::read() const
{
    return onKeyringThread<Result<std::optional<QString>, QString>>(
        [itemKey = m_itemKey] { return readItem(itemKey); });
}

QCoro::Task<Result<void, QString>> ApiKeyStore::write(QString apiKey) const
{
    return onKeyringThread<Result<void, QString>>(
        [itemKey = m_itemKey, apiKey = std::move(apiKey)] { return writeItem(itemKey, apiKey); });
}

QCoro::Task<Result<void, QString>> ApiKeyStore::remove() const
{
    return onKeyringThread<Result<void, QString>>([itemKey = m_itemKey] { return removeItem(itemKey); });
}

} // namespace Kelvra
