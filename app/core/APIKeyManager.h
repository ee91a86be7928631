#pragma once

#include "SecretStore.h"

#include <QCoroTask>
#include <QObject>

#include <memory>
#include <optional>

namespace Quillet {

// The process-wide announcement that the API key may have changed
// (apiKeyUpdatedNotification), delivered synchronously on the main thread.
class ApiKeyNotifier : public QObject {
    Q_OBJECT
public:
    static ApiKeyNotifier &instance();
    void post();

Q_SIGNALS:
    void apiKeyUpdated();
};

// The user's API key: read from and written to a secret store. Every
// consumer reads it at the moment of use, so a new key takes effect at the
// next platform operation.
class APIKeyManager {
public:
    explicit APIKeyManager(std::unique_ptr<SecretStore> store);

    // The process's one manager, made by the application entry with
    // makeShared before anything reads it.
    static APIKeyManager &shared();
    static APIKeyManager &makeShared(std::unique_ptr<SecretStore> store);

    // The stored key, or the empty text when none is stored or the store
    // cannot be read. Updates the in-memory copy when a key is found.
    QCoro::Task<QString> apiKey();
    // Writes the store, then the in-memory copy; a refused write answers
    // the store's error text and changes nothing.
    QCoro::Task<Kelvra::Result<void, QString>> setApiKey(QString key);

    // The last key read or written in this process, never used to answer a read.
    const std::optional<QString> &lastKnownKey() const { return m_state->apiKey; }

private:
    // Shared with the running reads and writes, so one that finishes after
    // the manager is gone touches nothing freed.
    struct State {
        std::unique_ptr<SecretStore> store;
        std::optional<QString> apiKey;
    };
    static QCoro::Task<QString> read(std::shared_ptr<State> state);
    static QCoro::Task<Kelvra::Result<void, QString>> write(std::shared_ptr<State> state, QString key);

    std::shared_ptr<State> m_state;
};

// A credential as it may appear in a line or a label: its last four
// characters behind asterisks, or only asterisks when it is shorter than 12
// characters; the empty text stays empty.
QString maskedKey(const QString &key);

} // namespace Quillet
