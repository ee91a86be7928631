#pragma once

#include <QDateTime>
#include <QList>
#include <QString>
#include <QStringList>

#include <optional>

namespace Kelvra::Scenario {

// One expectation checked after a run: what was asked, what was found.
struct Check {
    QString key; // the scenario key, e.g. "reply_contains", "latency_ms_max"
    QString expected; // in words, e.g. "“table”", "at most 3000 ms"
    QString actual; // in words, e.g. "“Sorry, I did not catch that.”", "3412 ms"
    bool passed = false;
    // The failure said in words, empty when passed:
    // "turn 2: expected the reply to contain “table”, heard “Sorry, I did not catch that.”"
    QString failure;
};

struct TurnResult {
    int index = 0; // from 1
    QString said; // the sentence, the file name, or "(silence 800 ms)"
    QString heard; // what the platform's transcript says the caller said
    QString reply; // the agent's words that answered this turn
    std::optional<int> latencyMs; // caller-perceived, measured at the client
    std::optional<int> agentStoppedAfterMs; // after a barge-in
    QList<Check> checks;
};

struct RunResult {
    QString scenarioName;
    QString scenarioPath;
    int runIndex = 0; // from 1, within the scenario's repeats
    QString callId;
    QDateTime startedAt;
    double durationS = 0;
    QString endedBy; // "agent" or "caller", empty when the call did not start
    QList<TurnResult> turns;
    QList<Check> checks; // the scenario-wide ones
    // Set when the run could not be carried out (platform, media or time-out),
    // as opposed to an expectation that failed.
    QString problem;

    bool passed() const
    {
        if (!problem.isEmpty())
            return false;
        for (const auto &turn : turns)
            for (const auto &check : turn.checks)
                if (!check.passed)
                    return false;
        for (const auto &check : checks)
            if (!check.passed)
                return false;
        return true;
    }

    // Why it did not pass, in words: the problem first, then each failed
    // check in the order of the turns.
    QStringList failures() const
    {
        QStringList said;
        if (!problem.isEmpty())
            said.append(problem);
        for (const auto &turn : turns)
            for (const auto &check : turn.checks)
                if (!check.passed)
                    said.append(check.failure);
        for (const auto &check : checks)
            if (!check.passed)
                said.append(check.failure);
        return said;
    }
};

} // namespace Kelvra::Scenario
