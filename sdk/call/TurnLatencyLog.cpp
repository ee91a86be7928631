/*
 * Writes and reads call measurements through Qt SQL, with each log or reader object owning one
 * SQLite connection. An object holds the connection's name, not a QSqlDatabase, and looks the
 * connection up again for each statement. The first call that needs the database opens it through
 * openConnection(); later calls find the name set and go straight to their query. The writing side
 * makes the folder and tables, while the reading side opens read-only and takes a missing file as
 * "nothing recorded". Destructors close the connection and drop its name from Qt's process-wide
 * list.
 */
#include "TurnLatencyLog.h"

#include <QAtomicInteger>
#include <QDateTime>
#include <QDir>
#include <QFileInfo>
#include <QSqlDatabase>
#include <QSqlError>
#include <QSqlQuery>
#include <QStandardPaths>

namespace Kelvra {

namespace {

// Run at every writable open, which IF NOT EXISTS makes harmless when the tables are there. It
// also means that a column changed here does not reach a table that already exists. The primary
// keys are what INSERT OR REPLACE below relies on to find the row to replace.
const QStringList createTables = {
    QStringLiteral("CREATE TABLE IF NOT EXISTS turn_latency (call_id TEXT NOT NULL, turn INTEGER NOT NULL, "
                   "latency_ms REAL NOT NULL, measured_at_ms INTEGER NOT NULL, PRIMARY KEY (call_id, turn))"),
    QStringLiteral("CREATE TABLE IF NOT EXISTS test_run (call_id TEXT NOT NULL PRIMARY KEY, scenario TEXT NOT NULL, "
                   "scenario_path TEXT NOT NULL, run INTEGER NOT NULL, passed INTEGER NOT NULL, "
                   "failures TEXT NOT NULL, ran_at_ms INTEGER NOT NULL)")};

// Qt keeps connections in one list for the whole process, and adding a name that is in use
// replaces the older connection. A counter keeps two logs on the same path apart: the first gets
// the suffix 0, the next 1.
QString uniqueConnectionName()
{
    // Relaxed order is enough, since the number has to be unique but guards no other data.
    static QAtomicInteger<quint64> next;
    return QStringLiteral("quillet-turn-latency-%1").arg(next.fetchAndAddRelaxed(1));
}

// Opens `path` under a connection of its own, named `name`; answers why
// it cannot.
std::optional<QString> openConnection(const QString &path, bool readOnly, const QString &name)
{
    if (!readOnly && !QDir().mkpath(QFileInfo(path).absolutePath()))
        return QStringLiteral("Cannot make the folder of %1").arg(path);
    // Declared outside the inner block so that the reason outlives the database handle and the
    // query, which must both be gone before removeDatabase() below.
    QString problem;
    {
        QSqlDatabase database = QSqlDatabase::addDatabase(QStringLiteral("QSQLITE"), name);
        database.setDatabaseName(path);
        // A read-only open makes neither file nor tables, so on a missing file it fails; the
        // readers check for the file before they come here.
        if (readOnly)
            database.setConnectOptions(QStringLiteral("QSQLITE_OPEN_READONLY"));
        // Asked before open(), so that a driver that did not load gets a message of its own.
        if (!database.isValid())
            problem = QStringLiteral("Qt's SQLite driver is missing");
        else if (!database.open())
            problem = QStringLiteral("Cannot open %1: %2").arg(path, database.lastError().text());
        else if (!readOnly) {
            for (const QString &create : createTables) {
                if (QSqlQuery query(database); !query.exec(create)) {
                    problem = QStringLiteral("Cannot prepare %1: %2").arg(path, query.lastError().text());
                    break;
                }
            }
        }
    }
    if (problem.isEmpty())
        return std::nullopt;
    // A failed open leaves no connection behind. The caller drops the name too, and a new attempt
    // takes a fresh one.
    QSqlDatabase::removeDatabase(name);
    return problem;
}

void closeConnection(const QString &name)
{
    // Nothing was opened under an empty name: the owner was never used, or each of its opens
    // failed.
    if (name.isEmpty())
        return;
    // The false keeps Qt from opening the connection just to close it. The temporary handle ends
    // with this statement, so none is left when the name is removed.
    QSqlDatabase::database(name, false).close();
    QSqlDatabase::removeDatabase(name);
}

} // namespace

QString defaultTurnLatencyDatabasePath()
{
    return QStandardPaths::writableLocation(QStandardPaths::GenericDataLocation)
        + QStringLiteral("/quillet/call-latency.sqlite");
}

TurnLatencyLog::TurnLatencyLog(QString path)
    : m_path(std::move(path))
{
}

TurnLatencyLog::~TurnLatencyLog()
{
    closeConnection(m_connection);
}

// Opens on first use and does nothing once a name is kept. The name is stored after success alone,
// so a failure is answered to the caller and the next record tries again.
std::optional<QString> TurnLatencyLog::open()
{
    if (!m_connection.isEmpty())
        return std::nullopt;
    const QString name = uniqueConnectionName();
    if (std::optional<QString> problem = openConnection(m_path, false, name))
        return problem;
    m_connection = name;
    return std::nullopt;
}

Result<void, QString> TurnLatencyLog::record(const QString &callId, const LiveKit::TurnLatency &turn)
{
    if (const std::optional<QString> problem = open())
        return *problem;
    QSqlQuery query(QSqlDatabase::database(m_connection, false));
    // The key is (call_id, turn): recording turn 3 of a call twice leaves one row, with the second
    // latency and time.
    query.prepare(QStringLiteral("INSERT OR REPLACE INTO turn_latency (call_id, turn, latency_ms, measured_at_ms) "
                                 "VALUES (?, ?, ?, ?)"));
    query.addBindValue(callId);
    query.addBindValue(turn.turn);
    query.addBindValue(turn.latencyMs);
    // The time of writing, in milliseconds since the epoch in UTC.
    query.addBindValue(QDateTime::currentMSecsSinceEpoch());
    if (!query.exec())
        return QStringLiteral("Cannot keep the latency of turn %1: %2").arg(turn.turn).arg(query.lastError().text());
    return {};
}

// Keyed by call_id alone, so a call has one mark and a second replaces it whole. It needs no turns
// recorded first; the tables do not refer to each other.
Result<void, QString> TurnLatencyLog::recordTestRun(const QString &callId, const TestRunMark &mark)
{
    if (const std::optional<QString> problem = open())
        return *problem;
    QSqlQuery query(QSqlDatabase::database(m_connection, false));
    query.prepare(QStringLiteral("INSERT OR REPLACE INTO test_run (call_id, scenario, scenario_path, run, passed, "
                                 "failures, ran_at_ms) VALUES (?, ?, ?, ?, ?, ?, ?)"));
    query.addBindValue(callId);
    query.addBindValue(mark.scenario);
    query.addBindValue(mark.scenarioPath);
    query.addBindValue(mark.run);
    query.addBindValue(mark.passed ? 1 : 0);
    // An empty list joins into a null text, which SQL takes for NULL.
    query.addBindValue(mark.failures.isEmpty() ? QStringLiteral("") : mark.failures.join(QLatin1Char('\n')));
    query.addBindValue(QDateTime::currentMSecsSinceEpoch());
    if (!query.exec())
        return QStringLiteral("Cannot keep the test run of %1: %2").arg(callId, query.lastError().text());
    return {};
}

MeasuredTurns::MeasuredTurns(QString path)
    : m_path(std::move(path))
{
}

MeasuredTurns::~MeasuredTurns()
{
    closeConnection(m_connection);
}

// Same pattern as the log's open(), but read-only, so looking at history does not create a
// database.
std::optional<QString> MeasuredTurns::open()
{
    if (!m_connection.isEmpty())
        return std::nullopt;
    const QString name = uniqueConnectionName();
    if (std::optional<QString> problem = openConnection(m_path, true, name))
        return problem;
    m_connection = name;
    return std::nullopt;
}

Result<std::optional<TestRunMark>, QString> MeasuredTurns::testRunOf(const QString &callId)
{
    // Checked on each call, before open(): a file that a log makes later is picked up then, while
    // until that time the answer is "no test run" instead of an error.
    if (!QFileInfo::exists(m_path))
        return std::optional<TestRunMark>();
    if (const std::optional<QString> problem = open())
        return *problem;
    QSqlQuery query(QSqlDatabase::database(m_connection, false));
    query.prepare(
        QStringLiteral("SELECT scenario, scenario_path, run, passed, failures FROM test_run WHERE call_id = ?"));
    query.addBindValue(callId);
    if (!query.exec()) {
        // A database from before test runs has no such table: no call of it was one.
        if (query.lastError().text().contains(QLatin1String("no such table")))
            return std::optional<TestRunMark>();
        return QStringLiteral("Cannot read the test run of %1: %2").arg(callId, query.lastError().text());
    }
    // call_id is the primary key, so there is one row at most; none means that the call was not a
    // test run.
    if (!query.next())
        return std::optional<TestRunMark>();
    // Undoes the join of recordTestRun(): "a\nb" gives two failures. Empty text is handled apart
    // because split() would turn it into a list of one empty string.
    const QString failures = query.value(4).toString();
    return std::optional<TestRunMark>(TestRunMark{
        .scenario = query.value(0).toString(),
        .scenarioPath = query.value(1).toString(),
        .run = query.value(2).toInt(),
        .passed = query.value(3).toInt() != 0,
        .failures = failures.isEmpty() ? QStringList() : failures.split(QLatin1Char('\n')),
    });
}

Result<QList<LiveKit::TurnLatency>, QString> MeasuredTurns::turnsOf(const QString &callId)
{
    if (!QFileInfo::exists(m_path))
        return QList<LiveKit::TurnLatency>();
    if (const std::optional<QString> problem = open())
        return *problem;
    QSqlQuery query(QSqlDatabase::database(m_connection, false));
    // Sorted by turn number, whatever order the rows were written in.
    query.prepare(QStringLiteral("SELECT turn, latency_ms FROM turn_latency WHERE call_id = ? ORDER BY turn"));
    query.addBindValue(callId);
    if (!query.exec())
        return QStringLiteral("Cannot read the latencies of %1: %2").arg(callId, query.lastError().text());
    QList<LiveKit::TurnLatency> turns;
    while (query.next())
        turns.append({query.value(0).toInt(), query.value(1).toDouble()});
    return turns;
}

} // namespace Kelvra
