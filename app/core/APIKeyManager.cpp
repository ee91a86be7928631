/*
 * Keeps one shared key manager, which reads and writes the API key through a SecretStore and
 * remembers the last key read or written successfully. makeShared must run before shared, which
 * otherwise aborts the process. Storing a key does not itself announce it through ApiKeyNotifier.
 */
#include "APIKeyManager.h"

namespace Quillet {

namespace {

std::unique_ptr<APIKeyManager> &sharedManager()
{
    static std::unique_ptr<APIKeyManager> manager;
    return manager;
}

} // namespace

ApiKeyNotifier &ApiKeyNotifier::instance()
{
    static ApiKeyNotifier notifier;
    return notifier;
}

void ApiKeyNotifier::post()
{
    Q_EMIT apiKeyUpdated();
}

APIKeyManager::APIKeyManager(std::unique_ptr<SecretStore> store)
    : m_state(std::make_shared<State>(State{std::move(store), std::nullopt}))
{
}

APIKeyManager &APIKeyManager::shared()
{
    if (!sharedManager())
        qFatal("APIKeyManager::shared: the application entry has not made the manager");
    return *sharedManager();
}

APIKeyManager &APIKeyManager::makeShared(std::unique_ptr<SecretStore> store)
{
    // A second manager would destroy the first and leave references from shared() dangling.
    Q_ASSERT_X(!sharedManager(), "APIKeyManager::makeShared", "made twice");
    sharedManager() = std::make_unique<APIKeyManager>(std::move(store));
    return *sharedManager();
}

QCoro::Task<QString> APIKeyManager::apiKey()
{
    return read(m_state);
}

QCoro::Task<Kelvra::Result<void, QString>> APIKeyManager::setApiKey(QString key)
{
    return write(m_state, std::move(key));
}

// The coroutine holds its own shared_ptr, so the state outlives a manager destroyed while the
// store is still answering.
QCoro::Task<QString> APIKeyManager::read(std::shared_ptr<State> state)
{
    auto reading = state->store->read();
    const Kelvra::Result<std::optional<QString>, QString> stored = co_await std::move(reading);
    // An unreadable store counts as no key: the platform refuses the
    // requests and the user enters the key again.
    if (!stored || !stored->has_value())
        co_return QString();
    state->apiKey = **stored;
    co_return **stored;
}

QCoro::Task<Kelvra::Result<void, QString>> APIKeyManager::write(std::shared_ptr<State> state, QString key)
{
    auto writing = state->store->write(key);
    Kelvra::Result<void, QString> written = co_await std::move(writing);
    // A failed write leaves the remembered key as it was.
    if (written)
        state->apiKey = std::move(key);
    co_return written;
}

QString maskedKey(const QString &key)
{
    if (key.isEmpty())
        return {};
    // The same number of asterisks for every key, so the mask tells nothing
    // of the key's length.
    const QString hidden(8, QLatin1Char('*'));
    // An 11-character key shows asterisks alone; one of 12 adds its last 4, so at least 8
    // characters stay hidden.
    return key.size() < 12 ? hidden : hidden + key.right(4);
}

} // namespace Quillet
