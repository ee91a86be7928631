/*
 * Settles which REST and media server URLs are used and which key store item goes with them.
 * ServiceEndpoints::resolve takes each URL from its override, else the environment, else the
 * default, and validatedServiceUrl rejects or normalises it. The first invalid URL ends the
 * resolution with its error.
 */
#include "ServiceEndpoints.h"

#include "ApiKeyStore.h"
#include "Loopback.h"

#include <QUrl>

namespace Kelvra {

QString defaultRestBaseUrl()
{
    return QStringLiteral("https://api.kelvra.com/");
}

QString defaultMediaServerUrl()
{
    return QStringLiteral("wss://media.kelvra.com");
}

Result<QString> validatedServiceUrl(const QString &text, const QString &secureScheme, const QString &plainScheme,
                                    bool withTrailingSlash)
{
    const QUrl url(text, QUrl::StrictMode);
    const auto invalid = [&](const QString &why) {
        return Error{Error::Kind::InvalidUrl, QStringLiteral("Invalid service URL \"%1\": %2").arg(text, why)};
    };
    if (!url.isValid() || url.host().isEmpty())
        return invalid(QStringLiteral("not an absolute URL"));
    if (url.hasQuery() || url.hasFragment() || !url.userInfo().isEmpty())
        return invalid(QStringLiteral("must not carry a query, fragment or user name"));
    const QString scheme = url.scheme().toLower();
    if (!isSecureOrLoopback(url, secureScheme, plainScheme)) {
        // The plain scheme gets here only with a host that is not loopback, so it earns a more
        // precise message than an unknown scheme.
        if (scheme == plainScheme)
            return invalid(
                QStringLiteral("%1:// is only allowed for loopback hosts; use %2://").arg(plainScheme, secureScheme));
        return invalid(QStringLiteral("the scheme must be %1 or %2").arg(secureScheme, plainScheme));
    }
    // One service, one text: the scheme and host in lower case (QUrl
    // lowers the host), no default port, one trailing slash.
    QUrl normal = url;
    normal.setScheme(scheme);
    const int defaultPort = scheme == secureScheme ? 443 : 80;
    // Port -1 means none in QUrl: https on 443 loses its port, while http on 443 keeps it.
    if (normal.port() == defaultPort)
        normal.setPort(-1);
    if (withTrailingSlash) {
        // Works on the encoded path, so an escaped slash (%2F) is not taken for a separator.
        // "/v1//" becomes "/v1/", and an empty path "/".
        QString path = normal.path(QUrl::FullyEncoded);
        while (path.endsWith(QLatin1Char('/')))
            path.chop(1);
        normal.setPath(path + QLatin1Char('/'), QUrl::StrictMode);
    }
    return normal.toString(QUrl::FullyEncoded);
}

Result<QString> validatedRestBaseUrl(const QString &text)
{
    return validatedServiceUrl(text, QStringLiteral("https"), QStringLiteral("http"), true);
}

Result<QString> validatedMediaServerUrl(const QString &text)
{
    return validatedServiceUrl(text, QStringLiteral("wss"), QStringLiteral("ws"), false);
}

// The explicit value, else the environment variable when it is set and not empty.
static std::optional<QString> given(const std::optional<QString> &explicitValue, const char *variable)
{
    // An explicit empty string counts as given: it fails validation instead of falling back to the
    // environment.
    if (explicitValue)
        return explicitValue;
    const QString fromEnvironment = qEnvironmentVariable(variable);
    return fromEnvironment.isEmpty() ? std::nullopt : std::optional(fromEnvironment);
}

Result<ServiceEndpoints> ServiceEndpoints::resolve(const std::optional<QString> &restOverride,
                                                   const std::optional<QString> &mediaOverride)
{
    const std::optional<QString> restGiven = given(restOverride, "KELVRA_BASE_URL");
    const Result<QString> rest = validatedRestBaseUrl(restGiven.value_or(defaultRestBaseUrl()));
    if (!rest)
        return rest.error();
    const Result<QString> media =
        validatedMediaServerUrl(given(mediaOverride, "KELVRA_MEDIA_URL").value_or(defaultMediaServerUrl()));
    if (!media)
        return media.error();
    // Built from the normalised URL, so spellings that normalise alike share an item. With no
    // override or variable the key comes from nullopt, not from the default URL's text.
    const QString apiKeyItem = ApiKeyStore::itemKeyFor(restGiven ? std::optional(*rest) : std::nullopt);
    // Earlier versions named the item by the override's text as given.
    const QString formerItem = ApiKeyStore::itemKeyFor(restGiven);
    // The former item is passed on only when the text as given leads to a different key.
    return ServiceEndpoints{*rest, *media, apiKeyItem,
                            formerItem != apiKeyItem ? std::optional(formerItem) : std::nullopt};
}

} // namespace Kelvra
