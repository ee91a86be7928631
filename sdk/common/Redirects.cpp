#include "Redirects.h"

#include "OutsideText.h"

#include <QByteArray>

namespace Kelvra {

QString refusedRedirectText(int status, const QByteArray &location)
{
    // The server's text, cut before it is decoded.
    constexpr qsizetype maxLength = 200;
    return QStringLiteral("redirected the request (HTTP status %1) to \"%2\"")
        .arg(QString::number(status), printableText(QString::fromUtf8(location.left(maxLength * 4)), maxLength));
}

} // namespace Kelvra
