// The list models: replacing the list with row-level changes (checked by
// QAbstractItemModelTester), kept rows staying under their persistent
// indexes so a selection survives a re-read, and the title of each row.

#include "core/RecordFilterModel.h"
#include "core/RecordListModel.h"

#include <QAbstractItemModelTester>
#include <QDateTime>
#include <QItemSelectionModel>
#include <QSignalSpy>
#include <QTest>

#include <tuple>

using namespace Quillet;

namespace {

// An agent per "id" or "id=name" word; the name stands for the contents.
QList<Kelvra::AgentDetail> agents(const QString &words)
{
    QList<Kelvra::AgentDetail> list;
    // Skipping empty parts makes "" an empty list, not a list with one unnamed agent. The "first
    // fill" and "emptied" rows below depend on that.
    const QStringList parts = words.split(QLatin1Char(' '), Qt::SkipEmptyParts);
    for (const QString &word : parts) {
        Kelvra::AgentDetail agent;
        // "c=edited" gives id "c" and name "edited". A plain "c" has no second section, so its
        // name is empty, and going from "c" to "c=edited" counts as a change of contents under the
        // same id.
        agent.agentId = word.section(QLatin1Char('='), 0, 0);
        agent.agentName = word.section(QLatin1Char('='), 1, 1);
        list.append(agent);
    }
    return list;
}

QStringList column(const QAbstractItemModel &model, int role)
{
    // Reads through `index()` and `data()` as a view does, so it tests what the model shows rather
    // than the list it holds. Only column 0 is read, and each value is flattened to a string.
    QStringList values;
    for (int row = 0; row < model.rowCount(); ++row)
        values.append(model.index(row, 0).data(role).toString());
    return values;
}

// The ids of the rows `rows` shows, in order.
QStringList shownIds(const RecordFilterModel &rows)
{
    return column(rows, RecordListModelBase::IdRole);
}

// When the web call of SearchedLists started.
constexpr qint64 webStart = 1764770709'123;

// The three searched lists, filled with records that each hold one text a
// search should find them by.
struct SearchedLists {
    // Declared before `calls`, which is handed a pointer to this list. Members are destroyed in
    // reverse order, so the calls go before the agents they take their names from.
    AgentListModel agents;
    LlmListModel llms;
    CallListModel calls;

    SearchedLists()
    {
        QList<Kelvra::AgentDetail> agentList;
        for (const auto &[id, name, voice] :
             {std::tuple{"a1", "Receptionist", "11labs-Ryan"}, std::tuple{"a2", "Support Bot", "openai-Alloy"}}) {
            Kelvra::AgentDetail agent;
            agent.agentId = QLatin1String(id);
            agent.agentName = QLatin1String(name);
            agent.voiceId = QLatin1String(voice);
            agentList.append(agent);
        }
        agents.setItems(agentList);

        Kelvra::Llm prompted;
        prompted.llmId = QStringLiteral("llm_tea");
        prompted.generalPrompt = QStringLiteral("You sell Darjeeling.");
        prompted.model = QStringLiteral("gpt-4o");
        // Has an id and nothing else. The search row "3.5-turbo" still has to find it, so an LLM
        // without a chosen model is searched by the default one.
        Kelvra::Llm bare;
        bare.llmId = QStringLiteral("llm_bare");
        llms.setItems({prompted, bare});

        // The web call belongs to the listed "a1" and can be found as "receptionist". The phone
        // call's "a_unlisted" has no agent row, so only the id is there to search by.
        calls.nameAgentsFrom(&agents);
        Kelvra::CallDetails web;
        web.callId = QStringLiteral("call_w1");
        web.agentId = QStringLiteral("a1");
        web.callType = QStringLiteral("web_call");
        web.callStatus = QStringLiteral("ended");
        web.startTimestamp = webStart;
        // 65'400 ms is 65.4 seconds, which the rows show as "1:05"; a search row looks for exactly
        // that text.
        web.endTimestamp = webStart + 65'400;
        web.transcript = QStringLiteral("Agent: Hello\nUser: my router blinks");
        Kelvra::CallDetails phone;
        phone.callId = QStringLiteral("call_p2");
        phone.agentId = QStringLiteral("a_unlisted");
        phone.callType = QStringLiteral("phone_call");
        phone.callStatus = QStringLiteral("error");
        // 40 days plus 11'820'000 ms (3 h 17 min) after the web call, so neither the date nor the
        // time of day matches and a search for either finds the web call alone. The `qint64` is
        // needed because 40 * 86'400'000 is 3'456'000'000, more than a 32-bit int holds.
        phone.startTimestamp = webStart + 40 * qint64(86'400'000) + 11'820'000;
        calls.setItems({web, phone});
    }

    // Picks a list by the name used in the test table; a name other than "agents" or "llms" gives
    // the calls. The cast is there because the two branches of the conditional are pointers to
    // unrelated classes, and one of them has to be the base type before the other can convert to
    // it.
    RecordListModelBase *list(const QString &name)
    {
        if (name == QLatin1String("agents"))
            return &agents;
        return name == QLatin1String("llms") ? static_cast<RecordListModelBase *>(&llms) : &calls;
    }
};

} // namespace

// Qt Test runs a slot once per row of the table that the slot of the same name ending in `_data`
// fills, so the columns there and the `QFETCH` names must agree in name and type.
class RecordListModelTest : public QObject {
    Q_OBJECT

private Q_SLOTS:
    // The counts are of signals, not of rows: neighbouring rows that change in the same way share
    // one signal. "a b c d" into an empty list is therefore one insertion, while deleting b and d
    // around a kept c takes two removals.
    void replacesRowByRow_data()
    {
        QTest::addColumn<QString>("before");
        QTest::addColumn<QString>("after");
        QTest::addColumn<int>("inserted");
        QTest::addColumn<int>("removed");
        QTest::addColumn<int>("moved");
        QTest::addColumn<int>("changed"); // dataChanged signals

        QTest::newRow("first fill is one insertion") << "" << "a b c d" << 1 << 0 << 0 << 0;
        QTest::newRow("same list changes nothing") << "a b c" << "a b c" << 0 << 0 << 0 << 0;
        QTest::newRow("new record on top") << "a b c" << "n a b c" << 1 << 0 << 0 << 0;
        QTest::newRow("two new records at both ends") << "a b" << "x a b y" << 2 << 0 << 0 << 0;
        QTest::newRow("deleted record in the middle") << "a b c" << "a c" << 0 << 1 << 0 << 0;
        QTest::newRow("two separate deletions") << "a b c d e" << "a c e" << 0 << 2 << 0 << 0;
        // The record is matched by id, so c travels from row 2 to row 0 as a move and its new name
        // is reported by a separate `dataChanged`. It is neither removed nor inserted, which would
        // lose a selection on it.
        QTest::newRow("edited record moves to the top") << "a b c" << "c=edited a b" << 0 << 0 << 1 << 1;
        // b and c are neighbours, so one `dataChanged` spans both. In the next row an unchanged b
        // lies between a and c, and two signals are needed.
        QTest::newRow("contents change in place") << "a b=x c=y d" << "a b=1 c=2 d" << 0 << 0 << 0 << 1;
        QTest::newRow("two runs of changes") << "a b c d" << "a=1 b c=2 d" << 0 << 0 << 0 << 2;
        // Three moves suffice for four rows: d to the top gives d a b c, then c gives d c a b,
        // then b gives d c b a, and a is already last.
        QTest::newRow("reversed") << "a b c d" << "d c b a" << 0 << 0 << 3 << 0;
        QTest::newRow("all replaced") << "a b" << "c d e" << 1 << 1 << 0 << 0;
        QTest::newRow("emptied") << "a b c" << "" << 0 << 1 << 0 << 0;
        // Ids may repeat, and the rows are then paired up one by one. Moving b between the two a's
        // gives a b a, and c is inserted at the end, so both a's survive and nothing is removed.
        QTest::newRow("repeated id") << "a a b" << "a b a c" << 1 << 0 << 1 << 0;
    }

    // Fills a model with `before`, replaces that with `after`, and checks the signals, the
    // resulting records, the lookup by id and the persistent indexes. With a repeated id `rowOf`
    // must give the first row, and -1 for an id that is gone, which is just what `indexOf` on the
    // new ids returns.
    void replacesRowByRow()
    {
        QFETCH(QString, before);
        QFETCH(QString, after);
        QFETCH(int, inserted);
        QFETCH(int, removed);
        QFETCH(int, moved);
        QFETCH(int, changed);

        AgentListModel model;
        // Attached while the model is still empty, so the first fill is checked for consistent
        // signals as well as the replacement.
        QAbstractItemModelTester tester(&model, QAbstractItemModelTester::FailureReportingMode::QtTest);
        model.setItems(agents(before));
        QList<QPersistentModelIndex> kept;
        for (int row = 0; row < model.rowCount(); ++row)
            kept.append(QPersistentModelIndex(model.index(row, 0)));
        // Taken before the replacement, because afterwards the model can no longer tell which id a
        // persistent index started on.
        const QStringList oldIds = column(model, RecordListModelBase::IdRole);

        // The spies are created after the first fill, so they count only what the second
        // `setItems` emits.
        QSignalSpy insertions(&model, &QAbstractItemModel::rowsInserted);
        QSignalSpy removals(&model, &QAbstractItemModel::rowsRemoved);
        QSignalSpy moves(&model, &QAbstractItemModel::rowsMoved);
        QSignalSpy changes(&model, &QAbstractItemModel::dataChanged);
        // A reset or a layout change could also produce the right final list, but a reset would
        // invalidate the persistent indexes and with them a view's selection. Both must therefore
        // stay at zero.
        QSignalSpy resets(&model, &QAbstractItemModel::modelReset);
        QSignalSpy layouts(&model, &QAbstractItemModel::layoutChanged);
        QSignalSpy replaced(&model, &RecordListModelBase::itemsReplaced);
        model.setItems(agents(after));

        QCOMPARE(model.items(), agents(after));
        QCOMPARE(insertions.size(), inserted);
        QCOMPARE(removals.size(), removed);
        QCOMPARE(moves.size(), moved);
        QCOMPARE(changes.size(), changed);
        QCOMPARE(resets.size(), 0);
        QCOMPARE(layouts.size(), 0);
        // Emitted once per `setItems`, even in the row where the new list equals the old one and
        // no row signal is sent.
        QCOMPARE(replaced.size(), 1);
        // A row that stays keeps its persistent index, as a view's selection does.
        const QStringList newIds = column(model, RecordListModelBase::IdRole);
        // Finding a row by id follows every insertion, removal and move.
        for (const QString &id : oldIds + newIds)
            QCOMPARE(model.rowOf(id), int(newIds.indexOf(id)));
        // A valid index must still show the id it started on. An invalid one is accepted only when
        // the id occurs fewer times than before: "a b c" to "a c" may lose b (1 > 0), but "a a b"
        // to "a b a c" may lose neither a (2 against 2).
        for (qsizetype i = 0; i < kept.size(); ++i) {
            if (kept[i].isValid())
                QCOMPARE(kept[i].data(RecordListModelBase::IdRole).toString(), oldIds[i]);
            else
                QVERIFY(oldIds.count(oldIds[i]) > newIds.count(oldIds[i]));
        }
    }

    void titlesAndRecords()
    {
        LlmListModel llms;
        QAbstractItemModelTester llmTester(&llms, QAbstractItemModelTester::FailureReportingMode::QtTest);
        Kelvra::Llm prompted;
        prompted.llmId = QStringLiteral("l1");
        // The leading space is deliberate: a prompt with text in it becomes the title unchanged,
        // without trimming. A prompt of white space only, or none at all, gives way to the id.
        prompted.generalPrompt = QStringLiteral(" You answer the phone.");
        Kelvra::Llm blank;
        blank.llmId = QStringLiteral("l2");
        blank.generalPrompt = QStringLiteral("  \n");
        Kelvra::Llm unprompted;
        unprompted.llmId = QStringLiteral("l3");
        llms.setItems({prompted, blank, unprompted});
        QCOMPARE(column(llms, Qt::DisplayRole), (QStringList{" You answer the phone.", "l2", "l3"}));
        QCOMPARE(llms.index(1, 0).data(RecordListModelBase::RecordRole).value<Kelvra::Llm>(), blank);
        QCOMPARE(llms.rowOf(QStringLiteral("l3")), 2);
        QCOMPARE(llms.rowOf(QStringLiteral("missing")), -1);

        AgentListModel agentModel;
        agentModel.setItems(agents(QStringLiteral("a1=Receptionist")));
        QCOMPARE(column(agentModel, Qt::DisplayRole), QStringList{"Receptionist"});
        QCOMPARE(agentModel.rowOf(QStringLiteral("a1")), 0);

        VoiceListModel voices;
        Kelvra::Voice voice;
        voice.voiceId = QStringLiteral("11labs-Ryan");
        voice.voiceName = QStringLiteral("Ryan");
        voices.setItems({voice});
        QCOMPARE(column(voices, Qt::DisplayRole), QStringList{"Ryan"});
        // `findVoice` gives a result that may be empty, so it can be dereferenced only for an id
        // in the list; the line below checks the unknown id.
        QCOMPARE(voices.findVoice(QStringLiteral("11labs-Ryan"))->voiceName, QStringLiteral("Ryan"));
        QVERIFY(!voices.findVoice(QStringLiteral("other")));
        QCOMPARE(voices.roleNames().value(RecordListModelBase::IdRole), QByteArray("recordId"));
    }

    // A call row reads as it is drawn: the agent's name (its id until the
    // agent is listed), the call type and when it started.
    void callRowsReadAsTheyAreDrawn()
    {
        AgentListModel agentModel;
        CallListModel calls;
        // Connected while the agent list is still empty, so the first titles are bare ids and the
        // later fill has to reach rows that already exist.
        calls.nameAgentsFrom(&agentModel);
        QAbstractItemModelTester tester(&calls, QAbstractItemModelTester::FailureReportingMode::QtTest);
        Kelvra::CallDetails web;
        web.callId = QStringLiteral("c1");
        web.agentId = QStringLiteral("a1");
        web.callType = QStringLiteral("web_call");
        web.callStatus = QStringLiteral("ended");
        web.startTimestamp = 1764770709'123;
        web.endTimestamp = web.startTimestamp + 65'400;
        // A copy of the web call, so both start at the same moment. Only the phone call loses its
        // end, and its accessible text must then leave out the duration.
        Kelvra::CallDetails phone = web;
        phone.callId = QStringLiteral("c2");
        phone.agentId = QStringLiteral("a2");
        phone.callType = QStringLiteral("phone_call");
        phone.callStatus = QStringLiteral("error");
        phone.endTimestamp.reset();
        calls.setItems({web, phone});
        // Formatted in local time like the rows, so the expectation holds in any time zone. The
        // 123 ms of the timestamp are dropped since the text stops at seconds.
        const QString start = QDateTime::fromSecsSinceEpoch(1764770709).toString(QStringLiteral("yyyy-MM-dd HH:mm:ss"));
        QCOMPARE(column(calls, Qt::DisplayRole), (QStringList{"a1", "a2"}));
        QCOMPARE(column(calls, RecordListModelBase::IdRole), (QStringList{"c1", "c2"}));

        QSignalSpy changed(&calls, &QAbstractItemModel::dataChanged);
        // Listing one agent must reach the calls model as a single `dataChanged`. The call of "a1"
        // then takes the name, while "a2" is still unlisted and keeps its id.
        agentModel.setItems(agents(QStringLiteral("a1=Receptionist")));
        QCOMPARE(changed.size(), 1);
        QCOMPARE(column(calls, Qt::DisplayRole), (QStringList{"Receptionist", "a2"}));
        QCOMPARE(column(calls, Qt::AccessibleTextRole),
                 (QStringList{"Receptionist, Web Call, Ended, 1:05, " + start, "a2, Twilio Call, Failed, " + start}));
    }

    // Each list is searched by the texts its rows are known by, in any letter
    // case; white space around the query does not count.
    void searchFindsRowsByTheirTexts_data()
    {
        QTest::addColumn<QString>("list");
        QTest::addColumn<QString>("query");
        QTest::addColumn<QStringList>("found");

        QTest::newRow("agent by name") << "agents" << "recep" << QStringList{"a1"};
        QTest::newRow("agent by id") << "agents" << "A2" << QStringList{"a2"};
        QTest::newRow("agent by voice") << "agents" << "alloy" << QStringList{"a2"};
        QTest::newRow("agent: nothing") << "agents" << "zebra" << QStringList{};
        // An empty query and one of white space both leave every row in place, but they differ in
        // the signal: the test expects `queryChanged` for "  " and none for "".
        QTest::newRow("empty query keeps all") << "agents" << "" << QStringList{"a1", "a2"};
        QTest::newRow("white space keeps all") << "agents" << "  " << QStringList{"a1", "a2"};
        QTest::newRow("query trimmed") << "agents" << " bot " << QStringList{"a2"};
        QTest::newRow("llm by prompt") << "llms" << "darjeeling" << QStringList{"llm_tea"};
        QTest::newRow("llm by id") << "llms" << "llm_b" << QStringList{"llm_bare"};
        QTest::newRow("llm by model") << "llms" << "GPT-4" << QStringList{"llm_tea"};
        QTest::newRow("llm by the default model") << "llms" << "3.5-turbo" << QStringList{"llm_bare"};
        QTest::newRow("call by agent name") << "calls" << "receptionist" << QStringList{"call_w1"};
        QTest::newRow("call by agent id") << "calls" << "a_unlisted" << QStringList{"call_p2"};
        QTest::newRow("call by call id") << "calls" << "call_w" << QStringList{"call_w1"};
        // Status and type are searchable both as the platform sends them ("error", "phone_call")
        // and as the row words them ("Failed", "Twilio Call"). The rows ending in "as shown" cover
        // the second form.
        QTest::newRow("call by status") << "calls" << "error" << QStringList{"call_p2"};
        QTest::newRow("call by type") << "calls" << "phone_call" << QStringList{"call_p2"};
        QTest::newRow("call by type as shown") << "calls" << "web call" << QStringList{"call_w1"};
        QTest::newRow("call by other type as shown") << "calls" << "twilio" << QStringList{"call_p2"};
        QTest::newRow("call by status as shown") << "calls" << "Failed" << QStringList{"call_p2"};
        QTest::newRow("call by duration as shown") << "calls" << "1:05" << QStringList{"call_w1"};
        // The query is computed by `callStartLines` instead of being written out, since the text
        // depends on the local time zone. The first line serves the date row and the last line the
        // time row.
        QTest::newRow("call by start date as shown")
            << "calls" << callStartLines(webStart).constFirst() << QStringList{"call_w1"};
        QTest::newRow("call by start time as shown")
            << "calls" << callStartLines(webStart).constLast() << QStringList{"call_w1"};
        QTest::newRow("call by transcript") << "calls" << "ROUTER" << QStringList{"call_w1"};
        QTest::newRow("call: both") << "calls" << "call_" << QStringList{"call_w1", "call_p2"};
    }

    void searchFindsRowsByTheirTexts()
    {
        QFETCH(QString, list);
        QFETCH(QString, query);
        QFETCH(QStringList, found);
        SearchedLists lists;
        RecordFilterModel rows(lists.list(list));
        QAbstractItemModelTester tester(&rows, QAbstractItemModelTester::FailureReportingMode::QtTest);
        QSignalSpy changed(&rows, &RecordFilterModel::queryChanged);
        rows.setQuery(query);
        QCOMPARE(shownIds(rows), found);
        // Filtering goes by the trimmed query, whereas `queryChanged` goes by the text as set, so
        // "  " is a change that filters nothing.
        QCOMPARE(rows.isFiltering(), !query.trimmed().isEmpty());
        QCOMPARE(changed.size(), query.isEmpty() ? 0 : 1);
        rows.setQuery(QString());
        QCOMPARE(rows.rowCount(), lists.list(list)->rowCount());
    }

    // The filter follows the Store's rows: a re-read, an agent renamed, a
    // selection of a row that still matches.
    void searchFollowsTheListAndKeepsTheSelection()
    {
        SearchedLists lists;
        RecordFilterModel rows(&lists.calls);
        QAbstractItemModelTester tester(&rows, QAbstractItemModelTester::FailureReportingMode::QtTest);
        QItemSelectionModel selection(&rows);
        // The selection is made on the filter model, so it is held in filter rows. `recordRow`
        // turns such a row into one of the list below, and `rowOfRecord` goes the other way,
        // giving -1 for a record the filter hides.
        selection.setCurrentIndex(rows.index(0, 0), QItemSelectionModel::ClearAndSelect);

        rows.setQuery(QStringLiteral("call_w"));
        QCOMPARE(shownIds(rows), QStringList{"call_w1"});
        // Still matching, so still selected.
        QCOMPARE(selection.selectedRows().size(), 1);
        QCOMPARE(rows.recordRow(selection.selectedRows().constFirst().row()), 0);

        rows.setQuery(QStringLiteral("Receptionist"));
        QCOMPARE(shownIds(rows), QStringList{"call_w1"});
        // The agent renamed: its call no longer answers to the old name.
        QList<Kelvra::AgentDetail> renamed = lists.agents.items();
        renamed[0].agentName = QStringLiteral("Front Desk");
        lists.agents.replaceItem(renamed[0]);
        QCOMPARE(lists.calls.agentName(QStringLiteral("a1")), QStringLiteral("Front Desk"));
        rows.setQuery(QStringLiteral("front"));
        QCOMPARE(shownIds(rows), QStringList{"call_w1"});

        // A re-read brings a new matching call and drops the old one.
        Kelvra::CallDetails newer = lists.calls.items().constFirst();
        // Only the call id differs, so the new call still belongs to "a1", now named "Front Desk",
        // and matches the standing query "front" without the query being set again.
        newer.callId = QStringLiteral("call_w2");
        lists.calls.setItems({newer, lists.calls.items().at(1)});
        QCOMPARE(shownIds(rows), QStringList{"call_w2"});
        QCOMPARE(rows.rowOfRecord(lists.calls.rowOf(QStringLiteral("call_p2"))), -1);
        QCOMPARE(rows.rowOfRecord(lists.calls.rowOf(QStringLiteral("call_w2"))), 0);

        // What a shorter query matched before the list changed does not
        // narrow a longer one after it, nor answer the same query again.
        RecordFilterModel agentRows(&lists.agents);
        agentRows.setQuery(QStringLiteral("supp"));
        QCOMPARE(shownIds(agentRows), QStringList{"a2"});
        Kelvra::AgentDetail renamedAgent = lists.agents.items().at(0);
        renamedAgent.agentName = QStringLiteral("Supplies Desk");
        lists.agents.replaceItem(renamedAgent);
        QCOMPARE(shownIds(agentRows), (QStringList{"a1", "a2"}));
        // "suppl" is in "Supplies Desk" but not in "Support Bot". The query "supp" first found a2
        // alone, so narrowing that old result would miss a1, which began to match only with its
        // new name.
        agentRows.setQuery(QStringLiteral("suppl"));
        QCOMPARE(shownIds(agentRows), QStringList{"a1"});
        QList<Kelvra::AgentDetail> more = lists.agents.items();
        // A copy under the id "a3", so it matches wherever a1 does. It is added while "suppl" is
        // set; going back to "supp" must then find all three and not repeat the earlier answer.
        more.append(renamedAgent);
        more.last().agentId = QStringLiteral("a3");
        lists.agents.setItems(more);
        QCOMPARE(shownIds(agentRows), (QStringList{"a1", "a3"}));
        agentRows.setQuery(QStringLiteral("supp"));
        QCOMPARE(shownIds(agentRows), (QStringList{"a1", "a2", "a3"}));
    }

    // The rows and the call screen draw an avatar only from an absolute
    // address of the first voice with the id; anything else is the symbol.
    void avatarUrlOfAVoice_data()
    {
        QTest::addColumn<QString>("avatar");
        QTest::addColumn<QString>("asked");
        QTest::addColumn<QUrl>("expected");
        QTest::newRow("absolute") << "https://cdn.example/a.png" << "v1" << QUrl("https://cdn.example/a.png");
        QTest::newRow("relative") << "a.png" << "v1" << QUrl();
        QTest::newRow("empty") << "" << "v1" << QUrl();
        QTest::newRow("unknown voice") << "https://cdn.example/a.png" << "other" << QUrl();
    }

    void avatarUrlOfAVoice()
    {
        QFETCH(QString, avatar);
        QFETCH(QString, asked);
        QFETCH(QUrl, expected);
        Kelvra::Voice first;
        first.voiceId = QStringLiteral("v1");
        first.avatarUrl = avatar;
        // Shares the id "v1" and has a usable address. If the lookup went on to it when the first
        // voice's avatar is relative or empty, those rows would give its address instead of the
        // expected empty one.
        Kelvra::Voice second = first;
        second.avatarUrl = QStringLiteral("https://cdn.example/second.png");
        VoiceListModel voices;
        voices.setItems({first, second});
        QCOMPARE(voices.avatarUrl(asked), expected);
    }
};

// Runs with a `QCoreApplication` and so needs no display. The `.moc` include must follow because
// the `Q_OBJECT` class is defined in this source file.
QTEST_GUILESS_MAIN(RecordListModelTest)
#include "tst_record_list_model.moc"
