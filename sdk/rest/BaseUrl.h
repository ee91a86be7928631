#pragma once

#include "common/Result.h"

#include <QString>

namespace Kelvra {

// The hosted platform's REST base URL.
QString defaultRestBaseUrl();

// Checks a developer's override of a service URL: `secureScheme` (https,
// wss) for any host, `plainScheme` (http, ws) only for loopback hosts, so a
// key or token is never sent in the clear over a real network. The result
// ends with a slash when `withTrailingSlash` is set.
Result<QString> validatedServiceUrl(const QString &text, const QString &secureScheme, const QString &plainScheme,
                                    bool withTrailingSlash);

// validatedServiceUrl for the REST API (https, or http on loopback).
Result<QString> validatedRestBaseUrl(const QString &text);

} // namespace Kelvra
