#pragma once

// The turn latencies of every call made on this machine ("measured here"),
// kept in a SQLite database of Qt SQL, keyed by call id:
//
//     turn_latency(call_id TEXT, turn INTEGER, latency_ms REAL,
//                  measured_at_ms INTEGER, PRIMARY KEY (call_id, turn))
//     test_run(call_id TEXT PRIMARY KEY, scenario TEXT, scenario_path TEXT,
//              run INTEGER, passed INTEGER, failures TEXT, ran_at_ms INTEGER)
//
// A call made by a scripted test run (`kelvra test`) has its `test_run`
// row beside its turns, so its record can say it was one.
//
// `TurnLatencyLog` writes a call's figures as they are measured;
// `MeasuredTurns` reads them back for a call's history. Both live on the
// thread that made them. Every statement binds its values.

#include "call/room/TurnLatency.h"
#include "common/Result.h"

#include <QList>
#include <QString>
#include <QStringList>

#include <optional>

namespace Kelvra {

// $XDG_DATA_HOME/quillet/call-latency.sqlite (~/.local/share when unset).
QString defaultTurnLatencyDatabasePath();

// What a test run's call was: its scenario, which run, whether every
// expectation held, and each failure in words.
struct TestRunMark {
    QString scenario; // its name
    QString scenarioPath;
    int run = 0; // from 1
    bool passed = false;
    QStringList failures;

    bool operator==(const TestRunMark &) const = default;
};

class TurnLatencyLog {
public:
    // The database at `path` is opened (its folder, file and table made
    // when missing) at the first record().
    explicit TurnLatencyLog(QString path = defaultTurnLatencyDatabasePath());
    TurnLatencyLog(const TurnLatencyLog &) = delete;
    TurnLatencyLog &operator=(const TurnLatencyLog &) = delete;
    ~TurnLatencyLog();

    // Keeps `turn` of `callId` (a turn measured again replaces the first);
    // answers why it could not.
    Result<void, QString> record(const QString &callId, const LiveKit::TurnLatency &turn);
    // Marks `callId` as the call of a test run.
    Result<void, QString> recordTestRun(const QString &callId, const TestRunMark &mark);

private:
    std::optional<QString> open();

    QString m_path;
    QString m_connection; // empty until opened
};

class MeasuredTurns {
public:
    // The database at `path` is opened, to read, at the first turnsOf().
    explicit MeasuredTurns(QString path = defaultTurnLatencyDatabasePath());
    MeasuredTurns(const MeasuredTurns &) = delete;
    MeasuredTurns &operator=(const MeasuredTurns &) = delete;
    ~MeasuredTurns();

    // The turns measured here in `callId`, by turn: none when the call was
    // not made here (or nothing was measured here yet); why it could not
    // read them.
    Result<QList<LiveKit::TurnLatency>, QString> turnsOf(const QString &callId);
    // The test run `callId` was made by, if it was.
    Result<std::optional<TestRunMark>, QString> testRunOf(const QString &callId);

private:
    std::optional<QString> open();

    QString m_path;
    QString m_connection; // empty until opened
};

} // namespace Kelvra
