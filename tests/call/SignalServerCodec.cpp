/*
 * Translates LiveKit signalling between protobuf bytes and the plain structs the tests work with,
 * seen from the server's end. A request frame is parsed, then turned into the struct matching the
 * one member set in it. A response takes the reverse path: the alternative held by the variant
 * picks which protobuf member is filled, and the result is serialized. The toProto overloads below
 * nest, so a join fills its participants and they fill their tracks. Nothing is kept between
 * calls.
 */
#include "SignalServerCodec.h"

#include "call/signalling/SignalProto.h"

namespace CallTest {

// Declared here, so that they and the converters below form one overload set.
using Kelvra::LiveKit::Signal::Proto::fromProto;
using Kelvra::LiveKit::Signal::Proto::fromStd;
using Kelvra::LiveKit::Signal::Proto::Overloaded;
using Kelvra::LiveKit::Signal::Proto::serialized;
using Kelvra::LiveKit::Signal::Proto::toProto;
using Kelvra::LiveKit::Signal::Proto::toStd;

namespace {

// There are only two outcomes for the type: a track that is not audio goes out as VIDEO.
void toProto(const TrackInfo &from, livekit::TrackInfo *to)
{
    to->set_sid(toStd(from.sid));
    to->set_name(toStd(from.name));
    to->set_type(from.audio ? livekit::AUDIO : livekit::VIDEO);
    to->set_muted(from.muted);
}

void toProto(const ParticipantInfo &from, livekit::ParticipantInfo *to)
{
    to->set_sid(toStd(from.sid));
    to->set_identity(toStd(from.identity));
    to->set_name(toStd(from.name));
    // The number is passed through unchanged, so the values of from.state must agree with
    // LiveKit's enum. The same holds for the disconnect reason below.
    to->set_state(static_cast<livekit::ParticipantInfo_State>(from.state));
    to->set_kind(from.agent ? livekit::ParticipantInfo_Kind_AGENT : livekit::ParticipantInfo_Kind_STANDARD);
    to->set_disconnect_reason(static_cast<livekit::DisconnectReason>(from.disconnectReason));
    // add_tracks() appends an element owned by the message and returns it to be filled in place,
    // so the order of the tracks is kept.
    for (const auto &track : from.tracks)
        toProto(track, to->add_tracks());
}

void toProto(const Join &from, livekit::JoinResponse *to)
{
    to->mutable_room()->set_name(toStd(from.roomName));
    to->mutable_room()->set_sid(toStd(from.roomSid));
    toProto(from.participant, to->mutable_participant());
    for (const auto &other : from.otherParticipants)
        toProto(other, to->add_other_participants());
    for (const auto &server : from.iceServers) {
        auto *ice = to->add_ice_servers();
        // One server entry can list several URLs, which share the username and credential set
        // after the loop.
        for (const auto &url : server.urls)
            ice->add_urls(toStd(url));
        ice->set_username(toStd(server.username));
        ice->set_credential(toStd(server.credential));
    }
    to->set_subscriber_primary(from.subscriberPrimary);
    to->set_ping_timeout(from.pingTimeoutSeconds);
    to->set_ping_interval(from.pingIntervalSeconds);
    to->mutable_server_info()->set_version(toStd(from.serverVersion));
    to->mutable_server_info()->set_protocol(from.serverProtocol);
}

} // namespace

// Gives nullopt both for bytes that do not parse and for a message without a member handled here.
// An empty frame is the second case: it parses, but sets no member.
std::optional<Request> decodeRequest(const QByteArray &frame)
{
    livekit::SignalRequest message;
    if (!message.ParseFromArray(frame.constData(), static_cast<int>(frame.size())))
        return std::nullopt;
    switch (message.message_case()) {
    case livekit::SignalRequest::kOffer: return Offer{fromProto(message.offer())};
    case livekit::SignalRequest::kAnswer: return Answer{fromProto(message.answer())};
    case livekit::SignalRequest::kTrickle: return fromProto(message.trickle());
    // Only these three fields are carried over; whatever else the request says about the track is
    // dropped.
    case livekit::SignalRequest::kAddTrack:
        return AddTrack{.cid = fromStd(message.add_track().cid()),
                        .name = fromStd(message.add_track().name()),
                        .muted = message.add_track().muted()};
    case livekit::SignalRequest::kMute: return fromProto(message.mute());
    case livekit::SignalRequest::kLeave: return fromProto(message.leave());
    case livekit::SignalRequest::kPingReq:
        return PingRequest{.timestamp = message.ping_req().timestamp(), .rtt = message.ping_req().rtt()};
    case livekit::SignalRequest::MESSAGE_NOT_SET: break;
    }
    return std::nullopt;
}

// Calling a mutable_ accessor selects that member of the message even if no field is then set.
// Unhandled calls none, so its message is serialized with no member chosen.
QByteArray encodeResponse(const Response &response)
{
    livekit::SignalResponse message;
    std::visit(Overloaded{
                   [&](const Unhandled &) {},
                   [&](const Join &join) { toProto(join, message.mutable_join()); },
                   [&](const Offer &offer) { toProto(offer.description, message.mutable_offer()); },
                   [&](const Answer &answer) { toProto(answer.description, message.mutable_answer()); },
                   [&](const Trickle &trickle) { toProto(trickle, message.mutable_trickle()); },
                   [&](const ParticipantUpdate &update) {
                       // The update member is selected inside the loop, by the first participant;
                       // an empty list leaves the message without a member.
                       for (const auto &participant : update.participants)
                           toProto(participant, message.mutable_update()->add_participants());
                   },
                   [&](const TrackPublished &published) {
                       message.mutable_track_published()->set_cid(toStd(published.cid));
                       toProto(published.track, message.mutable_track_published()->mutable_track());
                   },
                   [&](const Leave &leave) { toProto(leave, message.mutable_leave()); },
                   [&](const Mute &mute) { toProto(mute, message.mutable_mute()); },
                   [&](const RefreshToken &token) { message.set_refresh_token(toStd(token.token)); },
                   [&](const Pong &pong) {
                       message.mutable_pong_resp()->set_last_ping_timestamp(pong.lastPingTimestamp);
                       message.mutable_pong_resp()->set_timestamp(pong.timestamp);
                   },
                   [&](const RequestResult &result) {
                       auto *out = message.mutable_request_response();
                       out->set_request_id(result.requestId);
                       out->set_reason(static_cast<livekit::RequestResponse_Reason>(result.reason));
                       out->set_message(toStd(result.message));
                   },
               },
               response);
    return serialized(message);
}

QByteArray encodeUserData(const QByteArray &payload, const QString &topic, const QString &identity,
                          const QString &userIdentity, const QString &sid)
{
    livekit::DataPacket message;
    message.set_kind(livekit::DataPacket_Kind_RELIABLE);
    message.set_participant_identity(toStd(identity));
    message.set_participant_sid(toStd(sid));
    auto *user = message.mutable_user();
    // The copy goes by length, so zero bytes inside the payload survive.
    user->set_payload(payload.toStdString());
    // An empty topic leaves the field unset instead of writing an empty string.
    if (!topic.isEmpty())
        user->set_topic(toStd(topic));
    user->set_participant_identity(toStd(userIdentity));
    return serialized(message);
}

} // namespace CallTest
