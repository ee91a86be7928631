#pragma once

#include "rest/VoiceRecords.h"

#include <QList>
#include <QString>

namespace Quillet {

// What the voice picker shows of a catalogue, without widgets.

// The distinct providers of `voices`, sorted.
QStringList voiceProviders(const QList<Kelvra::Voice> &voices);

// The voices of `provider` by gender, then by name; equal pairs keep their
// catalogue order.
QList<Kelvra::Voice> voicesOfProvider(const QList<Kelvra::Voice> &voices, const QString &provider);

// One section of the grid: a gender and its voices, in order.
struct VoiceSection {
    QString gender;
    QList<Kelvra::Voice> voices;
    bool operator==(const VoiceSection &) const = default;
};

// `sortedVoices` (as voicesOfProvider answers them) grouped by gender, the
// sections in ascending order of gender; an empty gender is a section too.
QList<VoiceSection> voiceSections(const QList<Kelvra::Voice> &sortedVoices);

// Each word with an upper-case first letter: "openai" is "Openai",
// "non binary" is "Non Binary".
QString capitalisedWords(const QString &text);

} // namespace Quillet
