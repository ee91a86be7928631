#pragma once

#include <QCoroTask>
#include <QString>

#include <optional>

namespace Kelvra {

// The user's platform API key in the system's secret store (the freedesktop
// Secret Service on Linux). There is no plain-text fallback.
class ApiKeyStore {
public:
    static const QString service; // "com.kelvra.app"
    static const QString key;     // "kelvra_apikey"

    struct Lookup {
        std::optional<QString> apiKey; // absent when no key is stored
        QString error;                 // empty unless the store could not be read
    };

    static QCoro::Task<Lookup> read();
    // Empty on success, else the store's error text.
    static QCoro::Task<QString> write(const QString &apiKey);
    static QCoro::Task<QString> remove();
};

} // namespace Kelvra
