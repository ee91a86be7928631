#pragma once

class QNetworkAccessManager;

namespace Kelvra {

// The process-wide HTTP client that every platform request goes through.
// Lives on the main thread and is destroyed with the application object.
QNetworkAccessManager &sharedNetworkAccessManager();

} // namespace Kelvra
