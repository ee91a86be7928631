#pragma once

#include <QString>

class QUrl;

namespace Kelvra {

// True for "localhost" and loopback addresses (127.0.0.0/8, ::1).
bool isLoopbackHost(const QString &host);

// Whether `url` may carry anything private: `secureScheme` (https, wss)
// anywhere, `plainScheme` (http, ws) only to a loopback host. The rule of
// validatedServiceUrl, also applied to every hop of a redirect and to the
// media server a room's token goes to.
bool isSecureOrLoopback(const QUrl &url, const QString &secureScheme, const QString &plainScheme);

} // namespace Kelvra
