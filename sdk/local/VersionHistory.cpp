/*
 * Keeps numbered versions of JSON records in an SQLite table and describes how two records differ.
 * The database is opened at the first call that needs it; record then runs keep for each new
 * version inside one transaction, and keep skips unchanged content, writes a summary against the
 * newest version and thins out old rows. versions and version read the rows back. summaryOfChange
 * gives a difference as one line and recordDifference as several, both leaving out the
 * modification time and sharing the helpers for labels and values.
 */
#include "VersionHistory.h"

#include "common/OutsideText.h"

#include <QCryptographicHash>
#include <QDateTime>
#include <QJsonArray>
#include <QJsonDocument>
#include <QSqlDatabase>
#include <QSqlError>
#include <QSqlQuery>

#include <utility>

namespace Kelvra {

namespace {

// One step, from version 0 to 1. Files already at version 1 do not run it again, so a change to
// the table needs a further step after it, not an edit here.
const LocalDatabase::Steps schema{{
    QStringLiteral("CREATE TABLE version (kind TEXT NOT NULL, record_id TEXT NOT NULL, version INTEGER NOT NULL, "
                   "time_ms INTEGER NOT NULL, source TEXT NOT NULL, platform_modified_ms INTEGER NOT NULL, "
                   "content_key TEXT NOT NULL, record TEXT NOT NULL, summary TEXT NOT NULL, "
                   "PRIMARY KEY (kind, record_id, version))"),
}};

const QString modificationTimeKey = QStringLiteral("last_modification_timestamp");

// Text that is not JSON, or whose top level is not an object, gives an empty object and no error.
QJsonObject objectOf(const QByteArray &json)
{
    return QJsonDocument::fromJson(json).object();
}

// The record's fields but its modification time, keys sorted.
QJsonObject contentOf(QJsonObject record)
{
    record.remove(modificationTimeKey);
    return record;
}

// Two records with the same fields in another order get the same key, because QJsonObject sorts
// them: {"b":1,"a":2} and {"a":2,"b":1} are both hashed as {"a":2,"b":1}.
QString contentKey(const QJsonObject &content)
{
    return QString::fromLatin1(
        QCryptographicHash::hash(QJsonDocument(content).toJson(QJsonDocument::Compact), QCryptographicHash::Sha256)
            .toHex());
}

// The field's name as a person reads it.
QString fieldLabel(const QString &key)
{
    static const QHash<QString, QString> labels{
        {QStringLiteral("general_prompt"), QStringLiteral("General prompt")},
        {QStringLiteral("begin_message"), QStringLiteral("Begin message")},
        {QStringLiteral("model"), QStringLiteral("Model")},
        {QStringLiteral("states"), QStringLiteral("States")},
        {QStringLiteral("starting_state"), QStringLiteral("Starting state")},
        {QStringLiteral("general_tools"), QStringLiteral("Tools")},
        {QStringLiteral("agent_name"), QStringLiteral("Name")},
        {QStringLiteral("voice_id"), QStringLiteral("Voice")},
        {QStringLiteral("voice_temperature"), QStringLiteral("Voice temperature")},
        {QStringLiteral("voice_speed"), QStringLiteral("Voice speed")},
        {QStringLiteral("enable_backchannel"), QStringLiteral("Backchannel")},
        {QStringLiteral("llm_websocket_url"), QStringLiteral("LLM")},
        {QStringLiteral("responsiveness"), QStringLiteral("Responsiveness")},
        {QStringLiteral("language"), QStringLiteral("Language")},
        {QStringLiteral("opt_out_sensitive_data_storage"), QStringLiteral("Opt out of data storage")},
    };
    // A field without a label here is shown under its own key, so new fields of the platform still
    // appear.
    return labels.value(key, key);
}

QString shortValue(const QJsonValue &value)
{
    // A field the record lacks arrives as undefined, and reads the same as an explicit null.
    if (value.isUndefined() || value.isNull())
        return QStringLiteral("none");
    if (value.isBool())
        return value.toBool() ? QStringLiteral("on") : QStringLiteral("off");
    if (value.isDouble())
        return QString::number(value.toDouble());
    return printableText(value.toString(), 40);
}

// Lines of `after` that are not in `before` plus those gone, counted by
// their longest common run of lines.
qsizetype changedLines(const QString &before, const QString &after)
{
    const QStringList a = before.split(u'\n');
    const QStringList b = after.split(u'\n');
    // One row of the table of common lines is enough. Before a pass, row[j] is the count for the
    // lines of `a` so far and the first j lines of `b`; `diagonal` saves the value of j - 1 from
    // before it was overwritten.
    QList<qsizetype> row(b.size() + 1, 0);
    for (const QString &line : a) {
        qsizetype diagonal = 0;
        for (qsizetype j = 1; j <= b.size(); ++j) {
            const qsizetype above = row[j];
            row[j] = line == b[j - 1] ? diagonal + 1 : std::max(row[j], row[j - 1]);
            diagonal = above;
        }
    }
    const qsizetype common = row[b.size()];
    // A replaced line counts once, not as one gone and one new: three lines with the middle one
    // rewritten share 2, and 3 - 2 = 1. Adding a third line to two also gives 3 - 2 = 1.
    return std::max(a.size(), b.size()) - common;
}

// States are matched by name, so a renamed state counts as one added and one removed. Of several
// states with one name, the last stands for them all.
QString stateChange(const QJsonValue &before, const QJsonValue &after)
{
    QHash<QString, QJsonObject> old, current;
    for (const QJsonValue state : before.toArray())
        old.insert(state[QStringLiteral("name")].toString(), state.toObject());
    for (const QJsonValue state : after.toArray())
        current.insert(state[QStringLiteral("name")].toString(), state.toObject());
    int added = 0, removed = 0, changed = 0;
    for (auto it = current.cbegin(); it != current.cend(); ++it) {
        if (!old.contains(it.key()))
            ++added;
        else if (old.value(it.key()) != it.value())
            ++changed;
    }
    for (auto it = old.cbegin(); it != old.cend(); ++it)
        removed += current.contains(it.key()) ? 0 : 1;
    QStringList parts;
    if (added)
        parts << QStringLiteral("%1 added").arg(added);
    if (removed)
        parts << QStringLiteral("%1 removed").arg(removed);
    if (changed)
        parts << QStringLiteral("%1 changed").arg(changed);
    // Callers pass only values that differ, so when nothing was counted the difference is taken to
    // be one of order.
    return parts.isEmpty() ? QStringLiteral("reordered") : parts.join(QStringLiteral(", "));
}

// A missing side counts as an empty string, so a long prompt that is new or deleted is compared as
// text too. The 40 is the limit shortValue passes on, which means that strings sent there are
// already short enough.
bool isLongText(const QJsonValue &before, const QJsonValue &after)
{
    return (before.isString() || after.isString())
        && (before.toString().size() > 40 || after.toString().size() > 40 || before.toString().contains(u'\n')
            || after.toString().contains(u'\n'));
}

// The order of the tests matters: states are an array and would otherwise end as a bare "changed",
// and long text is caught before it could be cut by shortValue. A voice_speed of 1 that becomes
// 1.2 gives "1 → 1.2".
QString fieldChange(const QString &key, const QJsonValue &before, const QJsonValue &after)
{
    if (key == QStringLiteral("states"))
        return stateChange(before, after);
    if (isLongText(before, after)) {
        const qsizetype lines = changedLines(before.toString(), after.toString());
        return lines == 1 ? QStringLiteral("1 line changed") : QStringLiteral("%1 lines changed").arg(lines);
    }
    if (before.isArray() || after.isArray() || before.isObject() || after.isObject())
        return QStringLiteral("changed");
    return shortValue(before) + QStringLiteral(" → ") + shortValue(after);
}

// Adds two columns, so callers that wrap text to a width take 2 off it for each level of
// indentation.
QStringList indented(const QStringList &lines)
{
    QStringList out;
    for (const QString &line : lines)
        out << QStringLiteral("  ") + line;
    return out;
}

// An edge is known here only by the state it leads to; two edges to one state give that name
// twice.
QStringList edgeNames(const QJsonObject &state)
{
    QStringList names;
    for (const QJsonValue edge : state.value(QStringLiteral("edges")).toArray())
        names << printableText(edge[QStringLiteral("destination_state_name")].toString(), 80);
    return names;
}

// Lists the states that are gone in their old order, then the added and changed ones in the order
// of `after`. States are matched by name, as in stateChange, and unchanged ones get no line.
QStringList stateDifference(const QJsonValue &before, const QJsonValue &after, DiffMarks marks, qsizetype width)
{
    QStringList names;
    QHash<QString, QJsonObject> old, current;
    for (const QJsonValue state : before.toArray())
        old.insert(state[QStringLiteral("name")].toString(), state.toObject());
    for (const QJsonValue state : after.toArray()) {
        const QString name = state[QStringLiteral("name")].toString();
        current.insert(name, state.toObject());
        names << name;
    }
    QStringList lines;
    for (const QJsonValue state : before.toArray()) {
        const QString name = state[QStringLiteral("name")].toString();
        if (!current.contains(name))
            lines << QStringLiteral("removed: ") + printableText(name, 80);
    }
    for (const QString &name : std::as_const(names)) {
        if (!old.contains(name)) {
            lines << QStringLiteral("added: ") + printableText(name, 80);
            continue;
        }
        const QJsonObject was = old.value(name);
        const QJsonObject is = current.value(name);
        if (was == is)
            continue;
        lines << QStringLiteral("changed: ") + printableText(name, 80);
        const QString prompt = QStringLiteral("state_prompt");
        // These lines are indented twice, hence the 4 columns taken off the width.
        if (was.value(prompt) != is.value(prompt))
            lines << indented(indented(markedDifference(
                wordDifference(was.value(prompt).toString(), is.value(prompt).toString()), marks, width - 4)));
        const QStringList wasEdges = edgeNames(was);
        const QStringList isEdges = edgeNames(is);
        QStringList edgeChanges;
        for (const QString &edge : isEdges)
            if (!wasEdges.contains(edge))
                edgeChanges << QStringLiteral("+") + edge;
        for (const QString &edge : wasEdges)
            if (!isEdges.contains(edge))
                edgeChanges << QStringLiteral("−") + edge;
        // Covers edges that lead to the same states but differ in something else, which comparing
        // the names cannot show.
        if (edgeChanges.isEmpty() && was.value(QStringLiteral("edges")) != is.value(QStringLiteral("edges")))
            edgeChanges << QStringLiteral("changed");
        if (!edgeChanges.isEmpty())
            lines << QStringLiteral("    edges: ") + edgeChanges.join(QStringLiteral(", "));
    }
    // No state was added, removed or changed, yet the caller found the two values different, so
    // their order is what is left.
    if (lines.isEmpty())
        lines << QStringLiteral("reordered");
    return lines;
}

} // namespace

QStringList recordDifference(const QJsonObject &before, const QJsonObject &after, DiffMarks marks, qsizetype lineWidth)
{
    // Fields of either record are visited, so one that was added or dropped is reported as well.
    // Sorting is by key, not by label, and makes the order of lines repeatable.
    QStringList keys = before.keys() + after.keys();
    keys.removeDuplicates();
    keys.sort();
    QStringList lines;
    for (const QString &key : keys) {
        const QJsonValue was = before.value(key);
        const QJsonValue is = after.value(key);
        if (key == modificationTimeKey || was == is)
            continue;
        if (key == QStringLiteral("states")) {
            lines << fieldLabel(key) + QLatin1Char(':');
            // The width shrinks with the indentation. One that is not positive stays so, and
            // markedDifference still takes it as no wrapping.
            lines << indented(stateDifference(was, is, marks, lineWidth - 2));
        } else if (isLongText(was, is)) {
            lines << fieldLabel(key) + QLatin1Char(':');
            lines << indented(markedDifference(wordDifference(was.toString(), is.toString()), marks, lineWidth - 2));
        } else {
            lines << fieldLabel(key) + QStringLiteral(": ") + fieldChange(key, was, is);
        }
    }
    if (lines.isEmpty())
        lines << QStringLiteral("No change");
    return lines;
}

// keep writes these names to the table and versions searches by them, so changing one would hide
// the rows already stored. recordKindNamed has to know the same names.
QString recordKindName(RecordKind kind)
{
    return kind == RecordKind::Agent ? QStringLiteral("agent") : QStringLiteral("llm");
}

// The match is exact, case included; any other name gives no kind.
std::optional<RecordKind> recordKindNamed(const QString &name)
{
    if (name == QStringLiteral("agent"))
        return RecordKind::Agent;
    if (name == QStringLiteral("llm"))
        return RecordKind::Llm;
    return std::nullopt;
}

// Stored with each version and compared again in versions, so these names have to stay as they are
// for existing files. The wording in versionSourceText is not stored and can change.
QString versionSourceName(VersionSource source)
{
    switch (source) {
    case VersionSource::Platform: return QStringLiteral("platform");
    case VersionSource::Saved: return QStringLiteral("saved");
    case VersionSource::Restored: return QStringLiteral("restored");
    case VersionSource::Imported: return QStringLiteral("imported");
    }
    Q_UNREACHABLE();
}

QString versionSourceText(VersionSource source)
{
    switch (source) {
    case VersionSource::Platform: return QStringLiteral("changed on the platform");
    case VersionSource::Saved: return QStringLiteral("saved here");
    case VersionSource::Restored: return QStringLiteral("restored");
    case VersionSource::Imported: return QStringLiteral("imported");
    }
    Q_UNREACHABLE();
}

// Changes are joined in the order of their keys, for example "Model: a → b · Voice speed: 1 →
// 1.2". keep stores the result with the version, so later changes to labels or wording do not
// reach old rows.
QString summaryOfChange(const QJsonObject &before, const QJsonObject &after)
{
    QStringList keys = before.keys() + after.keys();
    keys.removeDuplicates();
    keys.sort();
    QStringList parts;
    for (const QString &key : keys) {
        if (key == modificationTimeKey || before.value(key) == after.value(key))
            continue;
        parts << fieldLabel(key) + QStringLiteral(": ") + fieldChange(key, before.value(key), after.value(key));
    }
    return parts.isEmpty() ? QStringLiteral("No change") : parts.join(QStringLiteral(" · "));
}

// Only remembers its settings; the file is not touched until ensureOpen runs, so a failure to open
// shows up in the first call that reads or records.
VersionHistory::VersionHistory(QString path, StatusOutput statusOutput, int keptWhole)
    : m_path(std::move(path))
    , m_statusOutput(statusOutput)
    , m_keptWhole(keptWhole)
{
}

// The folder depends on the API key as well as the URL, so another key for the same service starts
// a separate history.
QString VersionHistory::pathFor(const QString &restBaseUrl, const QString &apiKey)
{
    return workspaceFolder(LocalArea::Data, workspaceId(restBaseUrl, apiKey)) + QStringLiteral("/history.sqlite");
}

Result<void, LocalError> VersionHistory::ensureOpen()
{
    // After a failed opening m_database is still empty, so the next call tries again.
    if (m_database)
        return {};
    Result<LocalDatabase, LocalError> opened = LocalDatabase::open(m_path, schema, m_statusOutput);
    if (!opened)
        return opened.error();
    m_database.emplace(std::move(opened).value());
    return {};
}

// Keeps one version inside the caller's transaction.
Result<std::optional<int>, LocalError> VersionHistory::keep(const QString &connection, const NewVersion &version)
{
    QSqlQuery query(QSqlDatabase::database(connection, false));
    // Reads the error at the moment it is called, so it has to be called before the query is used
    // for anything else.
    const auto failed = [&] {
        return LocalError{QStringLiteral("Cannot keep a version in %1: %2").arg(m_path, query.lastError().text())};
    };
    // Without the modification time, a record that comes back with only a newer time is not taken
    // for a new version.
    const QJsonObject content = contentOf(objectOf(version.record));
    const QString key = contentKey(content);
    const QString kind = recordKindName(version.kind);

    // Only the newest version is compared, so content that returns to an earlier state is kept
    // again: A, B, A gives versions 1, 2 and 3.
    query.prepare(QStringLiteral("SELECT version, content_key, record FROM version WHERE kind = ? AND record_id = ? "
                                 "ORDER BY version DESC LIMIT 1"));
    query.addBindValue(kind);
    query.addBindValue(version.recordId);
    if (!query.exec())
        return failed();
    int number = 1;
    QString summary = QStringLiteral("First version seen here");
    if (query.next()) {
        if (query.value(1).toString() == key)
            return std::optional<int>();
        // The thinning below leaves the highest number in place, since it is the last of its day,
        // so a number is not given out twice.
        number = query.value(0).toInt() + 1;
        summary = summaryOfChange(contentOf(objectOf(query.value(2).toByteArray())), content);
    }
    query.prepare(
        QStringLiteral("INSERT INTO version (kind, record_id, version, time_ms, source, "
                       "platform_modified_ms, content_key, record, summary) VALUES (?, ?, ?, ?, ?, ?, ?, ?, ?)"));
    // The values are bound by position and have to follow the order of the columns above. The
    // record is stored whole, with its modification time, though key and summary ignore it.
    for (const QVariant &value :
         {QVariant(kind), QVariant(version.recordId), QVariant(number), QVariant(QDateTime::currentMSecsSinceEpoch()),
          QVariant(versionSourceName(version.source)), QVariant(version.platformModifiedMs), QVariant(key),
          QVariant(QString::fromUtf8(version.record)), QVariant(summary)})
        query.addBindValue(value);
    if (!query.exec())
        return failed();
    // Past the newest versions kept whole, one a day: the last of each day.
    query.prepare(
        QStringLiteral("DELETE FROM version WHERE kind = ? AND record_id = ? AND version <= ? AND version NOT IN ("
                       "SELECT MAX(version) FROM version WHERE kind = ? AND record_id = ? AND version <= ? "
                       "GROUP BY time_ms / 86400000)"));
    // The outer condition and the subquery take the same three values. With 50 kept whole, storing
    // version 53 makes 3 the bound: if 1 and 2 fall on one day and 3 on the next, 1 is deleted
    // while 2 and 3 stay. Dividing by 86400000 milliseconds makes these days of UTC, not local
    // ones.
    for (int twice = 0; twice < 2; ++twice) {
        query.addBindValue(kind);
        query.addBindValue(version.recordId);
        query.addBindValue(number - m_keptWhole);
    }
    if (!query.exec())
        return failed();
    return std::optional<int>(number);
}

// All versions are kept or none. The result has one entry for each given version, in the same
// order, and an entry is empty where the content had not changed.
Result<QList<std::optional<int>>, LocalError> VersionHistory::record(const QList<NewVersion> &versions)
{
    if (Result<void, LocalError> open = ensureOpen(); !open)
        return open.error();
    QSqlDatabase database = QSqlDatabase::database(m_database->connection(), false);
    database.transaction();
    QList<std::optional<int>> numbers;
    // Each call sees the rows of those before it, so two versions of one record in the same list
    // are numbered in turn, and the second is skipped if it equals the first.
    for (const NewVersion &version : versions) {
        Result<std::optional<int>, LocalError> kept = keep(m_database->connection(), version);
        if (!kept) {
            database.rollback();
            return kept.error();
        }
        numbers.append(*kept);
    }
    if (!database.commit()) {
        // Taken before the rollback, which could replace the connection's last error.
        const QString problem = database.lastError().text();
        database.rollback();
        return LocalError{QStringLiteral("Cannot keep a version in %1: %2").arg(m_path, problem)};
    }
    return numbers;
}

Result<std::optional<int>, LocalError> VersionHistory::record(RecordKind kind, const QString &recordId,
                                                              const QByteArray &record, VersionSource source,
                                                              qint64 platformModifiedMs)
{
    // `this->` is needed because the parameter `record` hides the method's name.
    Result<QList<std::optional<int>>, LocalError> kept =
        this->record({NewVersion{kind, recordId, record, source, platformModifiedMs}});
    if (!kept)
        return kept.error();
    // One version went in, so the list has exactly one entry.
    return kept->first();
}

// Newest first, each with its full record. A record never seen gives an empty list, not an error.
Result<QList<RecordVersion>, LocalError> VersionHistory::versions(RecordKind kind, const QString &recordId)
{
    if (Result<void, LocalError> open = ensureOpen(); !open)
        return open.error();
    QSqlQuery query(QSqlDatabase::database(m_database->connection(), false));
    query.prepare(QStringLiteral("SELECT version, time_ms, source, platform_modified_ms, summary, record FROM version "
                                 "WHERE kind = ? AND record_id = ? ORDER BY version DESC"));
    query.addBindValue(recordKindName(kind));
    query.addBindValue(recordId);
    if (!query.exec())
        return LocalError{QStringLiteral("Cannot read the versions in %1: %2").arg(m_path, query.lastError().text())};
    QList<RecordVersion> found;
    while (query.next()) {
        RecordVersion version;
        version.version = query.value(0).toInt();
        version.timeMs = query.value(1).toLongLong();
        const QString source = query.value(2).toString();
        // The stored name is turned back by comparing it with the name of each source; one that
        // matches none leaves the value `version` started with. A new source has to be added to
        // this list too.
        for (VersionSource candidate :
             {VersionSource::Platform, VersionSource::Saved, VersionSource::Restored, VersionSource::Imported})
            if (versionSourceName(candidate) == source)
                version.source = candidate;
        version.platformModifiedMs = query.value(3).toLongLong();
        version.summary = query.value(4).toString();
        version.record = query.value(5).toString().toUtf8();
        found.append(std::move(version));
    }
    return found;
}

// Reads all the record's versions and picks one. A number that never existed, or that keep has
// thinned out, gives an empty optional, while an error means the file could not be opened or read.
Result<std::optional<RecordVersion>, LocalError> VersionHistory::version(RecordKind kind, const QString &recordId,
                                                                         int number)
{
    Result<QList<RecordVersion>, LocalError> all = versions(kind, recordId);
    if (!all)
        return all.error();
    // Not const, so the match can be moved out of the local list without copying its record.
    for (RecordVersion &version : all.value())
        if (version.version == number)
            return std::optional<RecordVersion>(std::move(version));
    return std::optional<RecordVersion>();
}

} // namespace Kelvra
