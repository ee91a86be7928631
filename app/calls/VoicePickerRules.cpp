/*
 * Filters, orders and groups a catalogue of voices for display, with plain functions that keep no
 * state between calls. The result of voicesOfProvider is meant for voiceSections, which relies on
 * its order.
 */
#include "VoicePickerRules.h"

#include <algorithm>

namespace Quillet {

QStringList voiceProviders(const QList<Kelvra::Voice> &voices)
{
    QStringList providers;
    providers.reserve(voices.size());
    for (const Kelvra::Voice &voice : voices)
        providers.append(voice.provider);
    std::sort(providers.begin(), providers.end());
    // std::unique drops only neighbouring duplicates, hence the sort first: b, a, b becomes a, b,
    // b and then a, b.
    providers.erase(std::unique(providers.begin(), providers.end()), providers.end());
    return providers;
}

QList<Kelvra::Voice> voicesOfProvider(const QList<Kelvra::Voice> &voices, const QString &provider)
{
    QList<Kelvra::Voice> shown;
    std::copy_if(voices.cbegin(), voices.cend(), std::back_inserter(shown),
                 [&](const Kelvra::Voice &voice) { return voice.provider == provider; });
    std::stable_sort(shown.begin(), shown.end(), [](const Kelvra::Voice &a, const Kelvra::Voice &b) {
        return std::tie(a.gender, a.voiceName) < std::tie(b.gender, b.voiceName);
    });
    return shown;
}

QList<VoiceSection> voiceSections(const QList<Kelvra::Voice> &sortedVoices)
{
    QList<VoiceSection> sections;
    for (const Kelvra::Voice &voice : sortedVoices) {
        // Only the last section is compared, so in unsorted input a gender that came back later
        // would open a second section.
        if (sections.isEmpty() || sections.last().gender != voice.gender)
            sections.append({voice.gender, {}});
        sections.last().voices.append(voice);
    }
    return sections;
}

QString capitalisedWords(const QString &text)
{
    QString result = text;
    bool wordStart = true;
    for (QChar &c : result) {
        if (c.isSpace()) {
            wordStart = true;
        } else if (wordStart) {
            c = c.toUpper();
            wordStart = false;
        } else {
            // The rest of a word is lowered, and only a space ends it: "NON-BINARY" becomes
            // "Non-binary".
            c = c.toLower();
        }
    }
    return result;
}

} // namespace Quillet
