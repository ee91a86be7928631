/*
 * Translates between the SDK's plain signalling structs and LiveKit's generated protobuf messages,
 * field by field. toProto() fills a message the caller owns, and fromProto() returns a new value,
 * with larger messages built from the conversions of their parts. Enum numbers from the server are
 * brought into the range the SDK knows before they are cast, so callers can switch on them without
 * meeting an unnamed value.
 */
#include "call/signalling/SignalProto.h"

#include "call/signalling/IceCandidateJson.h"

namespace Kelvra::LiveKit::Signal::Proto {

QByteArray serialized(const google::protobuf::MessageLite &message)
{
    std::string bytes;
    message.SerializeToString(&bytes);
    return QByteArray::fromStdString(bytes);
}

void toProto(const SessionDescription &from, livekit::SessionDescription *to)
{
    to->set_type(toStd(from.type));
    to->set_sdp(toStd(from.sdp));
    to->set_id(from.id);
    // Entries are added to whatever map `to` already holds, so an exact copy needs a fresh
    // message.
    for (auto it = from.midToTrackId.cbegin(); it != from.midToTrackId.cend(); ++it)
        (*to->mutable_mid_to_track_id())[toStd(it.key())] = toStd(it.value());
}

SessionDescription fromProto(const livekit::SessionDescription &from)
{
    SessionDescription to{.type = fromStd(from.type()), .sdp = fromStd(from.sdp()), .id = from.id()};
    for (const auto &[mid, track] : from.mid_to_track_id())
        to.midToTrackId.insert(fromStd(mid), fromStd(track));
    return to;
}

void toProto(const Trickle &from, livekit::TrickleRequest *to)
{
    to->set_candidateinit(iceCandidateToJson(from.candidate).toStdString());
    // Two-way choice: anything that is not the subscriber goes out as the publisher, and
    // fromProto() reads it the same way.
    to->set_target(from.target == Target::subscriber ? livekit::SUBSCRIBER : livekit::PUBLISHER);
    to->set_final(from.final);
}

Trickle fromProto(const livekit::TrickleRequest &from)
{
    // An unreadable candidate becomes an empty one (end of candidates),
    // which the peer connection ignores.
    auto candidate = iceCandidateFromJson(QByteArray::fromStdString(from.candidateinit()));
    return Trickle{.candidate = candidate.value_or(IceCandidate{}),
                   .target = from.target() == livekit::SUBSCRIBER ? Target::subscriber : Target::publisher,
                   .final = from.final()};
}

void toProto(const Leave &from, livekit::LeaveRequest *to)
{
    to->set_can_reconnect(from.canReconnect);
    // Both casts rely on the SDK enums having the same numbers as the protocol's, so their values
    // must not be renumbered.
    to->set_reason(static_cast<livekit::DisconnectReason>(from.reason));
    to->set_action(static_cast<livekit::LeaveRequest_Action>(from.action));
}

namespace {

// A reason newer than this client knows is an unknown one.
DisconnectReason reasonFromProto(livekit::DisconnectReason from)
{
    // Compared as an int, since a protobuf enum field can carry a number without a name. 16 is
    // kept as agentError, while 17 becomes unknown. A reason added after agentError needs this
    // upper bound moved, or it is lost here.
    const auto reason = static_cast<int>(from);
    if (reason < 0 || reason > static_cast<int>(DisconnectReason::agentError))
        return DisconnectReason::unknown;
    return static_cast<DisconnectReason>(reason);
}

} // namespace

Leave fromProto(const livekit::LeaveRequest &from)
{
    auto action = static_cast<int>(from.action());
    // An action outside 0 to 2 is read as 0, disconnect, so an unknown 3 asks for neither a resume
    // nor a reconnect.
    if (action < 0 || action > static_cast<int>(Leave::Action::reconnect))
        action = 0;
    return Leave{.canReconnect = from.can_reconnect(),
                 .reason = reasonFromProto(from.reason()),
                 .action = static_cast<Leave::Action>(action)};
}

void toProto(const Mute &from, livekit::MuteTrackRequest *to)
{
    to->set_sid(toStd(from.trackSid));
    to->set_muted(from.muted);
}

Mute fromProto(const livekit::MuteTrackRequest &from)
{
    return Mute{.trackSid = fromStd(from.sid()), .muted = from.muted()};
}

// `audio` is false for every other track type, not just for video.
TrackInfo fromProto(const livekit::TrackInfo &from)
{
    return TrackInfo{.sid = fromStd(from.sid()),
                     .name = fromStd(from.name()),
                     .audio = from.type() == livekit::AUDIO,
                     .muted = from.muted()};
}

ParticipantInfo fromProto(const livekit::ParticipantInfo &from)
{
    // The mask on the state keeps its two lowest bits, so the cast always lands on one of the four
    // named states, 0 to 3.
    ParticipantInfo to{.sid = fromStd(from.sid()),
                       .identity = fromStd(from.identity()),
                       .name = fromStd(from.name()),
                       .state = static_cast<ParticipantInfo::State>(from.state() & 3),
                       .agent = from.kind() == livekit::ParticipantInfo_Kind_AGENT,
                       .disconnectReason = reasonFromProto(from.disconnect_reason())};
    for (const auto &track : from.tracks())
        to.tracks.append(fromProto(track));
    return to;
}

// Protobuf getters return a default object for an absent part, so a join without a room gives
// empty strings and needs no null checks. Absent ping values read as 0, which
// SignalClient::startKeepAlive() takes as off.
Join fromProto(const livekit::JoinResponse &from)
{
    Join to{.roomName = fromStd(from.room().name()),
            .roomSid = fromStd(from.room().sid()),
            .participant = fromProto(from.participant()),
            .subscriberPrimary = from.subscriber_primary(),
            .pingTimeoutSeconds = from.ping_timeout(),
            .pingIntervalSeconds = from.ping_interval(),
            .serverVersion = fromStd(from.server_info().version()),
            .serverProtocol = from.server_info().protocol()};
    for (const auto &other : from.other_participants())
        to.otherParticipants.append(fromProto(other));
    for (const auto &ice : from.ice_servers()) {
        // One entry may list several URLs, which share this user name and credential, so they stay
        // together in one IceServer.
        IceServer server{.username = fromStd(ice.username()), .credential = fromStd(ice.credential())};
        for (const auto &url : ice.urls())
            server.urls.append(fromStd(url));
        to.iceServers.append(server);
    }
    return to;
}

} // namespace Kelvra::LiveKit::Signal::Proto
