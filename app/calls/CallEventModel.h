#pragma once

#include "call/CallEvents.h"

#include <QAbstractListModel>
#include <QSortFilterProxyModel>
#include <QTimer>

namespace Quillet {

// The event log of the current call, oldest first: every change of the room
// and every data message (Kelvra::CallEventRecord), for the event inspector.
// It keeps the last `capacity` events, and of those no more than
// `byteCapacity` bytes of JSON (an agent's "update" carries the whole
// transcript so far, so a long call's updates alone would run to many
// megabytes), the newest always; it counts the older ones it dropped.
// Events arrive in bursts (a rejoin, a talking agent); they are added on the
// next turn of the event loop, many at a time, so a view lays out once per
// batch rather than once per event.
class CallEventModel : public QAbstractListModel {
    Q_OBJECT
    Q_PROPERTY(qsizetype droppedCount READ droppedCount NOTIFY droppedCountChanged)

public:
    enum Role {
        KindRole = Qt::UserRole + 1,
        TimeTextRole, // "14:05:09.123"
        JsonRole, // compact JSON of the event, as received
        PrettyJsonRole, // the same, indented
    };
    static constexpr qsizetype defaultCapacity = 10'000;
    static constexpr qsizetype defaultByteCapacity = qsizetype(16) * 1024 * 1024;

    explicit CallEventModel(qsizetype capacity = defaultCapacity, qsizetype byteCapacity = defaultByteCapacity,
                            QObject *parent = nullptr);

    int rowCount(const QModelIndex &parent = {}) const override;
    QVariant data(const QModelIndex &index, int role = Qt::DisplayRole) const override;
    QHash<int, QByteArray> roleNames() const override;

    void append(const Kelvra::CallEventRecord &record);
    // Forgets every event (a new call begins).
    void clear();
    // How many of the oldest events were dropped to keep the bound.
    qsizetype droppedCount() const { return m_dropped; }
    // "1,234 older events were dropped"; empty when none were.
    QString droppedText() const;
    // The whole log, pending events included, one JSON object a line:
    // {"time", "elapsed_ms", "kind", "participant" (data messages with a
    // known sender), "payload"}.
    QByteArray jsonLines() const;

    static QString timeText(const QDateTime &at);

Q_SIGNALS:
    void droppedCountChanged();

private:
    void flush();

    qsizetype m_capacity;
    qsizetype m_byteCapacity;
    QList<Kelvra::CallEventRecord> m_records;
    // The JSON bytes of m_records.
    qsizetype m_bytes = 0;
    QList<Kelvra::CallEventRecord> m_pending;
    qsizetype m_dropped = 0;
    QTimer m_flush;
};

// The event log's rows of one kind, or all of them (an empty kind).
class CallEventFilterModel : public QSortFilterProxyModel {
    Q_OBJECT
public:
    explicit CallEventFilterModel(CallEventModel &events, QObject *parent = nullptr);

    const QString &kind() const { return m_kind; }
    void setKind(const QString &kind);

protected:
    bool filterAcceptsRow(int sourceRow, const QModelIndex &sourceParent) const override;

private:
    QString m_kind;
};

} // namespace Quillet
