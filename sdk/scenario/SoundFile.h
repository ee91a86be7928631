#pragma once

#include "common/Result.h"

#include <QByteArray>
#include <QString>

namespace Kelvra::Scenario {

// A WAV, FLAC or Ogg file as the caller's audio (`CallerPcm`): its channels
// mixed to one, resampled to 48 kHz. Read with libsndfile, by file name
// only. The error says what is wrong with the file, in words.
Result<QByteArray, QString> readSoundFile(const QString &path);

} // namespace Kelvra::Scenario
