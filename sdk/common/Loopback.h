#pragma once

#include <QString>

namespace Kelvra {

// True for "localhost" and loopback addresses (127.0.0.0/8, ::1).
bool isLoopbackHost(const QString &host);

} // namespace Kelvra
