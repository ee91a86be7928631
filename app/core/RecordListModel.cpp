/*
 * Holds the rows of agents, LLM configurations, calls and voices, and turns a newly read list into
 * removals, insertions, moves and content changes instead of a model reset, so that selections can
 * follow their rows. Every setItems goes through replaceItems, which calls moveToRowsOf when the
 * ids or their order differ and finishes with itemsReplaced. indexedRowOf looks ids up in an index
 * that each structural change must mark stale. CallListModel also copies agent names from an
 * AgentListModel and listens to it for changes.
 */
#include "RecordListModel.h"

#include "rest/CallFacts.h"

#include <QDateTime>
#include <QHash>

#include <algorithm>

namespace Quillet {

QHash<int, QByteArray> RecordListModelBase::roleNames() const
{
    QHash<int, QByteArray> names = QAbstractListModel::roleNames();
    names.insert(IdRole, "recordId");
    names.insert(RecordRole, "record");
    return names;
}

QString RecordListModelBase::searchText(int /*row*/) const
{
    return {};
}

// Works in two phases: the rows first get the ids and order of the new list, then contents are
// compared row by row. Views thus hear of a changed record at its final row. An empty new list
// takes the same path and removes every row.
template <typename Record>
void RecordListModelBase::replaceItems(QList<Record> &items, QList<Record> next)
{
    // A first fill (a list of 100,000 agents, say) is one insertion.
    if (items.isEmpty()) {
        if (!next.isEmpty()) {
            beginInsertRows({}, 0, int(next.size() - 1));
            items = std::move(next);
            // Marked stale before endInsertRows, because a listener to the signal it sends may
            // look up an id at once.
            m_rowOfIdCurrent = false;
            endInsertRows();
        }
        Q_EMIT itemsReplaced();
        return;
    }

    // A re-read that brings the same rows in the same order (the usual
    // case) changes contents only.
    const bool sameRows = items.size() == next.size()
        && std::equal(items.cbegin(), items.cend(), next.cbegin(),
                      [](const Record &shown, const Record &read) { return shown.id() == read.id(); });
    if (!sameRows)
        moveToRowsOf(items, next);

    // Every row now has its final id; report the changed contents.
    qsizetype firstChanged = -1;
    // Goes one step past the last row so that a run of changes reaching the end is reported too.
    // If rows 1, 2 and 4 of five differ, the signals cover 1 to 2 and 4 to 4.
    for (qsizetype row = 0; row <= next.size(); ++row) {
        const bool changed = row < next.size() && !(items[row] == next[row]);
        if (changed) {
            items[row] = std::move(next[row]);
            if (firstChanged < 0)
                firstChanged = row;
        } else if (firstChanged >= 0) {
            Q_EMIT dataChanged(index(int(firstChanged)), index(int(row - 1)));
            firstChanged = -1;
        }
    }
    Q_EMIT itemsReplaced();
}

// Works in two passes: drop the old rows that are no longer wanted, then walk the new list,
// inserting what is new and moving up what is out of place. From A B C D to C A E, D and B are
// removed, C moves above A, and E is inserted at row 2. Kept rows still have their old contents
// afterwards; replaceItems compares those next.
template <typename Record>
void RecordListModelBase::moveToRowsOf(QList<Record> &items, const QList<Record> &next)
{
    // How many rows of each id the new list holds; a repeated id keeps as
    // many of its old rows as it still has.
    QHash<QString, int> wanted;
    wanted.reserve(next.size());
    for (const Record &record : next)
        ++wanted[record.id()];

    QList<bool> keep(items.size());
    {
        QHash<QString, int> unclaimed = wanted;
        for (qsizetype row = 0; row < items.size(); ++row) {
            const auto found = unclaimed.find(items[row].id());
            keep[row] = found != unclaimed.end() && found.value()-- > 0;
        }
    }
    // From the bottom up, so a removal does not shift the rows still to be tested against keep.
    // Neighbouring unwanted rows go in one removal.
    for (qsizetype row = items.size() - 1; row >= 0;) {
        if (keep[row]) {
            --row;
            continue;
        }
        const qsizetype last = row;
        while (row >= 0 && !keep[row])
            --row;
        beginRemoveRows({}, int(row + 1), int(last));
        items.remove(row + 1, last - row);
        m_rowOfIdCurrent = false;
        endRemoveRows();
    }

    // Rows of each id still waiting to be placed, so a new record is
    // inserted without searching the old rows for it.
    QHash<QString, int> waiting;
    waiting.reserve(items.size());
    for (const Record &record : std::as_const(items))
        ++waiting[record.id()];

    // Before each pass the rows above this one already match the new list's ids, and waiting
    // counts the old rows from here down. A record with none waiting is new, and neighbouring new
    // ones are inserted together.
    for (qsizetype row = 0; row < next.size();) {
        const QString &id = next[row].id();
        if (waiting.value(id) == 0) {
            qsizetype end = row + 1;
            while (end < next.size() && waiting.value(next[end].id()) == 0)
                ++end;
            beginInsertRows({}, int(row), int(end - 1));
            items.insert(row, end - row, Record{});
            std::copy(next.cbegin() + row, next.cbegin() + end, items.begin() + row);
            m_rowOfIdCurrent = false;
            endInsertRows();
            row = end;
            continue;
        }
        --waiting[id];
        if (items[row].id() != id) {
            qsizetype from = row + 1;
            // Needs no end check: a non-zero waiting count, with a different id at this row, means
            // that the id occurs further down.
            while (items[from].id() != id)
                ++from;
            beginMoveRows({}, int(from), int(from), {}, int(row));
            items.move(from, row);
            m_rowOfIdCurrent = false;
            endMoveRows();
        }
        ++row;
    }
}

// Replaces the first row with the record's id, and returns false without a signal when there is
// none. The row's id does not change, so the index stays valid. itemsReplaced is not sent;
// listeners learn of the change from dataChanged alone.
template <typename Record>
bool RecordListModelBase::replaceItem(QList<Record> &items, const Record &record)
{
    const int row = indexedRowOf(items, record.id());
    if (row < 0)
        return false;
    items[row] = record;
    Q_EMIT dataChanged(index(row), index(row));
    return true;
}

// Rebuilds the index only when a lookup finds it stale, so several row changes with no lookup
// between them cost one rebuild. The model has a single index, so items must be the same list at
// each call.
template <typename Record>
int RecordListModelBase::indexedRowOf(const QList<Record> &items, const QString &id) const
{
    if (!m_rowOfIdCurrent) {
        m_rowOfId.clear();
        m_rowOfId.reserve(items.size());
        // Filled from the last row to the first, as a later insert overwrites: ids A B A leave A
        // at row 0, the first match.
        for (qsizetype row = items.size() - 1; row >= 0; --row)
            m_rowOfId.insert(items[row].id(), int(row));
        m_rowOfIdCurrent = true;
    }
    return m_rowOfId.value(id, -1);
}

namespace {

// The display title, id and record of one row; every other role is empty.
template <typename Record>
QVariant recordData(const Record &record, const QString &title, int role)
{
    switch (role) {
    case Qt::DisplayRole: return title;
    case RecordListModelBase::IdRole: return record.id();
    case RecordListModelBase::RecordRole: return QVariant::fromValue(record);
    default: return {};
    }
}

// Lines of search text: a query is typed on one line, so it never matches
// across two of them.
QString searchLines(std::initializer_list<QStringView> texts)
{
    qsizetype size = 0;
    for (const QStringView text : texts)
        size += text.size() + 1;
    QString lines;
    lines.reserve(size);
    for (const QStringView text : texts) {
        lines.append(text);
        lines.append(QLatin1Char('\n'));
    }
    return lines;
}

} // namespace

int AgentListModel::rowCount(const QModelIndex &parent) const
{
    return parent.isValid() ? 0 : int(m_items.size());
}

QVariant AgentListModel::data(const QModelIndex &index, int role) const
{
    if (!checkIndex(index, CheckIndexOption::IndexIsValid | CheckIndexOption::ParentIsInvalid))
        return {};
    const Kelvra::AgentDetail &agent = m_items.at(index.row());
    return recordData(agent, agent.agentName, role);
}

QString AgentListModel::searchText(int row) const
{
    const Kelvra::AgentDetail &agent = m_items.at(row);
    return searchLines({agent.agentName, agent.agentId, agent.voiceId});
}

void AgentListModel::setItems(QList<Kelvra::AgentDetail> items)
{
    replaceItems(m_items, std::move(items));
}

int AgentListModel::rowOf(const QString &agentId) const
{
    return indexedRowOf(m_items, agentId);
}

bool AgentListModel::replaceItem(const Kelvra::AgentDetail &agent)
{
    return RecordListModelBase::replaceItem(m_items, agent);
}

int LlmListModel::rowCount(const QModelIndex &parent) const
{
    return parent.isValid() ? 0 : int(m_items.size());
}

QVariant LlmListModel::data(const QModelIndex &index, int role) const
{
    if (!checkIndex(index, CheckIndexOption::IndexIsValid | CheckIndexOption::ParentIsInvalid))
        return {};
    const Kelvra::Llm &llm = m_items.at(index.row());
    return recordData(llm, role == Qt::DisplayRole ? llm.displayName() : QString(), role);
}

QString LlmListModel::searchText(int row) const
{
    const Kelvra::Llm &llm = m_items.at(row);
    return searchLines({llm.generalPrompt.value_or(QString()), llm.llmId, llm.model});
}

void LlmListModel::setItems(QList<Kelvra::Llm> items)
{
    replaceItems(m_items, std::move(items));
}

int LlmListModel::rowOf(const QString &llmId) const
{
    return indexedRowOf(m_items, llmId);
}

bool LlmListModel::replaceItem(const Kelvra::Llm &llm)
{
    return RecordListModelBase::replaceItem(m_items, llm);
}

int CallListModel::rowCount(const QModelIndex &parent) const
{
    return parent.isValid() ? 0 : int(m_items.size());
}

QVariant CallListModel::data(const QModelIndex &index, int role) const
{
    if (!checkIndex(index, CheckIndexOption::IndexIsValid | CheckIndexOption::ParentIsInvalid))
        return {};
    const Kelvra::CallDetails &call = m_items.at(index.row());
    if (role == Qt::AccessibleTextRole) {
        return (QStringList{title(call)} + callRowFacts(call)
                + QStringList{callStartLines(call.startTimestamp).join(u' ')})
            .join(QStringLiteral(", "));
    }
    return recordData(call, role == Qt::DisplayRole ? title(call) : QString(), role);
}

QString CallListModel::searchText(int row) const
{
    const Kelvra::CallDetails &call = m_items.at(row);
    // What the row shows, in its words ("Twilio Call", "Failed", "1:05", the
    // start), then what it stands for.
    const QStringList facts = callRowFacts(call);
    const QStringList start = callStartLines(call.startTimestamp);
    return searchLines({title(call), facts.join(u'\n'), start.join(u'\n'), call.agentId, call.callId, call.callStatus,
                        call.callType, call.transcript.value_or(QString())});
}

QString CallListModel::title(const Kelvra::CallDetails &call) const
{
    const auto name = m_agentNames.constFind(call.agentId);
    return name != m_agentNames.cend() ? *name : call.agentId;
}

void CallListModel::nameAgentsFrom(const AgentListModel *agents)
{
    m_agents = agents;
    readAgentNames();
    // itemsReplaced follows all the row signals of a re-read, so this reads the agents in their
    // final order.
    connect(agents, &RecordListModelBase::itemsReplaced, this, &CallListModel::readAgentNames);
    // One agent's row replaced (its detail read, a save): only its name is
    // read again, so reading ten thousand details costs no more than that.
    connect(agents, &QAbstractItemModel::dataChanged, this, [this](const QModelIndex &first, const QModelIndex &last) {
        bool renamed = false;
        for (int row = first.row(); row <= last.row(); ++row) {
            const Kelvra::AgentDetail &agent = m_agents->items().at(row);
            QString &name = m_agentNames[agent.agentId];
            // Compared before the name is overwritten. An id not met before starts with an empty
            // name, so it counts as renamed unless its real name is empty too.
            renamed = renamed || name != agent.agentName;
            name = agent.agentName;
        }
        if (renamed)
            titlesChanged();
    });
}

void CallListModel::readAgentNames()
{
    QHash<QString, QString> names;
    names.reserve(m_agents->items().size());
    // The first agent of an id names it, as a lookup in list order would.
    for (const Kelvra::AgentDetail &agent : m_agents->items()) {
        if (!names.contains(agent.agentId))
            names.insert(agent.agentId, agent.agentName);
    }
    // Stops here when a re-read of the agents changed no name, so this sends views no needless
    // update and RecordFilterModel keeps its texts and matches.
    if (names == m_agentNames)
        return;
    m_agentNames = std::move(names);
    titlesChanged();
}

// Reports every row, since the calls that show a changed name are not tracked. RecordFilterModel
// reads its texts again after this signal, which matters because searchText includes the title. An
// empty list has no last row to report and sends nothing.
void CallListModel::titlesChanged()
{
    if (!m_items.isEmpty())
        Q_EMIT dataChanged(index(0), index(int(m_items.size()) - 1), {Qt::DisplayRole, Qt::AccessibleTextRole});
}

void CallListModel::setItems(QList<Kelvra::CallDetails> items)
{
    replaceItems(m_items, std::move(items));
}

int CallListModel::rowOf(const QString &callId) const
{
    return indexedRowOf(m_items, callId);
}

int VoiceListModel::rowCount(const QModelIndex &parent) const
{
    return parent.isValid() ? 0 : int(m_items.size());
}

QVariant VoiceListModel::data(const QModelIndex &index, int role) const
{
    if (!checkIndex(index, CheckIndexOption::IndexIsValid | CheckIndexOption::ParentIsInvalid))
        return {};
    const Kelvra::Voice &voice = m_items.at(index.row());
    return recordData(voice, voice.voiceName, role);
}

void VoiceListModel::setItems(QList<Kelvra::Voice> items)
{
    replaceItems(m_items, std::move(items));
}

// The pointer leads into m_items, so it must not be kept across a setItems; it is null when no
// voice has the id.
const Kelvra::Voice *VoiceListModel::findVoice(const QString &voiceId) const
{
    const int row = rowOfId(m_items, voiceId);
    return row < 0 ? nullptr : &m_items.at(row);
}

QUrl VoiceListModel::avatarUrl(const QString &voiceId) const
{
    const Kelvra::Voice *voice = findVoice(voiceId);
    return voice ? avatarUrl(*voice) : QUrl();
}

QUrl VoiceListModel::avatarUrl(const Kelvra::Voice &voice)
{
    // Strict parsing rejects a malformed address instead of repairing it, and a relative one such
    // as "a.png" names no host to load from. Both give an empty URL.
    const QUrl url(voice.avatarUrl, QUrl::StrictMode);
    return url.isValid() && !url.isRelative() ? url : QUrl();
}

// Gives the date and the time, in local time, as two entries: the format holds exactly one space
// to split at. A start of 61,999 ms counts as 61 seconds.
QStringList callStartLines(qint64 startTimestampMs)
{
    // Whole seconds: two calls that differ only in milliseconds read alike.
    const QDateTime start = QDateTime::fromSecsSinceEpoch(startTimestampMs / 1000);
    return start.toString(QStringLiteral("yyyy-MM-dd HH:mm:ss")).split(QLatin1Char(' '));
}

QStringList callRowFacts(const Kelvra::CallDetails &call)
{
    QStringList facts{Kelvra::callTypeText(call.callType)};
    if (!call.callStatus.isEmpty())
        facts.append(Kelvra::callStatusText(call.callStatus));
    if (const std::optional<qint64> duration = Kelvra::callDurationMs(call))
        facts.append(Kelvra::durationText(*duration));
    return facts;
}

} // namespace Quillet
