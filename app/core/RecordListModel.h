#pragma once

#include "rest/AgentRecords.h"
#include "rest/CallRecords.h"
#include "rest/LlmRecords.h"
#include "rest/VoiceRecords.h"

#include <QAbstractListModel>
#include <QHash>
#include <QUrl>

#include <algorithm>

namespace Quillet {

// The row of the record with `id` in `items`, -1 when absent.
template <typename Record>
int rowOfId(const QList<Record> &items, const QString &id)
{
    const auto found =
        std::find_if(items.cbegin(), items.cend(), [&](const Record &record) { return record.id() == id; });
    return found == items.cend() ? -1 : int(found - items.cbegin());
}

// A list of platform records as a list model. Replacing the list changes only
// the rows that differ (matched by the record's id): kept rows stay, so a
// view's selection and scroll position survive a re-read. Every record's
// model role set has Qt::DisplayRole (its title), IdRole and RecordRole (the
// record as a QVariant of its type); a row whose title is not all it shows
// also has Qt::AccessibleTextRole, what a screen reader reads for it.
class RecordListModelBase : public QAbstractListModel {
    Q_OBJECT
public:
    enum Role { IdRole = Qt::UserRole + 1, RecordRole };
    using QAbstractListModel::QAbstractListModel;
    QHash<int, QByteArray> roleNames() const override;
    // The texts a user searches this row by, one per line; empty for a
    // list that is not searched.
    virtual QString searchText(int row) const;

Q_SIGNALS:
    // After every replacement of the list, also when nothing changed.
    void itemsReplaced();

protected:
    // Turns `items` into `next` with row-level signals: rows whose id is gone
    // are removed, kept rows move to their new place, new rows are inserted
    // and changed contents are one dataChanged per run of rows.
    template <typename Record>
    void replaceItems(QList<Record> &items, QList<Record> next);
    // The row-level part of replaceItems: afterwards `items` holds the ids
    // of `next` in its order, with the old contents of kept rows.
    template <typename Record>
    void moveToRowsOf(QList<Record> &items, const QList<Record> &next);
    // Replaces the row of `record`'s id in place (one dataChanged); false
    // when no row has it.
    template <typename Record>
    bool replaceItem(QList<Record> &items, const Record &record);
    // The first row of `id` in `items`, the list this model shows; -1 when
    // absent. Looked up in an index that is made again only after rows were
    // added, removed or moved, so a long list is not searched row by row
    // (a call list names its agents from a list of 100,000).
    template <typename Record>
    int indexedRowOf(const QList<Record> &items, const QString &id) const;

private:
    mutable QHash<QString, int> m_rowOfId;
    mutable bool m_rowOfIdCurrent = false;
};

// An agent is found by its name, id and voice.
class AgentListModel : public RecordListModelBase {
    Q_OBJECT
public:
    using RecordListModelBase::RecordListModelBase;
    int rowCount(const QModelIndex &parent = {}) const override;
    QVariant data(const QModelIndex &index, int role = Qt::DisplayRole) const override;
    QString searchText(int row) const override;
    const QList<Kelvra::AgentDetail> &items() const { return m_items; }
    void setItems(QList<Kelvra::AgentDetail> items);
    bool replaceItem(const Kelvra::AgentDetail &agent);
    int rowOf(const QString &agentId) const; // -1 when absent

private:
    QList<Kelvra::AgentDetail> m_items;
};

// An LLM configuration is found by its general prompt, id and model.
class LlmListModel : public RecordListModelBase {
    Q_OBJECT
public:
    using RecordListModelBase::RecordListModelBase;
    int rowCount(const QModelIndex &parent = {}) const override;
    QVariant data(const QModelIndex &index, int role = Qt::DisplayRole) const override;
    QString searchText(int row) const override;
    const QList<Kelvra::Llm> &items() const { return m_items; }
    void setItems(QList<Kelvra::Llm> items);
    bool replaceItem(const Kelvra::Llm &llm);
    int rowOf(const QString &llmId) const;

private:
    QList<Kelvra::Llm> m_items;
};

// A call's title is its agent's name, or the agent's id while the agent is
// not listed; its accessible text adds the call type, status, duration and
// the start, as the row shows them. A call is found by what its row shows
// (title, type, status, duration, start), its agent's id, its id, the
// platform's words for its status and type, and its transcript.
class CallListModel : public RecordListModelBase {
    Q_OBJECT
public:
    using RecordListModelBase::RecordListModelBase;
    int rowCount(const QModelIndex &parent = {}) const override;
    QVariant data(const QModelIndex &index, int role = Qt::DisplayRole) const override;
    QString searchText(int row) const override;
    const QList<Kelvra::CallDetails> &items() const { return m_items; }
    void setItems(QList<Kelvra::CallDetails> items);
    int rowOf(const QString &callId) const;
    // The agents whose names title the calls; the titles follow their list.
    void nameAgentsFrom(const AgentListModel *agents);
    // The listed name of the agent with this id; empty when it is not listed.
    QString agentName(const QString &agentId) const { return m_agentNames.value(agentId); }

private:
    QString title(const Kelvra::CallDetails &call) const;
    void readAgentNames();
    void titlesChanged();

    QList<Kelvra::CallDetails> m_items;
    const AgentListModel *m_agents = nullptr;
    // The agents' names by id, so titling or searching a call does not
    // walk the agent list.
    QHash<QString, QString> m_agentNames;
};

// The start time of a call as shown in its row: date, then time of day, in
// the local time zone, to the second.
QStringList callStartLines(qint64 startTimestampMs);
// What a call's row says under its title: the type, the status and, when
// the call has an end, its duration ("Web Call", "Ended", "1:05").
QStringList callRowFacts(const Kelvra::CallDetails &call);

class VoiceListModel : public RecordListModelBase {
    Q_OBJECT
public:
    using RecordListModelBase::RecordListModelBase;
    int rowCount(const QModelIndex &parent = {}) const override;
    QVariant data(const QModelIndex &index, int role = Qt::DisplayRole) const override;
    const QList<Kelvra::Voice> &items() const { return m_items; }
    void setItems(QList<Kelvra::Voice> items);
    // The first voice with this id, in list order; nullptr when none.
    const Kelvra::Voice *findVoice(const QString &voiceId) const;
    // That voice's avatar address when it forms an absolute URL; else empty.
    QUrl avatarUrl(const QString &voiceId) const;
    static QUrl avatarUrl(const Kelvra::Voice &voice);

private:
    QList<Kelvra::Voice> m_items;
};

} // namespace Quillet

Q_DECLARE_METATYPE(Kelvra::AgentDetail)
Q_DECLARE_METATYPE(Kelvra::Llm)
Q_DECLARE_METATYPE(Kelvra::CallDetails)
Q_DECLARE_METATYPE(Kelvra::Voice)
