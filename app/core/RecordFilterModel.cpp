#include "RecordFilterModel.h"

namespace Quillet {

RecordFilterModel::RecordFilterModel(RecordListModelBase *records, QObject *parent)
    : QSortFilterProxyModel(parent)
    , m_records(records)
{
    m_matcher.setCaseSensitivity(Qt::CaseInsensitive);
    setSourceModel(records);
}

void RecordFilterModel::setQuery(const QString &query)
{
    if (query == m_query)
        return;
    m_query = query;
    const QString needle = query.trimmed();
    if (needle != m_matcher.pattern()) {
        m_matcher.setPattern(needle);
        invalidateRowsFilter();
    }
    Q_EMIT queryChanged();
}

int RecordFilterModel::recordRow(int row) const
{
    return mapToSource(index(row, 0)).row();
}

int RecordFilterModel::rowOfRecord(int recordRow) const
{
    return mapFromSource(m_records->index(recordRow, 0)).row();
}

bool RecordFilterModel::filterAcceptsRow(int sourceRow, const QModelIndex & /*sourceParent*/) const
{
    return !isFiltering() || m_records->rowMatches(sourceRow, m_matcher);
}

} // namespace Quillet
