#pragma once

#include <QLoggingCategory>

namespace Kelvra {

// The running application's id, "KelvraKit" when it has none: the reversed
// organisation domain and the application name ("com.kelvra.Quillet").
QString applicationId();

// Writes one diagnostic line to standard output, as the SDK and the
// application print their plain status lines. Control characters in `text`
// (which often quotes the platform) are written as visible escapes; line
// breaks stay.
void printLine(const QString &text);

// Logging categories named application id + "." + class name, built on first
// use. Never log an API key, an access token or a request body.
const QLoggingCategory &kelvraClientLog();
const QLoggingCategory &roomLog();
const QLoggingCategory &signalClientLog();
const QLoggingCategory &peerConnectionLog();

} // namespace Kelvra
