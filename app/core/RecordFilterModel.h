#pragma once

#include "RecordListModel.h"

#include <QBitArray>
#include <QSortFilterProxyModel>
#include <QTimer>

namespace Quillet {

// The rows of one of the Store's lists that hold what the user searches for,
// in the list's order. The Store's model stays the one source of the rows;
// this only hides those whose search text (`RecordListModelBase::searchText`)
// does not hold the query, ignoring letter case, so a view's selection of a
// row that still matches stays. An empty query (or one of only white space)
// keeps every row.
//
// A keystroke must not read ten thousand rows' texts: the texts are kept
// case-folded, read a few hundred rows per turn of the event loop after the
// list arrives or changes (a keystroke before then reads the rest), and
// the rows each recent query matched are kept, so a longer query only tests
// the rows the shorter one matched, and erasing a letter finds its answer
// kept.
class RecordFilterModel : public QSortFilterProxyModel {
    Q_OBJECT
    Q_PROPERTY(QString query READ query WRITE setQuery NOTIFY queryChanged)

public:
    explicit RecordFilterModel(RecordListModelBase *records, QObject *parent = nullptr);

    const QString &query() const { return m_query; }
    void setQuery(const QString &query);
    // Whether the query hides rows that do not match it.
    bool isFiltering() const { return !m_needle.isEmpty(); }
    // Whether rows' texts are still to be read ahead of the next keystroke.
    bool isReadingTexts() const { return m_reading.isActive(); }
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
    // The rows (as bits over the list) that `needle` matches.
    QBitArray matchingRows(const QString &needle);
    bool textHolds(int row, const QString &needle) const;
    const QString &text(int row) const;
    // The list changed: what was kept about its rows no longer holds.
    void forgetRows();
    // Reads the next rows' texts, and goes on at the next turn while some
    // are unread.
    void readSomeTexts();

    RecordListModelBase *m_records;
    QString m_query;
    QString m_needle; // the query trimmed and case-folded
    // Case-folded search texts by row; an empty slot is read when needed.
    mutable QList<QString> m_texts;
    mutable QBitArray m_textRead;
    // The rows recent needles matched, the newest last.
    QList<std::pair<QString, QBitArray>> m_recent;
    QBitArray m_matching; // the current needle's, while the list is unchanged
    QTimer m_reading;
};

} // namespace Quillet
