#pragma once

// The SQLite files Quillet keeps on this machine, per workspace, and how
// each is opened. A workspace is a platform (its REST base URL) seen with
// one API key: its folder is named by a keyed hash of the two (HMAC-SHA256
// with the key as the secret), so the key is never written and two keys of
// one service never see each other's files.
//
//     $XDG_DATA_HOME/quillet/workspaces/<id>/   what must last (versions)
//     $XDG_CACHE_HOME/quillet/workspaces/<id>/  what can be read again
//
// Folders are 0700 and files 0600. Each file carries its schema version
// (SQLite's user_version) and is brought up to date by its own steps; one
// that is not a database, is of a newer version, or cannot be brought up to
// date is set aside (renamed with a ".broken-<time>" suffix) and made
// afresh, with one printed line.

#include "common/Logging.h"
#include "common/Result.h"

#include <QList>
#include <QString>

namespace Kelvra {

// A local failure: a file or folder of this machine that could not be used.
struct LocalError {
    QString description;

    bool operator==(const LocalError &) const = default;
};

// The folder name of the workspace of `restBaseUrl` with `apiKey`.
QString workspaceId(const QString &restBaseUrl, const QString &apiKey);

enum class LocalArea { Data, Cache };
// The workspace's folder in `area` (not made here).
QString workspaceFolder(LocalArea area, const QString &workspace);

// One open SQLite file on a Qt SQL connection of its own, used on the
// thread that opened it.
class LocalDatabase {
public:
    // `steps[i]` brings a file of version i to version i + 1 (each a list
    // of statements, run in one transaction).
    using Steps = QList<QStringList>;

    // The line of a file set aside goes to `statusOutput`.
    static Result<LocalDatabase, LocalError> open(const QString &path, const Steps &steps,
                                                  StatusOutput statusOutput = StatusOutput::standardOutput);

    LocalDatabase(LocalDatabase &&other) noexcept;
    LocalDatabase &operator=(LocalDatabase &&other) noexcept;
    LocalDatabase(const LocalDatabase &) = delete;
    LocalDatabase &operator=(const LocalDatabase &) = delete;
    ~LocalDatabase();

    // The name of its Qt SQL connection, for QSqlDatabase::database.
    const QString &connection() const { return m_connection; }
    const QString &path() const { return m_path; }

private:
    LocalDatabase(QString path, QString connection);

    QString m_path;
    QString m_connection;
};

} // namespace Kelvra
