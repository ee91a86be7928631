#pragma once

// The server's side of LiveKit's signalling wire format, for test servers
// on loopback: responses and data packets encoded, requests decoded.

#include "call/signalling/SignalMessages.h"

#include <QByteArray>
#include <QString>

#include <optional>

namespace CallTest {

using namespace Kelvra::LiveKit::Signal;

QByteArray encodeResponse(const Response &response);
std::optional<Request> decodeRequest(const QByteArray &frame);

// Builds a DataPacket with a user payload; `identity` fills
// DataPacket.participant_identity, `userIdentity` UserPacket.participant_identity,
// `sid` DataPacket.participant_sid.
QByteArray encodeUserData(const QByteArray &payload, const QString &topic, const QString &identity,
                          const QString &userIdentity = {}, const QString &sid = {});

} // namespace CallTest
