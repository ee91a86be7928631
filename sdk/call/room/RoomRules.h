#pragma once

// The room's decisions that need no network: which error a server leave
// means, whether it asks for a rejoin, and how state changes are reported.

#include "call/room/ConnectionState.h"
#include "call/room/RoomError.h"
#include "call/signalling/SignalMessages.h"

#include <optional>
#include <utility>

namespace Kelvra::LiveKit {

// The error a server-initiated leave ends the room with.
RoomError errorForLeave(Signal::DisconnectReason reason);

// True when a server leave asks for a new session rather than the end:
// RECONNECT or RESUME (this client cannot resume, so it rejoins), or the
// older can_reconnect flag.
bool leaveAsksForRejoin(const Signal::Leave &leave);

// Tracks the connection state and says which changes to report: each real
// change once, with the state it replaces.
class ConnectionStateTracker {
public:
    ConnectionState current() const { return m_state; }
    // The (state, previous) pair to report, or nothing if `next` is no change.
    std::optional<std::pair<ConnectionState, ConnectionState>> moveTo(ConnectionState next);

private:
    ConnectionState m_state = ConnectionState::disconnected;
};

} // namespace Kelvra::LiveKit
