#include "SpeechSynthesizer.h"

#include <espeak-ng/speak_lib.h>

#include <QHash>

#include <mutex>

namespace Kelvra::Scenario {

using namespace Qt::StringLiterals;

namespace {

// The library's state is process-wide, and so are its lock and what was
// learnt from it once.
struct Library {
    std::mutex lock;
    bool initialized = false;
    int sampleRate = 0;
    QString version;
    QHash<QString, QString> voiceFiles; // a voice's names, folded to lower case, to its file
};

Library &library()
{
    static Library instance;
    return instance;
}

QString folded(const QString &voice)
{
    return voice.toCaseFolded().replace(u'_', u' ');
}

// Called with the lock held.
bool initialize(Library &lib)
{
    if (lib.initialized)
        return lib.sampleRate > 0;
    lib.initialized = true;
    lib.sampleRate = espeak_Initialize(AUDIO_OUTPUT_SYNCHRONOUS, 0, nullptr, espeakINITIALIZE_DONT_EXIT);
    if (lib.sampleRate <= 0)
        return false;
    lib.version = QString::fromUtf8(espeak_Info(nullptr));
    espeak_SetSynthCallback([](short *samples, int count, espeak_EVENT *events) {
        auto *speech = static_cast<SpeechSynthesizer::Speech *>(events->user_data);
        if (samples && speech)
            for (int i = 0; i < count; ++i)
                speech->samples.push_back(float(samples[i]) / 32768.0f);
        return 0;
    });
    // A language is taken by the voice that ranks it first (the lowest
    // priority number), as espeak-ng itself picks.
    QHash<QString, int> languageRank;
    for (const espeak_VOICE **voice = espeak_ListVoices(nullptr); voice && *voice; ++voice) {
        const QString file = QString::fromUtf8((*voice)->identifier);
        if (file.startsWith(u"mb/"_s))
            continue;
        lib.voiceFiles.insert(folded(file), file);
        lib.voiceFiles.insert(folded(QString::fromUtf8((*voice)->name)), file);
        // Pairs of a priority byte and a language, up to an empty one.
        for (const char *entry = (*voice)->languages; entry && *entry; entry += qstrlen(entry + 1) + 2) {
            const int rank = static_cast<unsigned char>(*entry);
            const QString language = folded(QString::fromUtf8(entry + 1));
            if (!languageRank.contains(language) || rank < languageRank.value(language)) {
                languageRank.insert(language, rank);
                lib.voiceFiles.insert(language, file);
            }
        }
    }
    return true;
}

// Called with the lock held, after `initialize`.
std::optional<QString> lookUp(const Library &lib, const QString &voice)
{
    const auto file = lib.voiceFiles.constFind(folded(voice.isEmpty() ? SpeechSynthesizer::defaultVoice : voice));
    if (file == lib.voiceFiles.constEnd())
        return std::nullopt;
    return *file;
}

} // namespace

std::optional<QString> SpeechSynthesizer::voiceFile(const QString &voice) const
{
    Library &lib = library();
    const std::scoped_lock locked(lib.lock);
    if (!initialize(lib))
        return std::nullopt;
    return lookUp(lib, voice);
}

bool SpeechSynthesizer::knowsVoice(const QString &voice) const
{
    return voiceFile(voice).has_value();
}

QString SpeechSynthesizer::version() const
{
    Library &lib = library();
    const std::scoped_lock locked(lib.lock);
    initialize(lib);
    return lib.version;
}

Result<SpeechSynthesizer::Speech, QString> SpeechSynthesizer::speak(const QString &text, const QString &voice,
                                                                    std::optional<int> rate) const
{
    Library &lib = library();
    const std::scoped_lock locked(lib.lock);
    if (!initialize(lib))
        return u"espeak-ng could not start; is its data (espeak-ng-data) installed?"_s;
    const std::optional<QString> file = lookUp(lib, voice);
    if (!file)
        return u"“%1” is not an installed voice; `espeak-ng --voices` lists them"_s.arg(voice);
    // The voice and rate are set again for every sentence, since the
    // library's settings outlive the call that made them.
    if (espeak_SetVoiceByName(file->toUtf8().constData()) != EE_OK)
        return u"the voice “%1” could not be loaded"_s.arg(voice);
    espeak_SetParameter(espeakRATE, rate.value_or(espeakRATE_NORMAL), 0);
    Speech speech{.sampleRate = lib.sampleRate};
    const QByteArray utf8 = text.toUtf8();
    const espeak_ERROR error = espeak_Synth(utf8.constData(), std::size_t(utf8.size()) + 1, 0, POS_CHARACTER, 0,
                                            espeakCHARS_UTF8, nullptr, &speech);
    if (error != EE_OK)
        return u"espeak-ng could not speak the sentence (error %1)"_s.arg(int(error));
    return speech;
}

} // namespace Kelvra::Scenario
