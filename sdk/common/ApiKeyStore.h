#pragma once

#include "Result.h"

#include <QCoroTask>
#include <QString>

#include <chrono>
#include <optional>

namespace Kelvra {

// The user's platform API key in the system's secret store (the freedesktop
// Secret Service on Linux), as one item of the service "com.kelvra.app".
// There is no plain-text fallback. Failures carry the store's own error text.
class ApiKeyStore {
public:
    static const QString service; // "com.kelvra.app"
    static const QString hostedItemKey; // "kelvra_apikey", the hosted platform's item

    // A read that takes longer than this most likely waits for the user to
    // unlock the keyring, which whoever waits for it then says, in these
    // words: "Waiting for the keyring; it may be asking you to unlock it".
    static constexpr std::chrono::milliseconds patience{1500};
    static const QString waitingSentence;

    // The item that holds the key for a REST base URL: the hosted item when
    // the URL is not overridden, else "kelvra_apikey@" and the override's
    // text, so a key for a sandbox never replaces the hosted platform's.
    // ServiceEndpoints gives the override normalised.
    static QString itemKeyFor(const std::optional<QString> &restBaseUrlOverride);

    // `formerItemKey`, when given, is where an earlier version kept the key:
    // read when `itemKey` does not exist, and moved there.
    explicit ApiKeyStore(QString itemKey = hostedItemKey, std::optional<QString> formerItemKey = std::nullopt);

    const QString &itemKey() const { return m_itemKey; }

    // The stored key, or absent when the item does not exist. A stored key
    // that cannot be sent (apiKeyProblem) is an error.
    QCoro::Task<Result<std::optional<QString>, QString>> read() const;
    // Refuses a key that cannot be sent.
    QCoro::Task<Result<void, QString>> write(QString apiKey) const;
    // Removes the item and the former one. Removing an item that does not
    // exist succeeds.
    QCoro::Task<Result<void, QString>> remove() const;

private:
    QString m_itemKey;
    std::optional<QString> m_formerItemKey;
};

} // namespace Kelvra
