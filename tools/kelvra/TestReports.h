#pragma once

// What `kelvra test` prints and writes about its runs: a JSON line per run,
// the summary table, and a JUnit XML report.

#include "scenario/ScenarioResult.h"

#include <QByteArray>
#include <QList>
#include <QString>

// One run as one line of compact JSON (no line break in it).
QByteArray runJsonLine(const Kelvra::Scenario::RunResult &run);

// "[3/10] booking, run 2: passed (2 turns, median 1.23 s)", or "FAILED:" and
// its first failure.
QString progressLine(const Kelvra::Scenario::RunResult &run, int done, int total);

// A row per scenario (in the order first run): its runs passed, the median
// and p90 of every turn's latency across its runs, then each failure in
// words under it.
QString summaryTable(const QList<Kelvra::Scenario::RunResult> &runs);

// A testsuite per scenario file, a testcase per run with its call id and
// each turn's latency as properties, each failure's message.
QByteArray junitReport(const QList<Kelvra::Scenario::RunResult> &runs);
