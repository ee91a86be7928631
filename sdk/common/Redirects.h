#pragma once

#include <QString>

class QByteArray;
class QNetworkRequest;

namespace Kelvra {

// Keeps Qt from following a redirect of `request`: Qt 6 follows them by
// default, the Authorization header included, to any host. For requests
// that carry a credential to a service that never redirects: the 3xx is
// then the answer, and refusedRedirectText names where it pointed.
// (getFollowingSafeRedirects, in NetworkAccess.h, is for requests without
// one.)
void refuseRedirects(QNetworkRequest &request);

// "redirected the request (HTTP status 302) to "<Location>"", the target
// printable and of bounded length: the core of an error about a redirect
// that was not followed, for the caller to complete with who answered and
// what to check.
QString refusedRedirectText(int status, const QByteArray &location);

} // namespace Kelvra
