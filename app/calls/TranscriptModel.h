#pragma once

#include "call/CallEvents.h"

#include <QAbstractListModel>

namespace Quillet {

// The live transcript as a list model. Replacing the list changes only the
// rows that differ: a grown last entry is one dataChanged, a new entry one
// inserted row.
class TranscriptModel : public QAbstractListModel {
    Q_OBJECT
public:
    enum Role { RoleRole = Qt::UserRole + 1, ContentRole, IdRole };

    using QAbstractListModel::QAbstractListModel;

    int rowCount(const QModelIndex &parent = {}) const override;
    QVariant data(const QModelIndex &index, int role = Qt::DisplayRole) const override;
    QHash<int, QByteArray> roleNames() const override;

    const QList<Kelvra::TranscriptEntry> &entries() const { return m_entries; }
    void setEntries(const QList<Kelvra::TranscriptEntry> &entries);

private:
    QList<Kelvra::TranscriptEntry> m_entries;
};

} // namespace Quillet
