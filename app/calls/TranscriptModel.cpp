/*
 * Stores the transcript entries and the measured turn latencies, and reports changes to attached
 * views as row-level signals. setEntries compares the new list with the old by position and
 * signals only the differing span and the grown or cut tail. Latencies are kept apart from the
 * entries and matched to rows by turnOf when LatencyRole is read.
 */
#include "TranscriptModel.h"

namespace Quillet {

int TranscriptModel::rowCount(const QModelIndex &parent) const
{
    return parent.isValid() ? 0 : int(m_entries.size());
}

QVariant TranscriptModel::data(const QModelIndex &index, int role) const
{
    if (!checkIndex(index, CheckIndexOption::IndexIsValid | CheckIndexOption::ParentIsInvalid))
        return {};
    const Kelvra::TranscriptEntry &entry = m_entries.at(index.row());
    switch (role) {
    case Qt::DisplayRole:
    case ContentRole: return entry.content;
    case RoleRole: return entry.role;
    case IdRole: return entry.id();
    case LatencyRole: {
        const int turn = turnOf(index.row());
        // Turn 1 reads latency 0. A turn beyond the list gives an invalid QVariant, which readers
        // take as not measured.
        return turn > 0 && turn <= m_latenciesMs.size() ? QVariant(m_latenciesMs.at(turn - 1)) : QVariant();
    }
    default: return {};
    }
}

// Counts replies from row 1 to this one. For user, agent, agent, user, agent the answers are 0, 1,
// 0, 0, 2.
int TranscriptModel::turnOf(qsizetype row) const
{
    const auto isReply = [this](qsizetype at) {
        return at > 0 && m_entries.at(at).role == QLatin1String("agent")
            && m_entries.at(at - 1).role == QLatin1String("user");
    };
    if (!isReply(row))
        return 0;
    int turn = 0;
    for (qsizetype at = 1; at <= row; ++at)
        turn += isReply(at) ? 1 : 0;
    return turn;
}

void TranscriptModel::setTurnLatencies(const QList<double> &latenciesMs)
{
    m_latenciesMs = latenciesMs;
    if (!m_entries.isEmpty())
        Q_EMIT dataChanged(index(0), index(int(m_entries.size() - 1)), {LatencyRole});
}

QHash<int, QByteArray> TranscriptModel::roleNames() const
{
    return {{RoleRole, "role"}, {ContentRole, "content"}, {IdRole, "entryId"}, {LatencyRole, "latencyMs"}};
}

void TranscriptModel::setEntries(const QList<Kelvra::TranscriptEntry> &entries)
{
    const qsizetype shared = std::min(m_entries.size(), entries.size());
    qsizetype firstChanged = -1;
    qsizetype lastChanged = -1;
    for (qsizetype row = 0; row < shared; ++row) {
        if (m_entries[row] == entries[row])
            continue;
        if (firstChanged < 0)
            firstChanged = row;
        lastChanged = row;
        m_entries[row] = entries[row];
    }
    // One range covers first to last difference, so changes in rows 1 and 4 also report 2 and 3.
    if (firstChanged >= 0)
        Q_EMIT dataChanged(index(int(firstChanged)), index(int(lastChanged)));

    if (entries.size() > m_entries.size()) {
        beginInsertRows({}, int(m_entries.size()), int(entries.size() - 1));
        m_entries.append(entries.mid(m_entries.size()));
        endInsertRows();
    } else if (entries.size() < m_entries.size()) {
        beginRemoveRows({}, int(entries.size()), int(m_entries.size() - 1));
        m_entries.resize(entries.size());
        endRemoveRows();
    }
}

} // namespace Quillet
