#pragma once

#include <QList>
#include <QString>

namespace Quillet {

// One language a voice provider speaks, as the language picker lists it.
struct AgentLanguage {
    QString code;
    QString label;

    // "English - US (en-US)": the label, a blank and the code in parentheses.
    QString title() const { return label + QStringLiteral(" (") + code + QLatin1Char(')'); }
    bool operator==(const AgentLanguage &) const = default;
};

// The provider of a voice: the part of its id before the first "-", empty
// parts skipped ("-openai-x" is "openai"); empty when there is none.
QString voiceProvider(const QString &voiceId);

// The languages the provider of `voiceId` supports, sorted by code; none
// for a provider outside the table.
QList<AgentLanguage> languagesForVoice(const QString &voiceId);

} // namespace Quillet
