#pragma once

#include "Sandbox.h"
#include "common/ApiKeyStore.h"
#include "common/SyncWait.h"
#include "main_window/QuilletApp.h"

#include <QStringList>

#include <memory>

// Quillet started against `sandbox` as a user who saved the sandbox's key
// would find it: the key in the keyring item of the sandbox's address.
// `arguments` follow the endpoints on the command line ("--mic", a file).
// Null when the options are refused or the key cannot be stored.
inline std::unique_ptr<Quillet::QuilletApp> startAgainst(const Sandbox &sandbox, const QStringList &arguments = {})
{
    const auto options = Quillet::parseLaunchOptions(
        QStringList{"quillet", "--base-url", sandbox.baseUrl(), "--media-url", sandbox.mediaUrl()} + arguments);
    if (!options.ok()
        || !Kelvra::syncWait(Kelvra::ApiKeyStore(options->endpoints.apiKeyItem).write(sandbox.apiKey())).ok())
        return nullptr;
    auto app = std::make_unique<Quillet::QuilletApp>(*options);
    app->start();
    return app;
}
