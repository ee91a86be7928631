#pragma once

#include <QString>

namespace Kelvra::LiveKit {

enum class ConnectionState { disconnected, connecting, reconnecting, connected };

// ".disconnected", ".connecting", ".reconnecting", ".connected"
QString connectionStateText(ConnectionState state);

} // namespace Kelvra::LiveKit
