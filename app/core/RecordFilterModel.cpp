#include "RecordFilterModel.h"

namespace Quillet {

namespace {

// Queries whose matching rows are kept: enough to erase a long query
// letter by letter.
constexpr qsizetype recentQueries = 64;
// Rows whose texts are read ahead per turn of the event loop: about a
// millisecond for prompts of a few hundred characters.
constexpr int textsPerTurn = 250;

} // namespace

RecordFilterModel::RecordFilterModel(RecordListModelBase *records, QObject *parent)
    : QSortFilterProxyModel(parent)
    , m_records(records)
{
    // Connected before the proxy's own connections, so the kept texts are
    // current when the proxy asks about changed rows.
    for (auto signal : {&QAbstractItemModel::rowsInserted, &QAbstractItemModel::rowsRemoved})
        connect(records, signal, this, &RecordFilterModel::forgetRows);
    connect(records, &QAbstractItemModel::rowsMoved, this, &RecordFilterModel::forgetRows);
    connect(records, &QAbstractItemModel::modelReset, this, &RecordFilterModel::forgetRows);
    connect(records, &QAbstractItemModel::layoutChanged, this, &RecordFilterModel::forgetRows);
    connect(records, &QAbstractItemModel::dataChanged, this, [this](const QModelIndex &first, const QModelIndex &last) {
        for (int row = first.row(); row <= last.row() && row < m_textRead.size(); ++row)
            m_textRead.clearBit(row);
        m_recent.clear();
        m_matching.clear();
        m_reading.start();
    });
    setSourceModel(records);
    m_reading.setInterval(0);
    m_reading.setSingleShot(true);
    connect(&m_reading, &QTimer::timeout, this, &RecordFilterModel::readSomeTexts);
    m_reading.start();
}

void RecordFilterModel::setQuery(const QString &query)
{
    if (query == m_query)
        return;
    m_query = query;
    const QString needle = query.trimmed().toCaseFolded();
    if (needle != m_needle) {
        m_needle = needle;
        m_matching = isFiltering() ? matchingRows(m_needle) : QBitArray();
        // One layout change, not a removal or insertion per run of rows:
        // showing ten thousand rows again in a thousand runs cost a view
        // more than a frame. Persistent indexes (a view's selection) follow.
        invalidate();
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
    if (!isFiltering())
        return true;
    if (sourceRow < m_matching.size())
        return m_matching.testBit(sourceRow);
    return textHolds(sourceRow, m_needle);
}

QBitArray RecordFilterModel::matchingRows(const QString &needle)
{
    const int count = m_records->rowCount();
    for (const auto &[recent, rows] : std::as_const(m_recent)) {
        if (recent == needle)
            return rows;
    }
    // A longer query matches only rows that a query it contains matched:
    // the longest such one leaves the fewest rows to test.
    const QBitArray *candidates = nullptr;
    qsizetype candidateLength = -1;
    for (const auto &[recent, rows] : std::as_const(m_recent)) {
        if (recent.size() > candidateLength && needle.contains(recent)) {
            candidates = &rows;
            candidateLength = recent.size();
        }
    }
    QBitArray matching(count);
    for (int row = 0; row < count; ++row) {
        if ((!candidates || candidates->testBit(row)) && textHolds(row, needle))
            matching.setBit(row);
    }
    if (m_recent.size() == recentQueries)
        m_recent.removeFirst();
    m_recent.append({needle, matching});
    return matching;
}

bool RecordFilterModel::textHolds(int row, const QString &needle) const
{
    return text(row).contains(needle);
}

const QString &RecordFilterModel::text(int row) const
{
    if (m_texts.size() != m_records->rowCount()) {
        m_texts = QList<QString>(m_records->rowCount());
        m_textRead = QBitArray(m_records->rowCount());
    }
    if (!m_textRead.testBit(row)) {
        m_texts[row] = m_records->searchText(row).toCaseFolded();
        m_textRead.setBit(row);
    }
    return m_texts.at(row);
}

void RecordFilterModel::readSomeTexts()
{
    const int count = m_records->rowCount();
    int read = 0;
    for (int row = 0; row < count && read < textsPerTurn; ++row) {
        if (row < m_textRead.size() && m_textRead.testBit(row))
            continue;
        (void)text(row);
        ++read;
    }
    if (read == textsPerTurn)
        m_reading.start();
}

void RecordFilterModel::forgetRows()
{
    m_texts.clear();
    m_textRead.clear();
    m_recent.clear();
    m_matching.clear();
    m_reading.start();
}

} // namespace Quillet
