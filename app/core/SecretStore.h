#pragma once

#include "common/ApiKeyStore.h"

namespace Quillet {

// Where the API key is kept. The application uses the system keyring
// (KeyringSecretStore); tests may give the key manager their own.
class SecretStore {
public:
    virtual ~SecretStore() = default;
    // The stored text, absent when nothing is stored; an error text when the
    // store cannot be read.
    virtual QCoro::Task<Kelvra::Result<std::optional<QString>, QString>> read() = 0;
    virtual QCoro::Task<Kelvra::Result<void, QString>> write(QString text) = 0;
};

// The Secret Service item of one base URL (see Kelvra::ApiKeyStore).
class KeyringSecretStore final : public SecretStore {
public:
    // `formerItemKey`: where an earlier version kept the key of the same
    // service, read once when the item is missing (see Kelvra::ApiKeyStore).
    explicit KeyringSecretStore(QString itemKey, std::optional<QString> formerItemKey = std::nullopt);

    QCoro::Task<Kelvra::Result<std::optional<QString>, QString>> read() override;
    QCoro::Task<Kelvra::Result<void, QString>> write(QString text) override;

private:
    Kelvra::ApiKeyStore m_store;
};

} // namespace Quillet
