/*
 * Queues call events and hands them to views in batches: append only fills the pending list and
 * starts the timer, and flush turns that list into rows while trimming the oldest events to hold
 * both bounds. The byte total and the dropped count change only in flush and clear, so they stay
 * in step with the rows. A proxy narrows the rows to one kind by asking for the kind role.
 * jsonLines reads rows and pending events alike, so a saved log need not wait for a flush.
 */
#include "CallEventModel.h"

#include "common/Json.h"

#include <QJsonArray>
#include <QJsonObject>
#include <QLocale>

namespace Quillet {

namespace {

// Long enough to gather a burst, short enough to look live.
constexpr auto batchWait = std::chrono::milliseconds(50);

// The record's JSON as a value; a JSON text (a data message that was not
// JSON) is no document of its own, so it is read as an array's element.
QJsonValue payloadOf(const Kelvra::CallEventRecord &record)
{
    // The text "hi", quotes included, becomes ["hi"] and parses to one element. A record such as
    // 1,2 would give two elements and an empty one none; the size check turns both into a null
    // value.
    const Kelvra::Result<QJsonValue> parsed = Kelvra::Json::parse('[' + record.json + ']');
    return parsed && parsed->toArray().size() == 1 ? parsed->toArray().first() : QJsonValue();
}

} // namespace

// A capacity below one is raised to one, because flush keeps the newest event in any case.
CallEventModel::CallEventModel(qsizetype capacity, qsizetype byteCapacity, QObject *parent)
    : QAbstractListModel(parent)
    , m_capacity(std::max<qsizetype>(1, capacity))
    , m_byteCapacity(byteCapacity)
{
    m_flush.setSingleShot(true);
    m_flush.setInterval(batchWait);
    connect(&m_flush, &QTimer::timeout, this, &CallEventModel::flush);
}

int CallEventModel::rowCount(const QModelIndex &parent) const
{
    // The list is flat, so a valid parent, being a row, has no children. Pending events are not
    // counted until flush announces them.
    return parent.isValid() ? 0 : int(m_records.size());
}

QVariant CallEventModel::data(const QModelIndex &index, int role) const
{
    if (!checkIndex(index, CheckIndexOption::IndexIsValid | CheckIndexOption::ParentIsInvalid))
        return {};
    const Kelvra::CallEventRecord &record = m_records.at(index.row());
    switch (role) {
    case Qt::DisplayRole:
    case Qt::AccessibleTextRole: return QStringLiteral("%1  %2").arg(timeText(record.at), record.kind);
    case KindRole: return record.kind;
    case TimeTextRole: return timeText(record.at);
    case JsonRole: return QString::fromUtf8(record.json);
    case PrettyJsonRole: {
        const QJsonValue payload = payloadOf(record);
        // Only objects and arrays are indented. A plain string or number, or text that did not
        // parse and came back null, is shown as its stored bytes.
        if (!payload.isObject() && !payload.isArray())
            return QString::fromUtf8(record.json);
        return QString::fromUtf8(Kelvra::Json::text(payload, QJsonDocument::Indented));
    }
    default: return {};
    }
}

QHash<int, QByteArray> CallEventModel::roleNames() const
{
    QHash<int, QByteArray> names = QAbstractListModel::roleNames();
    names.insert(KindRole, "kind");
    names.insert(TimeTextRole, "timeText");
    names.insert(JsonRole, "json");
    names.insert(PrettyJsonRole, "prettyJson");
    return names;
}

QString CallEventModel::timeText(const QDateTime &at)
{
    return at.toString(QStringLiteral("HH:mm:ss.zzz"));
}

void CallEventModel::append(const Kelvra::CallEventRecord &record)
{
    m_pending.append(record);
    // A running timer is not restarted, so a steady stream cannot keep putting the flush off:
    // events at 0, 10 and 40 ms all appear at about 50 ms.
    if (!m_flush.isActive())
        m_flush.start();
}

void CallEventModel::flush()
{
    if (m_pending.isEmpty())
        return;
    // The oldest go, shown ones first, then pending ones, until both bounds
    // hold; the newest event stays whatever its size.
    const qsizetype shown = m_records.size();
    const qsizetype total = shown + m_pending.size();
    // Treats shown and pending events as one sequence: with 3 shown, index 4 is the pending event
    // at 1.
    const auto bytesAt = [&](qsizetype i) {
        return i < shown ? m_records.at(i).json.size() : m_pending.at(i - shown).json.size();
    };
    qsizetype bytes = m_bytes;
    for (const Kelvra::CallEventRecord &record : std::as_const(m_pending))
        bytes += record.json.size();
    qsizetype dropped = 0;
    // With a capacity of 5, 4 shown and 3 pending, the total is 7 and two go, both from the shown
    // rows. The first condition stops at one event, so an event larger than the byte bound is
    // still kept.
    while (total - dropped > 1 && (total - dropped > m_capacity || bytes > m_byteCapacity))
        bytes -= bytesAt(dropped++);
    // Views hear only of removed rows they know; pending events that are dropped never had a row.
    if (const qsizetype fromShown = std::min(dropped, shown); fromShown > 0) {
        beginRemoveRows({}, 0, int(fromShown - 1));
        m_records.remove(0, fromShown);
        endRemoveRows();
    }
    if (dropped > shown)
        m_pending.remove(0, dropped - shown);
    m_bytes = bytes;
    // The loop above spares the newest event, so at least one is pending here and the range is not
    // empty: 2 rows left and 3 pending insert rows 2 to 4.
    beginInsertRows({}, int(m_records.size()), int(m_records.size() + m_pending.size() - 1));
    m_records.append(std::move(m_pending));
    m_pending.clear();
    endInsertRows();
    if (dropped > 0) {
        m_dropped += dropped;
        Q_EMIT droppedCountChanged();
    }
}

void CallEventModel::clear()
{
    // If the timer were left running, the next call's first event would join what remains of the
    // old interval instead of waiting a full one.
    m_flush.stop();
    m_pending.clear();
    if (!m_records.isEmpty()) {
        beginResetModel();
        m_records.clear();
        endResetModel();
    }
    m_bytes = 0;
    if (std::exchange(m_dropped, 0) != 0)
        Q_EMIT droppedCountChanged();
}

QString CallEventModel::droppedText() const
{
    if (m_dropped == 0)
        return {};
    return m_dropped == 1 ? tr("1 older event was dropped")
                          : tr("%1 older events were dropped").arg(QLocale().toString(m_dropped));
}

QByteArray CallEventModel::jsonLines() const
{
    QByteArray lines;
    // Rows before pending events keeps the lines oldest first.
    for (const QList<Kelvra::CallEventRecord> *part : {&m_records, &m_pending}) {
        for (const Kelvra::CallEventRecord &record : *part) {
            QJsonObject line{{QStringLiteral("time"), record.at.toString(Qt::ISODateWithMs)},
                             {QStringLiteral("elapsed_ms"), record.elapsedMs},
                             {QStringLiteral("kind"), record.kind},
                             {QStringLiteral("payload"), payloadOf(record)}};
            if (record.participant)
                line.insert(QStringLiteral("participant"), *record.participant);
            lines += Kelvra::Json::text(line, QJsonDocument::Compact);
            lines += '\n';
        }
    }
    return lines;
}

CallEventFilterModel::CallEventFilterModel(CallEventModel &events, QObject *parent)
    : QSortFilterProxyModel(parent)
{
    setSourceModel(&events);
}

void CallEventFilterModel::setKind(const QString &kind)
{
    if (kind == m_kind)
        return;
    m_kind = kind;
    invalidateRowsFilter();
}

bool CallEventFilterModel::filterAcceptsRow(int sourceRow, const QModelIndex &sourceParent) const
{
    if (m_kind.isEmpty())
        return true;
    return sourceModel()->index(sourceRow, 0, sourceParent).data(CallEventModel::KindRole).toString() == m_kind;
}

} // namespace Quillet
