/*
 * Maps a server's leave to the error and the rejoin decision, and filters out state changes that
 * change nothing. The two functions depend on their argument alone; only the tracker remembers
 * something between calls.
 */
#include "call/room/RoomRules.h"

namespace Kelvra::LiveKit {

using Signal::DisconnectReason;

RoomError errorForLeave(DisconnectReason reason)
{
    const auto because = QStringLiteral("The server ended the session (%1)").arg(Signal::disconnectReasonName(reason));
    switch (reason) {
    case DisconnectReason::participantRemoved:
    case DisconnectReason::duplicateIdentity: return {RoomError::Type::removedByServer, because};
    case DisconnectReason::roomDeleted:
    case DisconnectReason::roomClosed:
    case DisconnectReason::serverShutdown: return {RoomError::Type::roomClosed, because};
    case DisconnectReason::joinFailure: return {RoomError::Type::connectionFailed, because};
    case DisconnectReason::signalClose:
    case DisconnectReason::connectionTimeout:
    case DisconnectReason::mediaFailure:
    case DisconnectReason::stateMismatch:
    case DisconnectReason::migration: return {RoomError::Type::networkLost, because};
    case DisconnectReason::clientInitiated:
    case DisconnectReason::userUnavailable:
    case DisconnectReason::userRejected:
    case DisconnectReason::sipTrunkFailure:
    case DisconnectReason::agentError:
    // These reasons fall through to removedByServer below, as does a value the enum does not name.
    case DisconnectReason::unknown: break;
    }
    return {RoomError::Type::removedByServer, because};
}

bool leaveAsksForRejoin(const Signal::Leave &leave)
{
    switch (leave.action) {
    case Signal::Leave::Action::reconnect:
    case Signal::Leave::Action::resume: return true;
    case Signal::Leave::Action::disconnect: break;
    }
    // A plain disconnect can still mean a rejoin, when the older flag is set.
    return leave.canReconnect;
}

std::optional<std::pair<ConnectionState, ConnectionState>> ConnectionStateTracker::moveTo(ConnectionState next)
{
    if (next == m_state)
        return std::nullopt;
    // The new state comes first in the pair: from disconnected, moveTo(connecting) answers
    // {connecting, disconnected}, and the same call again answers nothing.
    const auto previous = std::exchange(m_state, next);
    return std::pair{next, previous};
}

} // namespace Kelvra::LiveKit
