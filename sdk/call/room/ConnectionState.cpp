/*
 * Gives each connection state its text with a leading dot; a value outside the enum falls past the
 * switch and yields a null QString.
 */
#include "call/room/ConnectionState.h"

namespace Kelvra::LiveKit {

QString connectionStateText(ConnectionState state)
{
    switch (state) {
    case ConnectionState::disconnected: return QStringLiteral(".disconnected");
    case ConnectionState::connecting: return QStringLiteral(".connecting");
    case ConnectionState::reconnecting: return QStringLiteral(".reconnecting");
    case ConnectionState::connected: return QStringLiteral(".connected");
    }
    return {};
}

} // namespace Kelvra::LiveKit
