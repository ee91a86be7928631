#pragma once

// A compact notation of an LLM configuration's state machine for tables of
// cases: states in order, separated by " | ", each its name and, after ">",
// its edges' destinations separated by ","; "(absent)" for no list at all,
// "" for an empty one. "intro>qualify,intro | qualify>intro | end" is three
// states. Edge descriptions are "to " and the destination.

#include "rest/LlmRecords.h"

#include <QStringList>

inline const QString absentText = QStringLiteral("(absent)");

inline std::optional<QList<Kelvra::LlmState>> statesFrom(const QString &notation)
{
    if (notation == absentText)
        return std::nullopt;
    QList<Kelvra::LlmState> states;
    const QStringList parts = notation.split(QStringLiteral(" | "), Qt::SkipEmptyParts);
    for (const QString &part : parts) {
        const QStringList nameAndEdges = part.split(QLatin1Char('>'));
        Kelvra::LlmState state{nameAndEdges.first(), "prompt of " + nameAndEdges.first(), {}};
        if (nameAndEdges.size() > 1) {
            const QStringList destinations = nameAndEdges.at(1).split(QLatin1Char(','));
            for (const QString &destination : destinations)
                state.edges.append({destination, "to " + destination});
        }
        states.append(state);
    }
    return states;
}

inline QString notationOf(const std::optional<QList<Kelvra::LlmState>> &states)
{
    if (!states)
        return absentText;
    QStringList parts;
    for (const Kelvra::LlmState &state : *states) {
        QStringList destinations;
        for (const Kelvra::LlmState::Edge &edge : state.edges)
            destinations.append(edge.destinationStateName);
        parts.append(destinations.isEmpty() ? state.name : state.name + '>' + destinations.join(','));
    }
    return parts.join(QStringLiteral(" | "));
}

inline std::optional<QString> optionalFrom(const QString &text)
{
    return text == absentText ? std::nullopt : std::optional<QString>(text);
}

inline QString textOf(const std::optional<QString> &value)
{
    return value.value_or(absentText);
}

inline Kelvra::Llm llmWith(const QString &states, const QString &startingState = absentText)
{
    Kelvra::Llm llm;
    llm.llmId = QStringLiteral("llm_1");
    llm.llmWebsocketUrl = QStringLiteral("wss://example.invalid/llm_1");
    llm.states = statesFrom(states);
    llm.startingState = optionalFrom(startingState);
    return llm;
}
