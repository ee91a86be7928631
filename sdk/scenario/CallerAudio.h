#pragma once

#include "Scenario.h"
#include "ScenarioFile.h"
#include "SpeechCache.h"
#include "SpeechSynthesizer.h"
#include "common/Result.h"

#include <QByteArray>
#include <QString>

#include <atomic>

namespace Kelvra::Scenario {

// Why a turn's audio could not be made.
struct CallerAudioError {
    enum class Kind {
        UnknownVoice, // a `voice` that is not installed: a fault of the file
        SoundFile, // an `audio` file that cannot be read or decoded
        Synthesis, // espeak-ng failed
    };
    Kind kind;
    QString description;

    bool operator==(const CallerAudioError &) const = default;
};

// The caller's side of a scripted call: each turn's step as the audio that
// enters where a microphone's would, 16-bit mono at 48 kHz (`CallerPcm`).
// `say` is spoken by espeak-ng and kept in a `SpeechCache` keyed by the
// text, the voice, the rate and the synthesizer's version, so a sentence
// said again, in this run or a later one, is read back, not synthesized.
// `audio` files are decoded (WAV, FLAC, Ogg), `silence_ms` is zeros.
//
// Safe to use from several threads at once; synthesis itself runs one
// sentence at a time (`SpeechSynthesizer`).
class CallerAudio {
public:
    explicit CallerAudio(SpeechCache cache);

    Result<QByteArray, CallerAudioError> pcmFor(const CallerStep &step) const;

    bool knowsVoice(const QString &voice) const;
    // For `ScenarioFile::read`, so a file naming an unknown voice is refused
    // where it names it.
    VoiceCheck voiceCheck() const;

    // How many sentences this object had synthesized rather than read back.
    int synthesizedCount() const { return m_synthesized.load(); }
    const SpeechCache &cache() const { return m_cache; }

private:
    Result<QByteArray, CallerAudioError> speech(const SayStep &say) const;

    SpeechSynthesizer m_synthesizer;
    SpeechCache m_cache;
    mutable std::atomic<int> m_synthesized = 0;
};

} // namespace Kelvra::Scenario
