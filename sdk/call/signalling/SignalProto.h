#pragma once

// Conversions between single signalling values and LiveKit's protobuf
// messages, for SignalCodec and for test servers that speak the server's
// side of the same wire format. Only the signalling folder (and such test
// code) includes this: protobuf types go no further.

#include "call/signalling/SignalMessages.h"

#include "livekit_rtc.pb.h"

#include <QByteArray>
#include <QString>

#include <string>

namespace Kelvra::LiveKit::Signal::Proto {

inline std::string toStd(const QString &text)
{
    return text.toStdString();
}

inline QString fromStd(const std::string &text)
{
    return QString::fromStdString(text);
}

QByteArray serialized(const google::protobuf::MessageLite &message);

// Both directions: the client sends and receives these.
void toProto(const SessionDescription &from, livekit::SessionDescription *to);
SessionDescription fromProto(const livekit::SessionDescription &from);
void toProto(const Trickle &from, livekit::TrickleRequest *to);
Trickle fromProto(const livekit::TrickleRequest &from);
void toProto(const Leave &from, livekit::LeaveRequest *to);
Leave fromProto(const livekit::LeaveRequest &from);
void toProto(const Mute &from, livekit::MuteTrackRequest *to);
Mute fromProto(const livekit::MuteTrackRequest &from);

// Only the server writes these.
TrackInfo fromProto(const livekit::TrackInfo &from);
ParticipantInfo fromProto(const livekit::ParticipantInfo &from);
Join fromProto(const livekit::JoinResponse &from);

template <class... Ts>
struct Overloaded : Ts... {
    using Ts::operator()...;
};

} // namespace Kelvra::LiveKit::Signal::Proto
