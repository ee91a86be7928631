/*
 * Opens an SQLite file on a Qt SQL connection of its own, runs the schema steps it lacks, and
 * returns an object that owns the connection and drops it at the end. A file that opens but cannot
 * be read or brought up to date is renamed, and opening is tried once more with a new one. Two
 * helpers derive the folder such files belong in from the service's URL and the API key.
 */
#include "LocalDatabase.h"

#include "common/Logging.h"

#include <QAtomicInteger>
#include <QCryptographicHash>
#include <QDateTime>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QMessageAuthenticationCode>
#include <QSqlDatabase>
#include <QSqlError>
#include <QSqlQuery>
#include <QStandardPaths>

#include <utility>

namespace Kelvra {

namespace {

constexpr QFileDevice::Permissions ownerOnlyFile = QFileDevice::ReadOwner | QFileDevice::WriteOwner;
constexpr QFileDevice::Permissions ownerOnlyFolder = ownerOnlyFile | QFileDevice::ExeOwner;

// Qt keeps connections in a registry by name, and adding a name again replaces the earlier
// connection. The counter keeps names distinct within the process; relaxed order is enough, as
// nothing else depends on it.
QString uniqueConnectionName()
{
    static QAtomicInteger<quint64> next;
    return QStringLiteral("quillet-local-%1").arg(next.fetchAndAddRelaxed(1));
}

// Makes `folder` and the parents it lacks, owner-only.
bool makeOwnerOnlyFolder(const QString &folder)
{
    if (!QDir().mkpath(folder))
        return false;
    return QFile::setPermissions(folder, ownerOnlyFolder);
}

// Unusable makes LocalDatabase::open set the file aside and try again; Failed ends it at once and
// leaves the file where it is.
enum class Opening { Ready, Unusable, Failed };

// Opens `path` on connection `name` and brings it to the steps' version.
// Unusable: the file is not a database this program can bring up to date.
Opening openAndMigrate(const QString &path, const QString &name, const LocalDatabase::Steps &steps, QString &problem)
{
    // This handle and the query below end with the function, before the caller drops the
    // connection; Qt warns when a connection is removed while still in use.
    QSqlDatabase database = QSqlDatabase::addDatabase(QStringLiteral("QSQLITE"), name);
    database.setDatabaseName(path);
    // Another process holding the file for a moment is waited for.
    database.setConnectOptions(QStringLiteral("QSQLITE_BUSY_TIMEOUT=5000"));
    if (!database.isValid()) {
        problem = QStringLiteral("Qt's SQLite driver is missing");
        return Opening::Failed;
    }
    if (!database.open()) {
        problem = database.lastError().text();
        return Opening::Failed;
    }
    // Set before the switch to a write-ahead log, so that its files are created with the narrowed
    // permissions.
    QFile::setPermissions(path, ownerOnlyFile);
    QSqlQuery query(database);
    // SQLite reads the file only when first asked something, so a file that is no database passes
    // open() and fails here.
    if (!query.exec(QStringLiteral("PRAGMA user_version")) || !query.next()) {
        problem = query.lastError().text();
        return Opening::Unusable; // "file is not a database"
    }
    // A new file reports 0 and gets each step. With three steps, a file of version 2 runs only
    // steps[2] and then carries 3.
    const qsizetype version = query.value(0).toLongLong();
    // A write-ahead log lets a reader (the tool) and a writer (the window)
    // share the file; its files take the database's permissions.
    query.exec(QStringLiteral("PRAGMA journal_mode = WAL"));
    query.exec(QStringLiteral("PRAGMA synchronous = NORMAL"));
    if (version > steps.size()) {
        problem =
            QStringLiteral("it is of a newer version (%1) than this program knows (%2)").arg(version).arg(steps.size());
        return Opening::Unusable;
    }
    for (qsizetype step = version; step < steps.size(); ++step) {
        // The new version number is committed together with the step's statements, so a failed
        // step leaves the file at the version before it.
        database.transaction();
        for (const QString &statement : steps[step]) {
            if (!query.exec(statement)) {
                problem = query.lastError().text();
                database.rollback();
                return Opening::Unusable;
            }
        }
        // PRAGMA takes no bound values; the number is this program's own.
        if (!query.exec(QStringLiteral("PRAGMA user_version = %1").arg(step + 1)) || !database.commit()) {
            problem = query.lastError().text();
            database.rollback();
            return Opening::Unusable;
        }
    }
    return Opening::Ready;
}

void dropConnection(const QString &name)
{
    // The false keeps Qt from opening a closed connection just to close it. The temporary handle
    // is gone before the next statement removes the name.
    QSqlDatabase::database(name, false).close();
    QSqlDatabase::removeDatabase(name);
}

} // namespace

// The first 32 hex digits, 128 bits, of the hash. The URL goes in exactly as written, so a
// trailing slash more or less gives another folder.
QString workspaceId(const QString &restBaseUrl, const QString &apiKey)
{
    return QString::fromLatin1(
        QMessageAuthenticationCode::hash(restBaseUrl.toUtf8(), apiKey.toUtf8(), QCryptographicHash::Sha256)
            .toHex()
            .left(32));
}

QString workspaceFolder(LocalArea area, const QString &workspace)
{
    const auto location =
        area == LocalArea::Data ? QStandardPaths::GenericDataLocation : QStandardPaths::GenericCacheLocation;
    return QStandardPaths::writableLocation(location) + QStringLiteral("/quillet/workspaces/") + workspace;
}

Result<LocalDatabase, LocalError> LocalDatabase::open(const QString &path, const Steps &steps,
                                                      StatusOutput statusOutput)
{
    if (!makeOwnerOnlyFolder(QFileInfo(path).absolutePath()))
        return LocalError{QStringLiteral("Cannot make the folder of %1").arg(path)};
    // The second pass finds no file at `path` and starts from an empty one. If the steps fail
    // there too, the fault is not in the old file, so the error is returned.
    for (int attempt = 0; attempt < 2; ++attempt) {
        const QString name = uniqueConnectionName();
        QString problem;
        const Opening opening = openAndMigrate(path, name, steps, problem);
        if (opening == Opening::Ready)
            return LocalDatabase(path, name);
        dropConnection(name);
        if (opening == Opening::Failed || attempt > 0)
            return LocalError{QStringLiteral("Cannot open %1: %2").arg(path, problem)};
        // QFile::rename does not overwrite, so a name already taken in the same second ends in the
        // error below.
        const QString asideName = path + QStringLiteral(".broken-")
            + QDateTime::currentDateTimeUtc().toString(QStringLiteral("yyyyMMddTHHmmss"));
        if (!QFile::rename(path, asideName))
            return LocalError{QStringLiteral("Cannot set %1 aside: %2").arg(path, problem)};
        // A log left behind would lie beside the new file under the name SQLite expects for that
        // file's own.
        for (const char *companion : {"-journal", "-wal", "-shm"})
            QFile::remove(path + QLatin1String(companion));
        printLine(QStringLiteral("Set %1 aside as %2 (%3) and started it afresh").arg(path, asideName, problem),
                  statusOutput);
    }
    // Not reached: the second pass returns in either case.
    Q_UNREACHABLE();
}

LocalDatabase::LocalDatabase(QString path, QString connection)
    : m_path(std::move(path))
    , m_connection(std::move(connection))
{
}

// The source is left with an empty connection name, which marks it as owning nothing, so its
// destructor does not drop the connection moved here.
LocalDatabase::LocalDatabase(LocalDatabase &&other) noexcept
    : m_path(std::move(other.m_path))
    , m_connection(std::exchange(other.m_connection, QString()))
{
}

LocalDatabase &LocalDatabase::operator=(LocalDatabase &&other) noexcept
{
    if (this != &other) {
        // The connection held so far is dropped first; once its name is overwritten nothing could
        // remove it.
        if (!m_connection.isEmpty())
            dropConnection(m_connection);
        m_path = std::move(other.m_path);
        m_connection = std::exchange(other.m_connection, QString());
    }
    return *this;
}

LocalDatabase::~LocalDatabase()
{
    if (!m_connection.isEmpty())
        dropConnection(m_connection);
}

} // namespace Kelvra
