#pragma once

#include <QLoggingCategory>

namespace Kelvra {

// The running application's id, "KelvraKit" when it has none: the reversed
// organisation domain and the application name ("com.kelvra.Quillet").
QString applicationId();

// Where a program's plain status lines go. The application prints them on
// standard output; the kelvra tool on standard error, as its standard output
// carries only its results. Each program says so to what it builds.
// Where status lines go; `discarded` for a program that reports otherwise
// (a test run's calls, whose results say what happened).
enum class StatusOutput { standardOutput, standardError, discarded };

// Writes one diagnostic line, as the SDK and the application print their
// plain status lines. Control characters in `text` (which often quotes the
// platform) are written as visible escapes; line breaks stay.
void printLine(const QString &text, StatusOutput to = StatusOutput::standardOutput);

// Logging categories named application id + "." + class name, built on first
// use. Never log an API key, an access token or a request body.
const QLoggingCategory &kelvraClientLog();
const QLoggingCategory &roomLog();
const QLoggingCategory &signalClientLog();
const QLoggingCategory &peerConnectionLog();

} // namespace Kelvra
