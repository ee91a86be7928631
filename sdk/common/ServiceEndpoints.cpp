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
    if (scheme == plainScheme && !isLoopbackHost(url.host()))
        return invalid(
            QStringLiteral("%1:// is only allowed for loopback hosts; use %2://").arg(plainScheme, secureScheme));
    if (scheme != secureScheme && scheme != plainScheme)
        return invalid(QStringLiteral("the scheme must be %1 or %2").arg(secureScheme, plainScheme));
    QString normalised = url.toString(QUrl::FullyEncoded);
    if (withTrailingSlash && !normalised.endsWith(QLatin1Char('/')))
        normalised += QLatin1Char('/');
    return normalised;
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
    return ServiceEndpoints{*rest, *media, ApiKeyStore::itemKeyFor(restGiven)};
}

} // namespace Kelvra
