/*
 * Finds the languages for a voice by taking the provider from the front of the voice's id and
 * looking it up in a fixed table, then sorts them for the picker.
 */
#include "AgentLanguages.h"

#include <QHash>

#include <algorithm>

namespace Quillet {

namespace {

// providerLanguageSupport: which languages each provider's voices speak.
const QHash<QString, QList<AgentLanguage>> &providerLanguageSupport()
{
    // Built on the first call and only read from then on.
    static const QHash<QString, QList<AgentLanguage>> table = [] {
        const QList<AgentLanguage> shared{
            {QStringLiteral("en-US"), QStringLiteral("English - US")},
            {QStringLiteral("en-IN"), QStringLiteral("English - India")},
            {QStringLiteral("de-DE"), QStringLiteral("German - DE")},
            {QStringLiteral("es-ES"), QStringLiteral("Spanish - Spain")},
            {QStringLiteral("hi-IN"), QStringLiteral("Hindi - IN")},
            {QStringLiteral("pt-PT"), QStringLiteral("Portuguese - Portugal")},
            {QStringLiteral("pt-BR"), QStringLiteral("Portuguese - Brazil")},
        };
        // A copy, so adding Japanese leaves the list used for "11labs" unchanged.
        QList<AgentLanguage> openai = shared;
        openai.append({QStringLiteral("ja-JP"), QStringLiteral("Japanese - JP")});
        return QHash<QString, QList<AgentLanguage>>{
            {QStringLiteral("11labs"), shared},
            {QStringLiteral("openai"), openai},
            {QStringLiteral("deepgram"), {{QStringLiteral("en-US"), QStringLiteral("English - US")}}},
        };
    }();
    return table;
}

} // namespace

QString voiceProvider(const QString &voiceId)
{
    // value(0) gives an empty string when no part is left, where indexing would be out of range.
    return voiceId.split(QLatin1Char('-'), Qt::SkipEmptyParts).value(0);
}

QList<AgentLanguage> languagesForVoice(const QString &voiceId)
{
    // A copy of the table's entry, so sorting leaves the table alone.
    QList<AgentLanguage> languages = providerLanguageSupport().value(voiceProvider(voiceId));
    std::sort(languages.begin(), languages.end(),
              [](const AgentLanguage &a, const AgentLanguage &b) { return a.code < b.code; });
    return languages;
}

} // namespace Quillet
