#pragma once

// Every version of the workspace's agents and LLM configurations that this
// machine saw, in the workspace's data folder (history.sqlite):
//
//     version(kind TEXT, record_id TEXT, version INTEGER, time_ms INTEGER,
//             source TEXT, platform_modified_ms INTEGER, content_key TEXT,
//             record TEXT, summary TEXT,
//             PRIMARY KEY (kind, record_id, version))
//
// A version is the record's JSON as the platform gave it; two versions in a
// row never have the same content (its fields but the modification time).
// Versions are numbered per record from 1, the oldest, and keep their
// number: past the newest few hundred, only the last version of each day
// stays. Every statement binds its values.

#include "LocalDatabase.h"
#include "common/Logging.h"
#include "common/WordDifference.h"

#include <QByteArray>
#include <QHash>
#include <QJsonObject>
#include <QList>
#include <QString>

#include <optional>

namespace Kelvra {

enum class RecordKind { Agent, Llm };
// "agent", "llm".
QString recordKindName(RecordKind kind);
std::optional<RecordKind> recordKindNamed(const QString &name);

// Where a version came from: read from the platform (and changed there
// since the last one seen), or an answer to a save made here, a restore or
// an import.
enum class VersionSource { Platform, Saved, Restored, Imported };
// The JSON and command-line words: "platform", "saved", "restored", "imported".
QString versionSourceName(VersionSource source);
// The words the window shows: "changed on the platform", "saved here", …
QString versionSourceText(VersionSource source);

struct RecordVersion {
    int version = 0;
    qint64 timeMs = 0; // when this machine saw it, since the epoch
    VersionSource source = VersionSource::Platform;
    qint64 platformModifiedMs = 0;
    QString summary; // what changed from the version before, in words
    QByteArray record; // the record's JSON

    bool operator==(const RecordVersion &) const = default;
};

// What changed between two versions of a record, in one line: "General
// prompt: 3 lines changed · Model: gpt-4o → gpt-4o-mini".
QString summaryOfChange(const QJsonObject &before, const QJsonObject &after);

// What changed between two versions of a record, field by field, as lines:
// a short value as "Model: gpt-4o → gpt-4o-mini", a long text (a prompt)
// as its word difference, states by name (added, removed, and for each
// changed one its prompt's words and its edges).
QStringList recordDifference(const QJsonObject &before, const QJsonObject &after, DiffMarks marks,
                             qsizetype lineWidth = 100);

class VersionHistory {
public:
    // The file is opened at the first use. Past the newest `keptWhole`
    // versions of a record, one a day is kept.
    explicit VersionHistory(QString path, StatusOutput statusOutput = StatusOutput::standardOutput,
                            int keptWhole = 500);
    // $XDG_DATA_HOME/quillet/workspaces/<workspace id>/history.sqlite.
    static QString pathFor(const QString &restBaseUrl, const QString &apiKey);
    StatusOutput statusOutput() const { return m_statusOutput; }

    struct NewVersion {
        RecordKind kind;
        QString recordId;
        QByteArray record; // the record's JSON
        VersionSource source;
        qint64 platformModifiedMs;
    };
    // Keeps each as record() does, all in one transaction; answers their
    // numbers in order.
    Result<QList<std::optional<int>>, LocalError> record(const QList<NewVersion> &versions);
    // Keeps `record` (a record's JSON) as the newest version of its record
    // unless its content is the newest's; answers the version's number, or
    // nothing when it was the newest already.
    Result<std::optional<int>, LocalError> record(RecordKind kind, const QString &recordId, const QByteArray &record,
                                                  VersionSource source, qint64 platformModifiedMs);
    // Newest first.
    Result<QList<RecordVersion>, LocalError> versions(RecordKind kind, const QString &recordId);
    Result<std::optional<RecordVersion>, LocalError> version(RecordKind kind, const QString &recordId, int number);

private:
    Result<void, LocalError> ensureOpen();
    Result<std::optional<int>, LocalError> keep(const QString &connection, const NewVersion &version);

    QString m_path;
    StatusOutput m_statusOutput;
    int m_keptWhole;
    std::optional<LocalDatabase> m_database;
};

} // namespace Kelvra
