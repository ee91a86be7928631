#pragma once

// The caller's own audio of a past call, cut from its recording by the
// word timings of the transcript, as WAV clips a scenario plays.

#include "common/Result.h"

#include <QByteArray>
#include <QString>

namespace Kelvra::Scenario {

// A recording's samples: 16-bit PCM, interleaved.
struct PcmRecording {
    int sampleRate = 0;
    int channels = 0;
    QByteArray samples; // little-endian, channels interleaved

    qint64 frames() const { return channels > 0 ? samples.size() / (2 * qsizetype(channels)) : 0; }
};

// Reads a RIFF WAV file of 16-bit PCM; answers why it cannot.
Result<PcmRecording, QString> readPcmWav(const QByteArray &wav);

// The caller's channel of a recording: the platform records the caller on
// the first (left) channel and the agent on the second. A recording of one
// channel holds both, mixed, and is refused.
inline constexpr int callerChannel = 0;

// Lead-in before the first word and hold after the last: word timings cut
// the sound's soft edges off.
inline constexpr double clipLeadS = 0.25;
inline constexpr double clipHoldS = 0.4;

// The caller's channel from `startS` - clipLeadS to `endS` + clipHoldS
// (kept inside the recording) as a mono 16-bit WAV file at the
// recording's rate.
QByteArray callerClip(const PcmRecording &recording, double startS, double endS);

// "<call id>-turn-<NN>.wav": the call id's letters, digits, "-" and "_"
// only, at most 64 of them, so the name can reach no other folder and
// stays short.
QString clipFileName(const QString &callId, int turn);

// Writes `bytes` into the folder `folder` (made when missing) as `name`,
// never over another file: a file of that name with the same bytes is
// kept as it is, one with other bytes makes it "<name>-2.wav", "-3" and
// so on, up to "-99". Answers the name written (or kept), or why it could
// not write.
struct WrittenClip {
    QString name;
};
Result<WrittenClip, QString> writeClip(const QString &folder, const QString &name, const QByteArray &bytes);

} // namespace Kelvra::Scenario
