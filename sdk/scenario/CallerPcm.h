#pragma once

#include "common/Result.h"

#include <QByteArray>
#include <QString>

#include <span>

namespace Kelvra::Scenario {

// What the caller sends where a microphone's audio would go: 16-bit signed
// little-endian samples, one channel, 48 kHz.
namespace CallerPcm {
inline constexpr int sampleRate = 48000;
inline constexpr int bytesPerSample = 2;
// The longest sound a turn may play; longer files are refused rather than
// held in memory.
inline constexpr int maxSeconds = 10 * 60;
inline constexpr qsizetype maxBytes = qsizetype(sampleRate) * bytesPerSample * maxSeconds;

// Mono samples in [-1, 1] at `rate` Hz, resampled to 48 kHz (soxr, high
// quality, without dither, so the same input gives the same bytes).
Result<QByteArray, QString> fromSamples(std::span<const float> samples, int rate);

// `durationMs` of silence.
QByteArray silence(int durationMs);
} // namespace CallerPcm

} // namespace Kelvra::Scenario
