#include "CallerAudio.h"

#include "CallerPcm.h"
#include "SoundFile.h"

#include <QCryptographicHash>
#include <QLoggingCategory>

namespace Kelvra::Scenario {

using namespace Qt::StringLiterals;

namespace {

Q_LOGGING_CATEGORY(callerAudioLog, "com.kelvra.KelvraKit.CallerAudio", QtInfoMsg)

// Changes when what is stored for a key changes (its format, the
// resampling), so old files are no longer found.
constexpr QByteArrayView cacheFormat = "quillet-speech 1: s16le 48000 mono, soxr hq";

template <class... Ts>
struct Overloaded : Ts... {
    using Ts::operator()...;
};

} // namespace

CallerAudio::CallerAudio(SpeechCache cache)
    : m_cache(std::move(cache))
{
}

bool CallerAudio::knowsVoice(const QString &voice) const
{
    return m_synthesizer.knowsVoice(voice);
}

VoiceCheck CallerAudio::voiceCheck() const
{
    return [this](const QString &voice) { return knowsVoice(voice); };
}

Result<QByteArray, CallerAudioError> CallerAudio::pcmFor(const CallerStep &step) const
{
    return std::visit(Overloaded{
                          [this](const SayStep &say) { return speech(say); },
                          [](const AudioStep &audio) -> Result<QByteArray, CallerAudioError> {
                              Result<QByteArray, QString> pcm = readSoundFile(audio.path);
                              if (!pcm)
                                  return CallerAudioError{CallerAudioError::Kind::SoundFile,
                                                          u"“%1” %2"_s.arg(audio.path, pcm.error())};
                              return std::move(pcm).value();
                          },
                          [](const SilenceStep &silence) -> Result<QByteArray, CallerAudioError> {
                              return CallerPcm::silence(silence.durationMs);
                          },
                      },
                      step);
}

Result<QByteArray, CallerAudioError> CallerAudio::speech(const SayStep &say) const
{
    // Every name of a voice selects its file, and the file is what is said.
    const std::optional<QString> voiceFile = m_synthesizer.voiceFile(say.voice);
    if (!voiceFile)
        return CallerAudioError{CallerAudioError::Kind::UnknownVoice,
                                u"“%1” is not an installed voice; `espeak-ng --voices` lists them"_s.arg(say.voice)};
    QCryptographicHash hash(QCryptographicHash::Sha256);
    for (const QByteArray &part : {cacheFormat.toByteArray(), m_synthesizer.version().toUtf8(), voiceFile->toUtf8(),
                                   QByteArray::number(say.rate.value_or(0)), say.text.toUtf8()}) {
        // Each part with its length, so no two lists of parts hash alike.
        hash.addData(QByteArray::number(part.size()) + ':');
        hash.addData(part);
    }
    const QString key = QString::fromLatin1(hash.result().toHex());
    if (std::optional<QByteArray> cached = m_cache.find(key))
        return std::move(*cached);

    Result<SpeechSynthesizer::Speech, QString> spoken = m_synthesizer.speak(say.text, *voiceFile, say.rate);
    if (!spoken)
        return CallerAudioError{CallerAudioError::Kind::Synthesis, spoken.error()};
    ++m_synthesized;
    Result<QByteArray, QString> pcm = CallerPcm::fromSamples(spoken->samples, spoken->sampleRate);
    if (!pcm)
        return CallerAudioError{CallerAudioError::Kind::Synthesis, pcm.error()};
    // A cache that cannot be written costs time on the next run, not this one.
    if (const Result<void, QString> stored = m_cache.store(key, *pcm); !stored)
        qCWarning(callerAudioLog, "Speech is not cached: %s", qPrintable(stored.error()));
    return std::move(pcm).value();
}

} // namespace Kelvra::Scenario
