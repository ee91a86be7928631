/*
 * Judges a host by its text alone, with no name lookup, before allowing a plain scheme.
 */
#include "Loopback.h"

#include <QHostAddress>
#include <QUrl>

namespace Kelvra {

bool isLoopbackHost(const QString &host)
{
    if (host.compare(QLatin1String("localhost"), Qt::CaseInsensitive) == 0)
        return true;
    // A host name other than localhost parses to a null address and fails.
    const QHostAddress address(host);
    return !address.isNull() && address.isLoopback();
}

bool isSecureOrLoopback(const QUrl &url, const QString &secureScheme, const QString &plainScheme)
{
    const QString scheme = url.scheme().toLower();
    return scheme == secureScheme || (scheme == plainScheme && isLoopbackHost(url.host()));
}

} // namespace Kelvra
