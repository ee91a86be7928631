/*
 * Turns reads of the stored key into a flag that signals only when it flips. Reads can overlap, so
 * read() numbers each one, and an answer counts only if no later read has begun.
 */
#include "KeyPresence.h"

#include "APIKeyManager.h"

#include <QPointer>

namespace Quillet {

KeyPresence::KeyPresence(APIKeyManager &keys, QObject *parent)
    : QObject(parent)
    , m_keys(keys)
{
    connect(&ApiKeyNotifier::instance(), &ApiKeyNotifier::apiKeyUpdated, this, [this] { read(); });
    connect(&keys, &APIKeyManager::isWaitingForKeyringChanged, this, &KeyPresence::isWaitingForKeyringChanged);
    read();
}

bool KeyPresence::isWaitingForKeyring() const
{
    return m_keys.isWaitingForKeyring();
}

QCoro::Task<void> KeyPresence::read()
{
    // The object may be destroyed while the read waits, so self is tested before m_reads.
    QPointer<KeyPresence> self(this);
    const quint64 read = ++m_reads;
    auto reading = m_keys.apiKey();
    const Kelvra::Result<QString, KeyringFailure> key = co_await std::move(reading);
    // An older read that ends after a newer one says nothing new.
    if (!self || read != m_reads || !key)
        co_return;
    const bool missing = key->isEmpty();
    if (missing == m_missing)
        co_return;
    m_missing = missing;
    Q_EMIT isMissingChanged();
}

} // namespace Quillet
