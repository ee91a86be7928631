#pragma once

// A past call's recording fetched whole, as the application's player does:
// never with the API key (a recording may live on another host), from an
// https address or plain http on this computer, at every redirect too.

#include "common/Result.h"

#include <QByteArray>
#include <QCoroTask>
#include <QUrl>

#include <chrono>
#include <optional>

class QNetworkReply;

namespace Kelvra {

// Bodies past this are not read: a quarter of an hour of stereo WAV is
// 60 MB.
inline constexpr qint64 maxRecordingBytes = 256ll * 1024 * 1024;
inline constexpr std::chrono::minutes recordingDeadline(10);

// Starts fetching the recording at `url` within those limits; fails with an
// invalid-URL error for an address that is neither https nor on this
// computer. The caller owns the reply.
Result<QNetworkReply *> requestRecording(const QUrl &url);
// Why the finished `reply` of requestRecording holds no recording, if it
// does not: an invalid-URL error for a redirect elsewhere, a
// bad-server-response error past maxRecordingBytes or recordingDeadline,
// and a transport error when it could not be loaded.
std::optional<Error> recordingFailure(const QNetworkReply &reply);

// Both, awaited: the recording's bytes.
QCoro::Task<Result<QByteArray>> downloadRecording(QUrl url);

} // namespace Kelvra
