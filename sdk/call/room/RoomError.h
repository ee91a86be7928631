#pragma once

#include <QString>

namespace Kelvra::LiveKit {

// Why a room disconnected or failed to connect.
struct RoomError {
    enum class Type {
        cancelled, // we ended it ourselves (disconnect())
        connectionFailed, // the server could not be reached or the media never connected
        signallingRejected, // the server refused the join (description holds its reason)
        networkLost, // the connection dropped and could not be re-established in time
        removedByServer, // the server removed this participant
        roomClosed, // the room was closed or deleted
        microphoneFailure, // no microphone could be opened
        agentLeft, // the call's agent left the room, or never came (the call client ends the call)
    };
    Type type;
    QString description;

    bool operator==(const RoomError &) const = default;
};

} // namespace Kelvra::LiveKit
