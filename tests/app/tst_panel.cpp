// Segments from raw values, and selections as values: equality by case and
// payload, hashing that agrees with it, and the diagnostic description.

#include "core/Panel.h"
#include "core/SegmentIndex.h"

#include <QSet>
#include <QTest>

using namespace Quillet;

namespace {

// Fields other than the id and the name keep their defaults, so two calls with the same arguments
// build equal records.
Kelvra::AgentDetail agent(const QString &id, const QString &name)
{
    Kelvra::AgentDetail detail;
    detail.agentId = id;
    detail.agentName = name;
    return detail;
}

Kelvra::Llm llm(const QString &id)
{
    Kelvra::Llm record;
    record.llmId = id;
    return record;
}

// The agent id is fixed to "a1", which is the one the description test expects after the call id.
Kelvra::CallDetails call(const QString &id)
{
    Kelvra::CallDetails details;
    details.callId = id;
    details.agentId = QStringLiteral("a1");
    return details;
}

} // namespace

class PanelTest : public QObject {
    Q_OBJECT

private Q_SLOTS:
    void segmentsFromRawValues()
    {
        QCOMPARE(segmentIndexFromRaw(0), std::optional(SegmentIndex::agent));
        QCOMPARE(segmentIndexFromRaw(1), std::optional(SegmentIndex::llm));
        QCOMPARE(segmentIndexFromRaw(2), std::optional(SegmentIndex::call));
        // One past the last segment and one below the first give no value, so a stale or corrupt
        // number cannot turn into a segment.
        QCOMPARE(segmentIndexFromRaw(3), std::nullopt);
        QCOMPARE(segmentIndexFromRaw(-1), std::nullopt);
        QCOMPARE(allSegmentIndexes(),
                 (QList<SegmentIndex>{SegmentIndex::agent, SegmentIndex::llm, SegmentIndex::call}));
    }

    void equalityAndHashing()
    {
        // The id "a1" recurs in all four cases, so equality has to look at the case. The first two
        // differ in name alone, so it also has to look at the whole payload and not just the id.
        const QList<Panel> distinct{
            Panel::agent(agent("a1", "Ann")), Panel::agent(agent("a1", "Renamed")),
            Panel::agent(agent("a2", "Ann")), Panel::llm(llm("a1")),
            Panel::call(call("a1")),          Panel::activeCall(QStringLiteral("a1")),
        };
        // Every ordered pair is compared, 36 in all, so symmetry is covered too: only the diagonal
        // may be equal.
        for (qsizetype i = 0; i < distinct.size(); ++i) {
            for (qsizetype j = 0; j < distinct.size(); ++j)
                QCOMPARE(distinct[i] == distinct[j], i == j);
        }
        QCOMPARE(Panel::agent(agent("a1", "Ann")), Panel::agent(agent("a1", "Ann")));
        // Equal values must hash alike, or a set or hash would miss an entry it holds. The values
        // are built separately, so shared storage cannot hide a difference.
        QCOMPARE(qHash(Panel::agent(agent("a1", "Ann"))), qHash(Panel::agent(agent("a1", "Ann"))));
        // Hashes are comparable only under the same seed, hence 7 on both sides.
        QCOMPARE(qHash(Panel::llm(llm("l1")), 7), qHash(Panel::llm(llm("l1")), 7));
        // All six survive in the set. Even if two hashes collided, the set would fall back on
        // equality and keep both.
        QCOMPARE(QSet<Panel>(distinct.begin(), distinct.end()).size(), distinct.size());
    }

    void payloadOfTheCaseOnly()
    {
        const Panel selection = Panel::llm(llm("l1"));
        QCOMPARE(selection.kind(), Panel::Case::llm);
        QCOMPARE(selection.llmRecord()->llmId, QStringLiteral("l1"));
        // Accessors of the other cases report nothing, so callers can test the result instead of
        // checking the kind first.
        QVERIFY(!selection.agentDetail());
        QVERIFY(!selection.callDetails());
        QVERIFY(!selection.activeCallAgentId());
        QCOMPARE(*Panel::activeCall(QStringLiteral("a9")).activeCallAgentId(), QStringLiteral("a9"));
    }

    void description_data()
    {
        // The column holds an optional so that the absence of a selection, described as "none", is
        // a row like the others.
        QTest::addColumn<std::optional<Panel>>("selection");
        QTest::addColumn<QString>("text");
        QTest::newRow("absent") << std::optional<Panel>() << "none";
        QTest::newRow("agent") << std::optional(Panel::agent(agent("a1", "Front desk"))) << "agent(a1, \"Front desk\")";
        QTest::newRow("llm") << std::optional(Panel::llm(llm("l1"))) << "llm(l1)";
        QTest::newRow("call") << std::optional(Panel::call(call("c1"))) << "call(c1, agent a1)";
        QTest::newRow("active call") << std::optional(Panel::activeCall(QStringLiteral("a1"))) << "activeCall(a1)";
    }

    void description()
    {
        QFETCH(std::optional<Panel>, selection);
        QFETCH(QString, text);
        QCOMPARE(describeSelection(selection), text);
    }
};

QTEST_GUILESS_MAIN(PanelTest)
#include "tst_panel.moc"
