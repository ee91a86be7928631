#pragma once

#include "call/CallEvents.h"

#include <QAbstractListModel>

namespace Quillet {

// The live transcript as a list model. Replacing the list changes only the
// rows that differ: a grown last entry is one dataChanged, a new entry one
// inserted row. An agent entry that follows a caller's entry is a reply: the
// n-th such entry answers turn n, and LatencyRole holds the latency measured
// for that turn (in ms; nothing until it is measured).
class TranscriptModel : public QAbstractListModel {
    Q_OBJECT
public:
    enum Role { RoleRole = Qt::UserRole + 1, ContentRole, IdRole, LatencyRole };

    using QAbstractListModel::QAbstractListModel;

    int rowCount(const QModelIndex &parent = {}) const override;
    QVariant data(const QModelIndex &index, int role = Qt::DisplayRole) const override;
    QHash<int, QByteArray> roleNames() const override;

    const QList<Kelvra::TranscriptEntry> &entries() const { return m_entries; }
    void setEntries(const QList<Kelvra::TranscriptEntry> &entries);
    // The latency of each turn, the first turn first.
    void setTurnLatencies(const QList<double> &latenciesMs);

private:
    // Which turn the entry at `row` answers; 0 for none.
    int turnOf(qsizetype row) const;

    QList<Kelvra::TranscriptEntry> m_entries;
    QList<double> m_latenciesMs;
};

} // namespace Quillet
