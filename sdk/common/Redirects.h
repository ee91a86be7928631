#pragma once

#include <QString>

class QByteArray;

namespace Kelvra {

// "redirected the request (HTTP status 302) to "<Location>"", the target
// printable and of bounded length: the core of the error about a redirect
// that a request carrying a credential (the API key, a room's token) did
// not follow, for the caller to complete with who answered and what to
// check.
QString refusedRedirectText(int status, const QByteArray &location);

} // namespace Kelvra
