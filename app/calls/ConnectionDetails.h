#pragma once

#include "call/room/ConnectionStats.h"

#include <QString>

namespace Quillet {

// The connection details as the call screen shows them:
// "Round trip 12 ms · Jitter 3.1 ms · Packet loss 0.0 % · Codec opus", a
// figure not reported yet as "—"; empty before the first statistics.
QString connectionDetailsText(const std::optional<Kelvra::LiveKit::ConnectionStats> &stats);

} // namespace Quillet
