/*
 * Stores turn latencies in a SQLite table and reads them back, the writer and the reader each over
 * a Qt SQL connection of its own. Neither touches the file before its first call. That call draws
 * a fresh connection name, opens the database under it and keeps the name, which later calls look
 * up and the destructor closes. Failures come back as text.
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

const QString createTable = QStringLiteral(
    "CREATE TABLE IF NOT EXISTS turn_latency (call_id TEXT NOT NULL, turn INTEGER NOT NULL, latency_ms REAL NOT NULL, "
    "measured_at_ms INTEGER NOT NULL, PRIMARY KEY (call_id, turn))");

QString uniqueConnectionName()
{
    // Qt keeps connections in one process-wide table, and adding a name already there replaces the
    // older connection; the counter keeps two logs apart. Only uniqueness matters, so relaxed
    // ordering is enough.
    static QAtomicInteger<quint64> next;
    return QStringLiteral("quillet-turn-latency-%1").arg(next.fetchAndAddRelaxed(1));
}

// Opens `path` under a connection of its own, named `name`; answers why
// it cannot.
std::optional<QString> openConnection(const QString &path, bool readOnly, const QString &name)
{
    if (!readOnly && !QDir().mkpath(QFileInfo(path).absolutePath()))
        return QStringLiteral("Cannot make the folder of %1").arg(path);
    QString problem;
    {
        // The inner braces end the life of this handle before removeDatabase below, which must not
        // run while a handle or query still uses the connection.
        QSqlDatabase database = QSqlDatabase::addDatabase(QStringLiteral("QSQLITE"), name);
        database.setDatabaseName(path);
        if (readOnly)
            database.setConnectOptions(QStringLiteral("QSQLITE_OPEN_READONLY"));
        if (!database.isValid())
            problem = QStringLiteral("Qt's SQLite driver is missing");
        else if (!database.open())
            problem = QStringLiteral("Cannot open %1: %2").arg(path, database.lastError().text());
        else if (QSqlQuery query(database); !readOnly && !query.exec(createTable))
            problem = QStringLiteral("Cannot prepare %1: %2").arg(path, query.lastError().text());
    }
    if (problem.isEmpty())
        return std::nullopt;
    QSqlDatabase::removeDatabase(name);
    return problem;
}

void closeConnection(const QString &name)
{
    if (name.isEmpty())
        return;
    // Passing false fetches the connection without opening it. The temporary handle is gone by the
    // end of the statement, before the removal.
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

Result<void, QString> TurnLatencyLog::record(const QString &callId, const LiveKit::TurnLatency &turn)
{
    if (m_connection.isEmpty()) {
        const QString name = uniqueConnectionName();
        if (const std::optional<QString> problem = openConnection(m_path, false, name))
            return *problem;
        // Kept only after a successful open, so a failed one is tried again at the next call.
        m_connection = name;
    }
    QSqlQuery query(QSqlDatabase::database(m_connection, false));
    // Recording turn 3 of a call at 800 ms and then at 650 ms leaves one row, 650 with the newer
    // time.
    query.prepare(QStringLiteral("INSERT OR REPLACE INTO turn_latency (call_id, turn, latency_ms, measured_at_ms) "
                                 "VALUES (?, ?, ?, ?)"));
    query.addBindValue(callId);
    query.addBindValue(turn.turn);
    query.addBindValue(turn.latencyMs);
    query.addBindValue(QDateTime::currentMSecsSinceEpoch());
    if (!query.exec())
        return QStringLiteral("Cannot keep the latency of turn %1: %2").arg(turn.turn).arg(query.lastError().text());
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

Result<QList<LiveKit::TurnLatency>, QString> MeasuredTurns::turnsOf(const QString &callId)
{
    // A read-only open would fail on a missing file rather than create it. Checking at each call
    // lets a file created later be picked up.
    if (!QFileInfo::exists(m_path))
        return QList<LiveKit::TurnLatency>();
    if (m_connection.isEmpty()) {
        const QString name = uniqueConnectionName();
        if (const std::optional<QString> problem = openConnection(m_path, true, name))
            return *problem;
        m_connection = name;
    }
    QSqlQuery query(QSqlDatabase::database(m_connection, false));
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
