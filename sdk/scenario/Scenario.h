#pragma once

#include <QList>
#include <QString>
#include <QStringList>

#include <optional>
#include <variant>

namespace Kelvra::Scenario {

// A scripted test call as its file describes it: plain values, read by
// `ScenarioFile` and run by the scenario runner. Every optional member is
// absent when its key is.

// Say a sentence in a local text-to-speech voice.
struct SayStep {
    QString text;
    QString voice; // empty: the default voice
    std::optional<int> rate; // words per minute; absent: the voice's own
};

// Play a sound file (WAV, FLAC or Ogg), its path made absolute against the
// scenario file's folder when read.
struct AudioStep {
    QString path;
};

// Send silence for a while.
struct SilenceStep {
    int durationMs = 0;
};

using CallerStep = std::variant<SayStep, AudioStep, SilenceStep>;

// What one turn's reply and hearing must show.
struct TurnExpectation {
    QStringList replyContains;
    QStringList replyNotContains;
    std::optional<QString> replyMatches; // a regular expression, checked valid when read
    QStringList heardContains;
    std::optional<int> latencyMsMax;
    std::optional<int> agentStopsWithinMs;

    bool isEmpty() const
    {
        return replyContains.isEmpty() && replyNotContains.isEmpty() && !replyMatches && heardContains.isEmpty()
            && !latencyMsMax && !agentStopsWithinMs;
    }
};

struct Turn {
    CallerStep step;
    // When the caller starts: by default `pauseMs` after the agent has
    // finished speaking; with `bargeInMs`, that long after the agent's
    // current reply became audible (an interruption).
    int pauseMs = 300;
    std::optional<int> bargeInMs;
    TurnExpectation expect;
    int line = 0; // where the turn starts in its file, for messages
};

enum class EndedBy { Agent, Caller };

struct ScenarioExpectation {
    std::optional<EndedBy> endedBy;
    std::optional<double> durationSMax;
    std::optional<int> latencyP50MsMax;
    std::optional<int> latencyP90MsMax;
    QStringList transcriptNotContains;
};

struct Scenario {
    static constexpr int formatVersion = 1;

    QString filePath; // absolute
    QString name;
    // Exactly one of the two is set.
    QString agentId;
    QString agentName;
    int repeat = 1;
    int timeoutS = 120;
    QList<Turn> turns;
    ScenarioExpectation expect;
};

// Why a scenario file was refused: where, and what was expected there.
// Line and column count from 1; 0 when the fault has no place (an
// unreadable file).
struct FileError {
    QString path;
    int line = 0;
    int column = 0;
    QString message;

    // "path:line:column: message", the form compilers and editors read.
    QString text() const;
};

} // namespace Kelvra::Scenario
