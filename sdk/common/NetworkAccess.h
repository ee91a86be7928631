#pragma once

#include <QUrl>

#include <chrono>
#include <functional>

class QNetworkAccessManager;
class QNetworkReply;
class QNetworkRequest;

namespace Kelvra {

// Sends one HTTP request through the least busy of the process's few HTTP
// clients: `send` makes the reply on the manager it is given. Qt runs each
// manager's connections on one network thread of its own, and Qt 6.4's
// HTTP/1 reads every response header a byte per system call there; a burst
// of small replies (the details of every agent) keeps one such thread busy
// while the server waits. The managers live on the main thread and are
// deleted as the application object goes, while it still exists.
QNetworkReply *sendRequest(const std::function<QNetworkReply *(QNetworkAccessManager &)> &send);

// GETs `request` on `manager`, following redirects only to https, or to
// plain http on a loopback host (isSecureOrLoopback, checked at every hop),
// at most five, and never with an Authorization header. Each hop is a new
// request; the reply answers as the last hop does. A redirect elsewhere
// ends the reply with OperationCanceledError (refusedRedirect tells it apart
// from a cancelled one), a sixth one with TooManyRedirectsError.
QNetworkReply *getFollowingSafeRedirects(QNetworkAccessManager &manager, const QNetworkRequest &request);
// The redirect target that getFollowingSafeRedirects refused, or an empty URL.
QUrl refusedRedirect(const QNetworkReply &reply);

// Aborts `reply` (OperationCanceledError) once its body passes `maxBytes`,
// announced or received, or when it has not finished within `deadline`:
// for answers outside the platform's API that should be small (an avatar,
// the update feed), so a hostile server can neither fill memory nor keep
// one open by trickling.
void limitReply(QNetworkReply &reply, qint64 maxBytes, std::chrono::milliseconds deadline);

} // namespace Kelvra
