#pragma once

// Every expectation of a scenario checked against what a run saw, each with
// what was expected and what was found in words, and a failure said as a
// developer reads it:
//   turn 2: expected the reply to contain “table”, heard “Sorry, I did not catch that.”
// Words and phrases are found case-insensitively.

#include "Scenario.h"
#include "ScenarioResult.h"

#include <QList>

namespace Kelvra::Scenario {

// The checks of one turn's expectations, against `turn` (its index, the
// caller's words as heard, the reply, the latencies).
QList<Check> checkTurn(const TurnExpectation &expect, const TurnResult &turn);

// The checks of the scenario's own expectations, against the run's end, its
// duration and turns, and the call's whole transcript.
QList<Check> checkRun(const ScenarioExpectation &expect, const RunResult &run, const QString &transcript);

// Outside words as a failure quotes them: “…”, cut past 300 characters.
QString quoted(const QString &words);

} // namespace Kelvra::Scenario
