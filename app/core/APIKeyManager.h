#pragma once

#include "SecretStore.h"

#include <QCoroTask>
#include <QObject>
#include <QPointer>
#include <QPromise>
#include <QTimer>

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

// Why the secret store could not give the key, in its own words (a keyring
// that never answered, a refused unlock): not the same as no key stored.
struct KeyringFailure {
    QString description;
};

// The user's API key: read from and written to a secret store. Every
// consumer reads it at the moment of use, so a new key takes effect at the
// next platform operation. Reads asked for while one is on its way share its
// answer (a keyring that never answers is then waited for once, not once per
// list); a read asked for after a write starts afresh.
class APIKeyManager : public QObject {
    Q_OBJECT
    Q_PROPERTY(bool isWaitingForKeyring READ isWaitingForKeyring NOTIFY isWaitingForKeyringChanged)
public:
    explicit APIKeyManager(std::unique_ptr<SecretStore> store);
    ~APIKeyManager() override;

    // The process's one manager, made by the application entry with
    // makeShared before anything reads it.
    static APIKeyManager &shared();
    static APIKeyManager &makeShared(std::unique_ptr<SecretStore> store);

    // The stored key, the empty text when none is stored, or why the store
    // could not be read. Updates the in-memory copy when a key is found.
    QCoro::Task<Kelvra::Result<QString, KeyringFailure>> apiKey();
    // Writes the store, then the in-memory copy; a refused write answers
    // the store's error text and changes nothing.
    QCoro::Task<Kelvra::Result<void, QString>> setApiKey(QString key);

    // The last key read or written in this process, never used to answer a read.
    const std::optional<QString> &lastKnownKey() const { return m_state->apiKey; }

    // Whether a read has been on its way for longer than the keyring's
    // patience (Kelvra::ApiKeyStore::patience): most likely the keyring asks
    // its user to unlock it, which the window then says.
    bool isWaitingForKeyring() const { return m_waitingForKeyring; }

Q_SIGNALS:
    void isWaitingForKeyringChanged();

private:
    using Read = Kelvra::Result<QString, KeyringFailure>;
    // Shared with the running reads and writes, so one that finishes after
    // the manager is gone touches nothing freed.
    struct State {
        std::unique_ptr<SecretStore> store;
        std::optional<QString> apiKey;
        // The read that later reads share, while it is on its way.
        std::shared_ptr<QPromise<Read>> sharedRead;
        QPointer<APIKeyManager> manager;
    };
    static QCoro::Task<void> read(std::shared_ptr<State> state, std::shared_ptr<QPromise<Read>> answer);
    static QCoro::Task<Kelvra::Result<void, QString>> write(std::shared_ptr<State> state, QString key);
    void setWaitingForKeyring(bool waiting);

    std::shared_ptr<State> m_state;
    QTimer m_keyringPatience;
    bool m_waitingForKeyring = false;
};

// A credential as it may appear in a line or a label: its last four
// characters behind asterisks, or only asterisks when it is shorter than 12
// characters; the empty text stays empty.
QString maskedKey(const QString &key);

} // namespace Quillet
