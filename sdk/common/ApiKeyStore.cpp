#include "ApiKeyStore.h"

#include "ApiKeyRule.h"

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
const QString ApiKeyStore::waitingSentence =
    QStringLiteral("Waiting for the keyring; it may be asking you to unlock it");

namespace {

// All keyring jobs of the process run on one thread of their own: the
// keychain library queues its jobs without a lock, and the Secret Service's
// first answer (loading its client library, the bus connection, the
// encrypted session) then comes while the caller's thread goes on, as the
// application builds its window. The thread ends with the application
// object, before the libraries it runs in go; its objects are left to the
// process's end.
QObject &keyringThreadContext()
{
    static QObject *const context = [] {
        auto *thread = new QThread;
        thread->setObjectName(QStringLiteral("keyring"));
        auto *inThread = new QObject;
        inThread->moveToThread(thread);
        thread->start();
        qAddPostRoutine([] {
            QThread *ending = keyringThreadContext().thread();
            ending->quit();
            ending->wait();
        });
        return inThread;
    }();
    return *context;
}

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
        &keyringThreadContext(), [job = std::move(job), promise] { answer(job, promise); }, Qt::QueuedConnection);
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
    // The bytes as stored: decoding them first would hide what is not UTF-8.
    const QByteArray stored = job.binaryData();
    if (const std::optional<QString> problem = apiKeyProblem(stored))
        co_return QStringLiteral("the stored key cannot be used: %1").arg(*problem);
    co_return std::optional<QString>(QString::fromUtf8(stored));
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

// The item, else the former item, whose key then moves to the item. A key
// that could not be moved is still answered; the move is tried again next time.
QCoro::Task<Result<std::optional<QString>, QString>> readOrMove(QString itemKey, std::optional<QString> formerItemKey)
{
    auto reading = readItem(itemKey);
    Result<std::optional<QString>, QString> stored = co_await std::move(reading);
    if (!formerItemKey || !stored || stored->has_value())
        co_return stored;
    auto readingFormer = readItem(*formerItemKey);
    Result<std::optional<QString>, QString> former = co_await std::move(readingFormer);
    if (!former || !former->has_value())
        co_return former;
    auto moving = writeItem(itemKey, **former);
    const Result<void, QString> moved = co_await std::move(moving);
    if (moved) {
        auto removing = removeItem(*formerItemKey);
        [[maybe_unused]] const Result<void, QString> removed = co_await std::move(removing);
    }
    co_return former;
}

QCoro::Task<Result<void, QString>> removeItems(QString itemKey, std::optional<QString> formerItemKey)
{
    if (formerItemKey) {
        auto removingFormer = removeItem(*formerItemKey);
        const Result<void, QString> removed = co_await std::move(removingFormer);
        if (!removed)
            co_return removed;
    }
    auto removing = removeItem(itemKey);
    co_return co_await std::move(removing);
}

} // namespace

QString ApiKeyStore::itemKeyFor(const std::optional<QString> &restBaseUrlOverride)
{
    return restBaseUrlOverride ? hostedItemKey + QLatin1Char('@') + *restBaseUrlOverride : hostedItemKey;
}

ApiKeyStore::ApiKeyStore(QString itemKey, std::optional<QString> formerItemKey)
    : m_itemKey(std::move(itemKey))
    , m_formerItemKey(std::move(formerItemKey))
{
}

QCoro::Task<Result<std::optional<QString>, QString>> ApiKeyStore::read() const
{
    return onKeyringThread<Result<std::optional<QString>, QString>>(
        [itemKey = m_itemKey, formerItemKey = m_formerItemKey] { return readOrMove(itemKey, formerItemKey); });
}

QCoro::Task<Result<void, QString>> ApiKeyStore::write(QString apiKey) const
{
    if (const std::optional<QString> problem = apiKeyProblem(apiKey.toUtf8()))
        co_return *problem;
    auto writing = onKeyringThread<Result<void, QString>>(
        [itemKey = m_itemKey, apiKey = std::move(apiKey)] { return writeItem(itemKey, apiKey); });
    co_return co_await std::move(writing);
}

QCoro::Task<Result<void, QString>> ApiKeyStore::remove() const
{
    return onKeyringThread<Result<void, QString>>(
        [itemKey = m_itemKey, formerItemKey = m_formerItemKey] { return removeItems(itemKey, formerItemKey); });
}

} // namespace Kelvra
