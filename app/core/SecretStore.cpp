/*
 * Passes reads and writes straight on to a Kelvra::ApiKeyStore built from the two item keys, with
 * no caching of its own.
 */
#include "SecretStore.h"

namespace Quillet {

KeyringSecretStore::KeyringSecretStore(QString itemKey, std::optional<QString> formerItemKey)
    : m_store(std::move(itemKey), std::move(formerItemKey))
{
}

QCoro::Task<Kelvra::Result<std::optional<QString>, QString>> KeyringSecretStore::read()
{
    return m_store.read();
}

QCoro::Task<Kelvra::Result<void, QString>> KeyringSecretStore::write(QString text)
{
    return m_store.write(text);
}

} // namespace Quillet
