#pragma once

#include "common/Result.h"

#include <QString>
#include <QStringList>

#include <optional>
#include <vector>

namespace Kelvra::Scenario {

// espeak-ng's library, in-process and synchronous: a sentence in, its
// samples out. The library keeps one state for the whole process and is
// not reentrant, so every instance shares one lock: calls from several
// threads (parallel test calls) are served one after another.
class SpeechSynthesizer {
public:
    // The voice an empty `voice` means.
    static inline const QString defaultVoice = QStringLiteral("en-us");

    struct Speech {
        std::vector<float> samples; // mono, in [-1, 1]
        int sampleRate = 0;
    };

    // Whether `voice` names an installed voice: its language ("en-gb"),
    // file ("gmw/en-GB-x-rp") or name ("English (America)", or with
    // underscores as `espeak-ng --voices` prints it), in any case. MBROLA
    // voices are left out: they need a program the caller's voice does not.
    bool knowsVoice(const QString &voice) const;
    // The voice file `voice` selects, the same for each of its names; absent
    // for an unknown voice.
    std::optional<QString> voiceFile(const QString &voice) const;
    // The library's version, which changes what it says.
    QString version() const;

    // `text` in `voice` at `rate` words per minute (absent: the library's
    // normal rate). An unknown voice is an error.
    Result<Speech, QString> speak(const QString &text, const QString &voice, std::optional<int> rate) const;
};

} // namespace Kelvra::Scenario
