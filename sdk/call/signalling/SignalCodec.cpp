/*
 * Translates between the SDK's plain message values and LiveKit's protobuf frames, and builds the
 * URLs the connection is opened and checked with. Encoding picks the protobuf case from the type
 * held by the Request variant; decoding switches on the case found in the frame and returns the
 * matching Response alternative. Bytes that do not parse give nullopt, whereas a readable message
 * of an unhandled case still gives a value. The functions share no mutable state, so they can be
 * called in any order.
 */
#include "call/signalling/SignalCodec.h"

#include "call/signalling/SignalProto.h"

#include <google/protobuf/io/coded_stream.h>
#include <google/protobuf/wire_format_lite.h>

#include <QRegularExpression>
#include <QUrlQuery>

#include <string>

namespace Kelvra::LiveKit::Signal {

using namespace Proto;

namespace {

// The sender to report: DataPacket's identity, else the user packet's.
std::optional<QString> senderIdentity(const QString &packetIdentity, const QString &userPacketIdentity)
{
    if (!packetIdentity.isEmpty())
        return packetIdentity;
    if (!userPacketIdentity.isEmpty())
        return userPacketIdentity;
    // With neither identity given the sender is reported as absent, not as an empty string.
    return std::nullopt;
}

} // namespace

QString disconnectReasonName(DisconnectReason reason)
{
    // The cast goes by number, so the values of our enum must equal the protobuf ones. A number
    // the schema does not know has an empty name and is shown as digits, for example "99".
    const auto name = livekit::DisconnectReason_Name(static_cast<livekit::DisconnectReason>(reason));
    return name.empty() ? QString::number(static_cast<int>(reason)) : fromStd(name);
}

QUrl signallingUrl(const QUrl &serverUrl, const QString &token, TokenPlacement placement)
{
    if (!serverUrl.isValid() || serverUrl.host().isEmpty())
        return {};
    QUrl url = serverUrl;
    const auto scheme = serverUrl.scheme().toLower();
    // The HTTP schemes map to the WebSocket scheme of the same security, so https never becomes
    // plain ws. Any other scheme gives the empty, invalid URL.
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

    // Built from nothing and set as a whole, so a query already on the server URL is replaced.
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
    // Calling a mutable_ accessor selects that case of the oneof, even if the fields set in it are
    // all zero. Each alternative of Request needs a lambda here, or the visit does not compile.
    std::visit(Overloaded{
                   [&](const Offer &offer) { toProto(offer.description, message.mutable_offer()); },
                   [&](const Answer &answer) { toProto(answer.description, message.mutable_answer()); },
                   [&](const Trickle &trickle) { toProto(trickle, message.mutable_trickle()); },
                   [&](const AddTrack &track) {
                       auto *add = message.mutable_add_track();
                       add->set_cid(toStd(track.cid));
                       add->set_name(toStd(track.name));
                       // AddTrack has no field for the kind of track; each one is announced as
                       // microphone audio.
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
                       // The first call creates the ping and the second returns the same one, so
                       // both fields end up in one message.
                       message.mutable_ping_req()->set_timestamp(ping.timestamp);
                       message.mutable_ping_req()->set_rtt(ping.rtt);
                   },
               },
               request);
    return serialized(message);
}

std::optional<Response> decodeResponse(const QByteArray &frame)
{
    livekit::SignalResponse message;
    // An empty frame is a valid protobuf message with nothing set, so it passes here and ends as
    // Unhandled with number 0.
    if (!message.ParseFromArray(frame.constData(), static_cast<int>(frame.size())))
        return std::nullopt;
    switch (message.message_case()) {
    case livekit::SignalResponse::kJoin: return fromProto(message.join());
    case livekit::SignalResponse::kAnswer: return Answer{fromProto(message.answer())};
    case livekit::SignalResponse::kOffer: return Offer{fromProto(message.offer())};
    case livekit::SignalResponse::kTrickle: return fromProto(message.trickle());
    case livekit::SignalResponse::kUpdate: {
        ParticipantUpdate update;
        for (const auto &participant : message.update().participants())
            update.participants.append(fromProto(participant));
        return update;
    }
    case livekit::SignalResponse::kTrackPublished:
        return TrackPublished{.cid = fromStd(message.track_published().cid()),
                              .track = fromProto(message.track_published().track())};
    case livekit::SignalResponse::kLeave: return fromProto(message.leave());
    case livekit::SignalResponse::kMute: return fromProto(message.mute());
    case livekit::SignalResponse::kRefreshToken: return RefreshToken{fromStd(message.refresh_token())};
    case livekit::SignalResponse::kPongResp:
        return Pong{.lastPingTimestamp = message.pong_resp().last_ping_timestamp(),
                    .timestamp = message.pong_resp().timestamp()};
    case livekit::SignalResponse::kRequestResponse:
        return RequestResult{.requestId = message.request_response().request_id(),
                             .reason = static_cast<int>(message.request_response().reason()),
                             .message = fromStd(message.request_response().message())};
    // The schema knows this case but the client has no value type for it, so it is reported by
    // number like an unknown one.
    case livekit::SignalResponse::kTrackUnpublished: return Unhandled{static_cast<int>(message.message_case())};
    case livekit::SignalResponse::MESSAGE_NOT_SET: break;
    }
    // A case this client does not declare left the oneof unset: every field
    // of the frame is unknown. Report the first one's number so the caller
    // can log what it skipped.
    google::protobuf::io::CodedInputStream fields(reinterpret_cast<const uint8_t *>(frame.constData()),
                                                  static_cast<int>(frame.size()));
    // A tag holds the field number above three bits of wire type: field 30 with wire type 2 is
    // read as 242, and 242 >> 3 gives 30 again.
    return Unhandled{static_cast<int>(google::protobuf::internal::WireFormatLite::GetTagFieldNumber(fields.ReadTag()))};
}

std::optional<UserData> decodeUserData(const QByteArray &packet)
{
    livekit::DataPacket message;
    if (!message.ParseFromArray(packet.constData(), static_cast<int>(packet.size())))
        return std::nullopt;
    // Other kinds of packet parse correctly too, so the kind has to be checked separately.
    if (message.value_case() != livekit::DataPacket::kUser)
        return std::nullopt;
    const auto &user = message.user();
    // The packet's own sender fields win over those inside the user message. If both SIDs are
    // empty the result is an empty string, unlike the identity, which becomes nullopt. The payload
    // is copied as bytes with its length, so zero bytes in it survive, and a missing topic gives a
    // null string.
    return UserData{
        .participantIdentity =
            senderIdentity(fromStd(message.participant_identity()), fromStd(user.participant_identity())),
        .participantSid =
            fromStd(message.participant_sid().empty() ? user.participant_sid() : message.participant_sid()),
        .payload = QByteArray::fromStdString(user.payload()),
        .topic = user.has_topic() ? fromStd(user.topic()) : QString(),
    };
}

QString withoutTokens(const QString &text)
{
    // Matches three runs of base64url characters joined by dots, the first two at least 8 long.
    // "abcdefgh.ijklmnop.q" is replaced, while a version such as "1.2.3" stays. Being static, the
    // pattern is built once and reused.
    static const QRegularExpression jwt(QStringLiteral("[A-Za-z0-9_-]{8,}\\.[A-Za-z0-9_-]{8,}\\.[A-Za-z0-9_-]+"));
    // replace() changes the string it is called on, so it works on a copy.
    return QString(text).replace(jwt, QStringLiteral("[token]"));
}

} // namespace Kelvra::LiveKit::Signal
