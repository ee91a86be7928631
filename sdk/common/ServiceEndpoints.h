#pragma once

#include "Result.h"

#include <QString>
#include <QUrl>

#include <optional>

namespace Kelvra {

// The hosted platform's REST base URL and LiveKit server URL.
QString defaultRestBaseUrl();
QString defaultMediaServerUrl();

// Checks a developer's override of a service URL: `secureScheme` (https,
// wss) for any host, `plainScheme` (http, ws) only for loopback hosts
// (isSecureOrLoopback, in Loopback.h), so a key or token is never sent in
// the clear over a real network. The result is normalised: scheme and host
// in lower case, no default port, and, when `withTrailingSlash` is set,
// exactly one slash at the end.
Result<QString> validatedServiceUrl(const QString &text, const QString &secureScheme, const QString &plainScheme,
                                    bool withTrailingSlash);

// validatedServiceUrl for the REST API (https, or http on loopback).
Result<QString> validatedRestBaseUrl(const QString &text);
// validatedServiceUrl for the LiveKit server (wss, or ws on loopback).
Result<QString> validatedMediaServerUrl(const QString &text);

// Where the platform is: the hosted service, unless a developer points the
// program elsewhere (the local sandbox) with an explicit value or, when that
// is absent, the environment variables KELVRA_BASE_URL and KELVRA_MEDIA_URL.
struct ServiceEndpoints {
    QString restBaseUrl;
    QString mediaServerUrl;
    // The secret-store item that holds the API key for `restBaseUrl`
    // (ApiKeyStore::itemKeyFor the REST override as validated, so each
    // service has one item however its address is written).
    QString apiKeyItem;
    // The item earlier versions used for the override as written, when that
    // is another: a key found only there is moved to `apiKeyItem`.
    std::optional<QString> formerApiKeyItem;

    static Result<ServiceEndpoints> resolve(const std::optional<QString> &restOverride = std::nullopt,
                                            const std::optional<QString> &mediaOverride = std::nullopt);
};

} // namespace Kelvra
