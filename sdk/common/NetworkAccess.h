#pragma once

#include <functional>

class QNetworkAccessManager;
class QNetworkReply;

namespace Kelvra {

// Sends one HTTP request through the least busy of the process's few HTTP
// clients: `send` makes the reply on the manager it is given. Qt runs each
// manager's connections on one network thread of its own, and Qt 6.4's
// HTTP/1 reads every response header a byte per system call there; a burst
// of small replies (the details of every agent) keeps one such thread busy
// while the server waits. The managers live on the main thread and are
// destroyed with the application object.
QNetworkReply *sendRequest(const std::function<QNetworkReply *(QNetworkAccessManager &)> &send);

} // namespace Kelvra
