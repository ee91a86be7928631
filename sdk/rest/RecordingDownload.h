#pragma once

// A past call's recording fetched whole, as the application's player does:
// never with the API key (a recording may live on another host), from an
// https address or plain http on this computer, at every redirect too.

#include "common/Result.h"

#include <QByteArray>
#include <QCoroTask>
#include <QUrl>

#include <chrono>

namespace Kelvra {

// Bodies past this are not read: a quarter of an hour of stereo WAV is
// 60 MB.
inline constexpr qint64 maxRecordingBytes = 256ll * 1024 * 1024;
inline constexpr std::chrono::minutes recordingDeadline(10);

// The recording's bytes. Fails with an invalid-URL error for an address
// that is neither https nor on this computer (or a redirect to one), a
// bad-server-response error past maxRecordingBytes or recordingDeadline,
// and a transport error when it could not be loaded.
QCoro::Task<Result<QByteArray>> downloadRecording(QUrl url);

} // namespace Kelvra
