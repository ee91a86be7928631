#pragma once

#include <QCoroTask>
#include <QObject>

namespace Quillet {

class APIKeyManager;

// Whether the user has stored an API key, for the views that welcome a
// first run and lead to Settings. Read at construction and after every
// announcement that the key may have changed; the newest read wins. Until
// the first read answers, the key counts as present, so a start with a key
// never shows the welcome for a moment. A read the keyring could not answer
// says nothing of whether a key is stored and changes nothing.
class KeyPresence : public QObject {
    Q_OBJECT
    Q_PROPERTY(bool isMissing READ isMissing NOTIFY isMissingChanged)
    Q_PROPERTY(bool isWaitingForKeyring READ isWaitingForKeyring NOTIFY isWaitingForKeyringChanged)
public:
    explicit KeyPresence(APIKeyManager &keys, QObject *parent = nullptr);

    bool isMissing() const { return m_missing; }
    // A read of the key, this one's or any other's, has been waiting for the
    // keyring for a while (APIKeyManager::isWaitingForKeyring).
    bool isWaitingForKeyring() const;

Q_SIGNALS:
    void isMissingChanged();
    void isWaitingForKeyringChanged();

private:
    QCoro::Task<void> read();

    APIKeyManager &m_keys;
    bool m_missing = false;
    quint64 m_reads = 0;
};

} // namespace Quillet
