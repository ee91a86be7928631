#include "ApiKeyStore.h"

#include <QCoroSignal>
#include <qt6keychain/keychain.h>

namespace Kelvra {

const QString ApiKeyStore::service = QStringLiteral("com.kelvra.app");
const QString ApiKeyStore::key = QStringLiteral("kelvra_apikey");

namespace {

// Runs a keychain job to its end; the job is owned by the caller's frame.
QCoro::Task<void> run(QKeychain::Job &job)
{
    job.setAutoDelete(false);
    job.setKey(ApiKeyStore::key);
    job.start();
    co_await qCoro(&job, &QKeychain::Job::finished);
}

} // namespace

QCoro::Task<ApiKeyStore::Lookup> ApiKeyStore::read()
{
    QKeychain::ReadPasswordJob job(service);
    co_await run(job);
    if (job.error() == QKeychain::EntryNotFound)
        co_return Lookup{};
    if (job.error() != QKeychain::NoError)
        co_return Lookup{std::nullopt, job.errorString()};
    co_return Lookup{job.textData(), {}};
}

QCoro::Task<QString> ApiKeyStore::write(const QString &apiKey)
{
    QKeychain::WritePasswordJob job(service);
    job.setTextData(apiKey);
    co_await run(job);
    co_return job.error() == QKeychain::NoError ? QString() : job.errorString();
}

QCoro::Task<QString> ApiKeyStore::remove()
{
    QKeychain::DeletePasswordJob job(service);
    co_await run(job);
    const bool removed = job.error() == QKeychain::NoError || job.error() == QKeychain::EntryNotFound;
    co_return removed ? QString() : job.errorString();
}

} // namespace Kelvra
