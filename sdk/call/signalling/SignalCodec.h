#pragma once

// The client's side of LiveKit's signalling wire format: requests encoded
// into binary protobuf frames, responses and data packets decoded from them.

#include "call/signalling/SignalMessages.h"

#include <QByteArray>
#include <QUrl>

#include <optional>

namespace Kelvra::LiveKit::Signal {

// The protocol version this client declares; see signallingUrl().
inline constexpr int protocolVersion = 17;

enum class TokenPlacement { header, query };

// The WebSocket URL of the `/rtc` endpoint for `serverUrl` (ws, wss, http or
// https; a path prefix is kept). The access token goes into the query only
// with TokenPlacement::query; otherwise the caller sends it as a bearer
// header. Returns an invalid URL for an unusable server URL.
QUrl signallingUrl(const QUrl &serverUrl, const QString &token = {}, TokenPlacement placement = TokenPlacement::header);

// The `/rtc/validate` HTTP URL that explains why an upgrade was refused.
QUrl validationUrl(const QUrl &signallingUrl);

QByteArray encodeRequest(const Request &request);

// nullopt: the frame is not a SignalResponse. Cases this client does not
// handle decode as Unhandled.
std::optional<Response> decodeResponse(const QByteArray &frame);

// A DataPacket from a data channel. nullopt for packets that are not user
// payloads (or not DataPackets at all).
std::optional<UserData> decodeUserData(const QByteArray &packet);

// `text` with every JWT-shaped token replaced by "[token]": LiveKit quotes
// the whole access token in some refusals.
QString withoutTokens(const QString &text);

} // namespace Kelvra::LiveKit::Signal
