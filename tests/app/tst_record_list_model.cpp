// The list models: replacing the list with row-level changes (checked by
// QAbstractItemModelTester), kept rows staying under their persistent
// indexes so a selection survives a re-read, and the title of each row.

#include "core/RecordListModel.h"

#include <QAbstractItemModelTester>
#include <QDateTime>
#include <QSignalSpy>
#include <QTest>

using namespace Quillet;

namespace {

// An agent per "id" or "id=name" word; the name stands for the contents.
QList<Kelvra::AgentDetail> agents(const QString &words)
{
    QList<Kelvra::AgentDetail> list;
    const QStringList parts = words.split(QLatin1Char(' '), Qt::SkipEmptyParts);
    for (const QString &word : parts) {
        Kelvra::AgentDetail agent;
        agent.agentId = word.section(QLatin1Char('='), 0, 0);
        agent.agentName = word.section(QLatin1Char('='), 1, 1);
        list.append(agent);
    }
    return list;
}

QStringList column(const QAbstractItemModel &model, int role)
{
    QStringList values;
    for (int row = 0; row < model.rowCount(); ++row)
        values.append(model.index(row, 0).data(role).toString());
    return values;
}

} // namespace

class RecordListModelTest : public QObject {
    Q_OBJECT

private Q_SLOTS:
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
        QTest::newRow("edited record moves to the top") << "a b c" << "c=edited a b" << 0 << 0 << 1 << 1;
        QTest::newRow("contents change in place") << "a b=x c=y d" << "a b=1 c=2 d" << 0 << 0 << 0 << 1;
        QTest::newRow("two runs of changes") << "a b c d" << "a=1 b c=2 d" << 0 << 0 << 0 << 2;
        QTest::newRow("reversed") << "a b c d" << "d c b a" << 0 << 0 << 3 << 0;
        QTest::newRow("all replaced") << "a b" << "c d e" << 1 << 1 << 0 << 0;
        QTest::newRow("emptied") << "a b c" << "" << 0 << 1 << 0 << 0;
        QTest::newRow("repeated id") << "a a b" << "a b a c" << 1 << 0 << 1 << 0;
    }

    void replacesRowByRow()
    {
        QFETCH(QString, before);
        QFETCH(QString, after);
        QFETCH(int, inserted);
        QFETCH(int, removed);
        QFETCH(int, moved);
        QFETCH(int, changed);

        AgentListModel model;
        QAbstractItemModelTester tester(&model, QAbstractItemModelTester::FailureReportingMode::QtTest);
        model.setItems(agents(before));
        QList<QPersistentModelIndex> kept;
        for (int row = 0; row < model.rowCount(); ++row)
            kept.append(QPersistentModelIndex(model.index(row, 0)));
        const QStringList oldIds = column(model, RecordListModelBase::IdRole);

        QSignalSpy insertions(&model, &QAbstractItemModel::rowsInserted);
        QSignalSpy removals(&model, &QAbstractItemModel::rowsRemoved);
        QSignalSpy moves(&model, &QAbstractItemModel::rowsMoved);
        QSignalSpy changes(&model, &QAbstractItemModel::dataChanged);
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
        QCOMPARE(replaced.size(), 1);
        // A row that stays keeps its persistent index, as a view's selection does.
        const QStringList newIds = column(model, RecordListModelBase::IdRole);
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
        calls.nameAgentsFrom(&agentModel);
        QAbstractItemModelTester tester(&calls, QAbstractItemModelTester::FailureReportingMode::QtTest);
        Kelvra::CallDetails web;
        web.callId = QStringLiteral("c1");
        web.agentId = QStringLiteral("a1");
        web.callType = QStringLiteral("web_call");
        web.callStatus = QStringLiteral("ended");
        web.startTimestamp = 1764770709'123;
        web.endTimestamp = web.startTimestamp + 65'400;
        Kelvra::CallDetails phone = web;
        phone.callId = QStringLiteral("c2");
        phone.agentId = QStringLiteral("a2");
        phone.callType = QStringLiteral("phone_call");
        phone.callStatus = QStringLiteral("error");
        phone.endTimestamp.reset();
        calls.setItems({web, phone});
        const QString start = QDateTime::fromSecsSinceEpoch(1764770709).toString(QStringLiteral("yyyy-MM-dd HH:mm:ss"));
        QCOMPARE(column(calls, Qt::DisplayRole), (QStringList{"a1", "a2"}));
        QCOMPARE(column(calls, RecordListModelBase::IdRole), (QStringList{"c1", "c2"}));

        QSignalSpy changed(&calls, &QAbstractItemModel::dataChanged);
        agentModel.setItems(agents(QStringLiteral("a1=Receptionist")));
        QCOMPARE(changed.size(), 1);
        QCOMPARE(column(calls, Qt::DisplayRole), (QStringList{"Receptionist", "a2"}));
        QCOMPARE(column(calls, Qt::AccessibleTextRole),
                 (QStringList{"Receptionist, Web Call, Ended, 1:05, " + start, "a2, Twilio Call, Failed, " + start}));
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
        Kelvra::Voice second = first;
        second.avatarUrl = QStringLiteral("https://cdn.example/second.png");
        VoiceListModel voices;
        voices.setItems({first, second});
        QCOMPARE(voices.avatarUrl(asked), expected);
    }
};

QTEST_GUILESS_MAIN(RecordListModelTest)
#include "tst_record_list_model.moc"
