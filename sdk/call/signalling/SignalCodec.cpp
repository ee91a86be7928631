#include "call/signalling/SignalCodec.h"

#include "livekit_rtc.pb.h"

#include <google/protobuf/io/coded_stream.h>
#include <google/protobuf/wire_format_lite.h>

#include <QJsonDocument>
#include <QJsonObject>
#include <QJsonValue>
#include <QRegularExpression>
#include <QUrlQuery>

#include <string>

namespace Kelvra::LiveKit::Signal {

namespace {

std::string toStd(const QString &text)
{
    return text.toStdString();
}

QString fromStd(const std::string &text)
{
    return QString::fromStdString(text);
}

void toProto(const SessionDescription &from, livekit::SessionDescription *to)
{
    to->set_type(toStd(from.type));
    to->set_sdp(toStd(from.sdp));
    to->set_id(from.id);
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
    to->set_reason(static_cast<livekit::DisconnectReason>(from.reason));
    to->set_action(static_cast<livekit::LeaveRequest_Action>(from.action));
}

Leave fromProto(const livekit::LeaveRequest &from)
{
    auto reason = static_cast<int>(from.reason());
    if (reason < 0 || reason > static_cast<int>(DisconnectReason::agentError))
        reason = 0;
    auto action = static_cast<int>(from.action());
    if (action < 0 || action > static_cast<int>(Leave::Action::reconnect))
        action = 0;
    return Leave{.canReconnect = from.can_reconnect(),
                 .reason = static_cast<DisconnectReason>(reason),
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

void toProto(const TrackInfo &from, livekit::TrackInfo *to)
{
    to->set_sid(toStd(from.sid));
    to->set_name(toStd(from.name));
    to->set_type(from.audio ? livekit::AUDIO : livekit::VIDEO);
    to->set_muted(from.muted);
}

TrackInfo fromProto(const livekit::TrackInfo &from)
{
    return TrackInfo{.sid = fromStd(from.sid()),
                     .name = fromStd(from.name()),
                     .audio = from.type() == livekit::AUDIO,
                     .muted = from.muted()};
}

void toProto(const ParticipantInfo &from, livekit::ParticipantInfo *to)
{
    to->set_sid(toStd(from.sid));
    to->set_identity(toStd(from.identity));
    to->set_name(toStd(from.name));
    to->set_state(static_cast<livekit::ParticipantInfo_State>(from.state));
    to->set_kind(from.agent ? livekit::ParticipantInfo_Kind_AGENT : livekit::ParticipantInfo_Kind_STANDARD);
    for (const auto &track : from.tracks)
        toProto(track, to->add_tracks());
}

ParticipantInfo fromProto(const livekit::ParticipantInfo &from)
{
    ParticipantInfo to{.sid = fromStd(from.sid()),
                       .identity = fromStd(from.identity()),
                       .name = fromStd(from.name()),
                       .state = static_cast<ParticipantInfo::State>(from.state() & 3),
                       .agent = from.kind() == livekit::ParticipantInfo_Kind_AGENT};
    for (const auto &track : from.tracks())
        to.tracks.append(fromProto(track));
    return to;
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
        IceServer server{.username = fromStd(ice.username()), .credential = fromStd(ice.credential())};
        for (const auto &url : ice.urls())
            server.urls.append(fromStd(url));
        to.iceServers.append(server);
    }
    return to;
}

QByteArray serialized(const google::protobuf::MessageLite &message)
{
    std::string bytes;
    message.SerializeToString(&bytes);
    return QByteArray::fromStdString(bytes);
}

template <class... Ts>
struct Overloaded : Ts... {
    using Ts::operator()...;
};

} // namespace

QString disconnectReasonName(DisconnectReason reason)
{
    const auto name = livekit::DisconnectReason_Name(static_cast<livekit::DisconnectReason>(reason));
    return name.empty() ? QString::number(static_cast<int>(reason)) : fromStd(name);
}

QUrl signallingUrl(const QUrl &serverUrl, const QString &token, TokenPlacement placement)
{
    if (!serverUrl.isValid() || serverUrl.host().isEmpty())
        return {};
    QUrl url = serverUrl;
    const auto scheme = serverUrl.scheme().toLower();
    if (scheme == u"http" || scheme == u"ws")
        url.setScheme(QStringLiteral("ws"));
    else if (scheme == u"https" || scheme == u"wss")
        url.setScheme(QStringLiteral("wss"));
    else
        return {};

    auto path = url.path();
    while (path.endsWith(u'/'))
        path.chop(1);
    url.setPath(path + QStringLiteral("/rtc"));
    url.setFragment({});

    QUrlQuery query;
    if (placement == TokenPlacement::query && !token.isEmpty())
        query.addQueryItem(QStringLiteral("access_token"), token);
    query.addQueryItem(QStringLiteral("auto_subscribe"), QStringLiteral("1"));
    query.addQueryItem(QStringLiteral("sdk"), QStringLiteral("cpp"));
    query.addQueryItem(QStringLiteral("version"), QStringLiteral("0.1.0"));
    query.addQueryItem(QStringLiteral("protocol"), QString::number(protocolVersion));
    query.addQueryItem(QStringLiteral("client_protocol"), QStringLiteral("0"));
    url.setQuery(query);
    return url;
}

QUrl validationUrl(const QUrl &signallingUrl)
{
    QUrl url = signallingUrl;
    url.setScheme(signallingUrl.scheme() == u"wss" ? QStringLiteral("https") : QStringLiteral("http"));
    url.setPath(signallingUrl.path() + QStringLiteral("/validate"));
    return url;
}

QByteArray encodeRequest(const Request &request)
{
    livekit::SignalRequest message;
    std::visit(Overloaded{
                   [&](const Offer &offer) { toProto(offer.description, message.mutable_offer()); },
                   [&](const Answer &answer) { toProto(answer.description, message.mutable_answer()); },
                   [&](const Trickle &trickle) { toProto(trickle, message.mutable_trickle()); },
                   [&](const AddTrack &track) {
                       auto *add = message.mutable_add_track();
                       add->set_cid(toStd(track.cid));
                       add->set_name(toStd(track.name));
                       add->set_type(livekit::AUDIO);
                       add->set_source(livekit::MICROPHONE);
                       add->set_muted(track.muted);
                       // webrtcbin offers no RED and this client sends no DTX.
                       add->set_disable_red(true);
                       add->set_disable_dtx(true);
                       add->add_audio_features(livekit::TF_NO_DTX);
                   },
                   [&](const Mute &mute) { toProto(mute, message.mutable_mute()); },
                   [&](const Leave &leave) { toProto(leave, message.mutable_leave()); },
                   [&](const PingRequest &ping) {
                       message.mutable_ping_req()->set_timestamp(ping.timestamp);
                       message.mutable_ping_req()->set_rtt(ping.rtt);
                   },
               },
               request);
    return serialized(message);
}

std::optional<Request> decodeRequest(const QByteArray &frame)
{
    livekit::SignalRequest message;
    if (!message.ParseFromArray(frame.constData(), static_cast<int>(frame.size())))
        return std::nullopt;
    switch (message.message_case()) {
    case livekit::SignalRequest::kOffer:
        return Offer{fromProto(message.offer())};
    case livekit::SignalRequest::kAnswer:
        return Answer{fromProto(message.answer())};
    case livekit::SignalRequest::kTrickle:
        return fromProto(message.trickle());
    case livekit::SignalRequest::kAddTrack:
        return AddTrack{.cid = fromStd(message.add_track().cid()),
                        .name = fromStd(message.add_track().name()),
                        .muted = message.add_track().muted()};
    case livekit::SignalRequest::kMute:
        return fromProto(message.mute());
    case livekit::SignalRequest::kLeave:
        return fromProto(message.leave());
    case livekit::SignalRequest::kPingReq:
        return PingRequest{.timestamp = message.ping_req().timestamp(), .rtt = message.ping_req().rtt()};
    case livekit::SignalRequest::MESSAGE_NOT_SET:
        break;
    }
    return std::nullopt;
}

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

std::optional<Response> decodeResponse(const QByteArray &frame)
{
    livekit::SignalResponse message;
    if (!message.ParseFromArray(frame.constData(), static_cast<int>(frame.size())))
        return std::nullopt;
    switch (message.message_case()) {
    case livekit::SignalResponse::kJoin:
        return fromProto(message.join());
    case livekit::SignalResponse::kAnswer:
        return Answer{fromProto(message.answer())};
    case livekit::SignalResponse::kOffer:
        return Offer{fromProto(message.offer())};
    case livekit::SignalResponse::kTrickle:
        return fromProto(message.trickle());
    case livekit::SignalResponse::kUpdate: {
        ParticipantUpdate update;
        for (const auto &participant : message.update().participants())
            update.participants.append(fromProto(participant));
        return update;
    }
    case livekit::SignalResponse::kTrackPublished:
        return TrackPublished{.cid = fromStd(message.track_published().cid()),
                              .track = fromProto(message.track_published().track())};
    case livekit::SignalResponse::kLeave:
        return fromProto(message.leave());
    case livekit::SignalResponse::kMute:
        return fromProto(message.mute());
    case livekit::SignalResponse::kRefreshToken:
        return RefreshToken{fromStd(message.refresh_token())};
    case livekit::SignalResponse::kPongResp:
        return Pong{.lastPingTimestamp = message.pong_resp().last_ping_timestamp(),
                    .timestamp = message.pong_resp().timestamp()};
    case livekit::SignalResponse::kRequestResponse:
        return RequestResult{.requestId = message.request_response().request_id(),
                             .reason = static_cast<int>(message.request_response().reason()),
                             .message = fromStd(message.request_response().message())};
    case livekit::SignalResponse::kTrackUnpublished:
        return Unhandled{static_cast<int>(message.message_case())};
    case livekit::SignalResponse::MESSAGE_NOT_SET:
        break;
    }
    // A case this client does not declare left the oneof unset: every field
    // of the frame is unknown. Report the first one's number so the caller
    // can log what it skipped.
    google::protobuf::io::CodedInputStream fields(reinterpret_cast<const uint8_t *>(frame.constData()),
                                                  static_cast<int>(frame.size()));
    return Unhandled{static_cast<int>(google::protobuf::internal::WireFormatLite::GetTagFieldNumber(fields.ReadTag()))};
}

std::optional<UserData> decodeUserData(const QByteArray &packet)
{
    livekit::DataPacket message;
    if (!message.ParseFromArray(packet.constData(), static_cast<int>(packet.size())))
        return std::nullopt;
    if (message.value_case() != livekit::DataPacket::kUser)
        return std::nullopt;
    const auto &user = message.user();
    return UserData{
        .participantIdentity = senderIdentity(fromStd(message.participant_identity()),
                                              fromStd(user.participant_identity())),
        .participantSid = fromStd(message.participant_sid().empty() ? user.participant_sid() : message.participant_sid()),
        .payload = QByteArray::fromStdString(user.payload()),
        .topic = user.has_topic() ? fromStd(user.topic()) : QString(),
    };
}

QByteArray encodeUserData(const QByteArray &payload, const QString &topic, const QString &identity,
                          const QString &userIdentity, const QString &sid)
{
    livekit::DataPacket message;
    message.set_kind(livekit::DataPacket_Kind_RELIABLE);
    message.set_participant_identity(toStd(identity));
    message.set_participant_sid(toStd(sid));
    auto *user = message.mutable_user();
    user->set_payload(payload.toStdString());
    if (!topic.isEmpty())
        user->set_topic(toStd(topic));
    user->set_participant_identity(toStd(userIdentity));
    return serialized(message);
}

std::optional<QString> senderIdentity(const QString &packetIdentity, const QString &userPacketIdentity)
{
    if (!packetIdentity.isEmpty())
        return packetIdentity;
    if (!userPacketIdentity.isEmpty())
        return userPacketIdentity;
    return std::nullopt;
}

QString withoutTokens(const QString &text)
{
    static const QRegularExpression jwt(QStringLiteral("[A-Za-z0-9_-]{8,}\\.[A-Za-z0-9_-]{8,}\\.[A-Za-z0-9_-]+"));
    return QString(text).replace(jwt, QStringLiteral("[token]"));
}

QByteArray iceCandidateToJson(const IceCandidate &candidate)
{
    QJsonObject object{{QStringLiteral("candidate"), candidate.candidate}};
    object.insert(QStringLiteral("sdpMid"), candidate.sdpMid ? QJsonValue(*candidate.sdpMid) : QJsonValue());
    object.insert(QStringLiteral("sdpMLineIndex"),
                  candidate.sdpMLineIndex ? QJsonValue(*candidate.sdpMLineIndex) : QJsonValue());
    if (candidate.usernameFragment)
        object.insert(QStringLiteral("usernameFragment"), *candidate.usernameFragment);
    return QJsonDocument(object).toJson(QJsonDocument::Compact);
}

std::optional<IceCandidate> iceCandidateFromJson(const QByteArray &json)
{
    QJsonParseError error{};
    const auto document = QJsonDocument::fromJson(json, &error);
    if (error.error != QJsonParseError::NoError || !document.isObject())
        return std::nullopt;
    const auto object = document.object();
    const auto candidate = object.value(QStringLiteral("candidate"));
    if (!candidate.isString())
        return std::nullopt;
    IceCandidate result{.candidate = candidate.toString()};
    if (const auto mid = object.value(QStringLiteral("sdpMid")); mid.isString())
        result.sdpMid = mid.toString();
    if (const auto index = object.value(QStringLiteral("sdpMLineIndex")); index.isDouble()) {
        const auto value = index.toDouble();
        if (value >= 0 && value < 65536 && value == static_cast<int>(value))
            result.sdpMLineIndex = static_cast<int>(value);
    }
    if (const auto fragment = object.value(QStringLiteral("usernameFragment")); fragment.isString())
        result.usernameFragment = fragment.toString();
    return result;
}

} // namespace Kelvra::LiveKit::Signal
