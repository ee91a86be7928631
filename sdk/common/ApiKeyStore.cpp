#include "ApiKeyStore.h"

#include <QCoroSignal>
#include <qt6keychain/keychain.h>

namespace Kelvra {

const QString ApiKeyStore::service = QStringLiteral("com.kelvra.app");
const QString ApiKeyStore::hostedItemKey = QStringLiteral("kelvra_apikey");

namespace {

// Runs a keychain job to its end; the job is owned by the caller's frame.
QCoro::Task<void> run(QKeychain::Job *job, QString itemKey)
{
    job->setAutoDelete(false);
    job->setKey(itemKey);
    job->start();
    co_await qCoro(job, &QKeychain::Job::finished);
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
    QKeychain::ReadPasswordJob job(service);
    co_await run(&job, m_itemKey);
    if (job.error() == QKeychain::EntryNotFound)
        co_return std::optional<QString>();
    if (job.error() != QKeychain::NoError)
        co_return job.errorString();
    co_return std::optional<QString>(job.textData());
}

QCoro::Task<Result<void, QString>> ApiKeyStore::write(QString apiKey) const
{
    QKeychain::WritePasswordJob job(service);
    job.setTextData(apiKey);
    co_await run(&job, m_itemKey);
    if (job.error() != QKeychain::NoError)
        co_return job.errorString();
    co_return {};
}

QCoro::Task<Result<void, QString>> ApiKeyStore::remove() const
{
    QKeychain::DeletePasswordJob job(service);
    co_await run(&job, m_itemKey);
    if (job.error() != QKeychain::NoError && job.error() != QKeychain::EntryNotFound)
        co_return job.errorString();
    co_return {};
}

} // namespace Kelvra
