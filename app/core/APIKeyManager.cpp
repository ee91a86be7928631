#include "APIKeyManager.h"

#include "common/ApiKeyStore.h"

#include <QCoroFuture>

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
    : m_state(std::make_shared<State>(State{std::move(store), std::nullopt, nullptr, this}))
{
    m_keyringPatience.setSingleShot(true);
    m_keyringPatience.setInterval(Kelvra::ApiKeyStore::patience);
    connect(&m_keyringPatience, &QTimer::timeout, this, [this] { setWaitingForKeyring(true); });
}

APIKeyManager::~APIKeyManager() = default;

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

QCoro::Task<Kelvra::Result<QString, KeyringFailure>> APIKeyManager::apiKey()
{
    std::shared_ptr<QPromise<Read>> answer = m_state->sharedRead;
    if (!answer) {
        answer = std::make_shared<QPromise<Read>>();
        answer->start();
        m_state->sharedRead = answer;
        m_keyringPatience.start();
        // A store that answers at once has finished the read on return.
        read(m_state, answer);
    }
    QFuture<Read> answered = answer->future();
    co_return co_await answered;
}

QCoro::Task<Kelvra::Result<void, QString>> APIKeyManager::setApiKey(QString key)
{
    return write(m_state, std::move(key));
}

QCoro::Task<void> APIKeyManager::read(std::shared_ptr<State> state, std::shared_ptr<QPromise<Read>> answer)
{
    auto reading = state->store->read();
    const Kelvra::Result<std::optional<QString>, QString> stored = co_await std::move(reading);
    if (state->sharedRead == answer)
        state->sharedRead.reset();
    // No read is waited for any more (a write may have started a newer one).
    if (state->manager && !state->sharedRead) {
        state->manager->m_keyringPatience.stop();
        state->manager->setWaitingForKeyring(false);
    }
    if (!stored) {
        answer->addResult(Read(KeyringFailure{stored.error()}));
    } else {
        if (stored->has_value())
            state->apiKey = **stored;
        answer->addResult(Read(stored->value_or(QString())));
    }
    answer->finish();
}

QCoro::Task<Kelvra::Result<void, QString>> APIKeyManager::write(std::shared_ptr<State> state, QString key)
{
    // A read asked for from now on must see this write: the store answers
    // in order, so a new read does.
    state->sharedRead.reset();
    auto writing = state->store->write(key);
    Kelvra::Result<void, QString> written = co_await std::move(writing);
    if (written)
        state->apiKey = std::move(key);
    co_return written;
}

void APIKeyManager::setWaitingForKeyring(bool waiting)
{
    if (waiting == m_waitingForKeyring)
        return;
    m_waitingForKeyring = waiting;
    Q_EMIT isWaitingForKeyringChanged();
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
