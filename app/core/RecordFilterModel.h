#pragma once

#include "RecordListModel.h"

#include <QSortFilterProxyModel>
#include <QStringMatcher>

namespace Quillet {

// The rows of one of the Store's lists that hold what the user searches for,
// in the list's order. The Store's model stays the one source of the rows;
// this only hides those that do not match (`RecordListModelBase::rowMatches`,
// ignoring letter case), so a view's selection of a row that still matches
// stays. An empty query (or one of only white space) keeps every row.
class RecordFilterModel : public QSortFilterProxyModel {
    Q_OBJECT
    Q_PROPERTY(QString query READ query WRITE setQuery NOTIFY queryChanged)

public:
    explicit RecordFilterModel(RecordListModelBase *records, QObject *parent = nullptr);

    const QString &query() const { return m_query; }
    void setQuery(const QString &query);
    // Whether the query hides rows that do not match it.
    bool isFiltering() const { return !m_matcher.pattern().isEmpty(); }
    RecordListModelBase *records() const { return m_records; }
    // The row of the Store's list shown at `row`; -1 when none is.
    int recordRow(int row) const;
    // The row showing the Store's `recordRow`; -1 when it is hidden.
    int rowOfRecord(int recordRow) const;

Q_SIGNALS:
    void queryChanged();

protected:
    bool filterAcceptsRow(int sourceRow, const QModelIndex &sourceParent) const override;

private:
    RecordListModelBase *m_records;
    QString m_query;
    QStringMatcher m_matcher;
};

} // namespace Quillet
