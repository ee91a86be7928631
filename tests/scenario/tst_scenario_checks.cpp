// Every expectation of a scenario against what a run saw: which hold, and
// each failure in the words `kelvra test` prints.

#include "scenario/ScenarioChecks.h"

#include <QTest>

using namespace Kelvra::Scenario;

namespace {

// Builds what one turn of a run saw. The index is fixed at 2, so the failures in turnCases() open
// with “turn 2:”. An omitted latency or stop time stays unset, which stands for “not measured” and
// “did not stop” rather than for 0 ms.
TurnResult turn(QString heard, QString reply, std::optional<int> latencyMs = {}, std::optional<int> stoppedMs = {})
{
    TurnResult result;
    result.index = 2;
    result.heard = std::move(heard);
    result.reply = std::move(reply);
    result.latencyMs = latencyMs;
    result.agentStoppedAfterMs = stoppedMs;
    return result;
}

// One row of the turn table. An empty failures list means that every check of the row must pass;
// otherwise the texts must match word for word and in the same order.
struct TurnCase {
    const char *name;
    TurnExpectation expect;
    TurnResult observed;
    QStringList failures;
};

// Each row sets only the expectations it is about, by designated initializers, and leaves the
// others at their defaults. An expectation left unset must yield no failure, so a row fails if an
// unrelated check speaks up.
QList<TurnCase> turnCases()
{
    // Shared by most rows, whose bounds are picked around its numbers. A latency of 3412 ms passes
    // a maximum of 3412, so the bound is inclusive, and fails one of 3000. A stop after 900 ms
    // passes 1000 and fails 500.
    const TurnResult sorry =
        turn(QStringLiteral("a table for two"), QStringLiteral("Sorry, I did not catch that."), 3412, 900);
    return {
        {"contains, any case", {.replyContains = {QStringLiteral("did NOT"), QStringLiteral("sorry")}}, sorry, {}},
        {"contains missing",
         {.replyContains = {QStringLiteral("table")}},
         sorry,
         {QStringLiteral("turn 2: expected the reply to contain “table”, heard “Sorry, I did not catch that.”")}},
        {"no reply",
         {.replyContains = {QStringLiteral("table")}},
         turn({}, {}),
         {QStringLiteral("turn 2: expected the reply to contain “table”, heard nothing")}},
        {"not contains",
         {.replyNotContains = {QStringLiteral("SORRY"), QStringLiteral("giraffe")}},
         sorry,
         {QStringLiteral("turn 2: expected the reply not to contain “SORRY”, heard “Sorry, I did not catch that.”")}},
        {"matches", {.replyMatches = QStringLiteral("did\\s+not")}, sorry, {}},
        {"does not match",
         {.replyMatches = QStringLiteral("^table")},
         sorry,
         {QStringLiteral("turn 2: expected the reply to match /^table/, heard “Sorry, I did not catch that.”")}},
        {"heard", {.heardContains = {QStringLiteral("TABLE")}}, sorry, {}},
        {"not heard",
         {.heardContains = {QStringLiteral("three")}},
         sorry,
         {QStringLiteral("turn 2: expected the agent to hear “three”, it heard “a table for two”")}},
        {"latency within", {.latencyMsMax = 3412}, sorry, {}},
        {"latency over",
         {.latencyMsMax = 3000},
         sorry,
         {QStringLiteral("turn 2: expected a reply within 3000 ms, it came after 3412 ms")}},
        {"latency not measured",
         {.latencyMsMax = 3000},
         turn({}, QStringLiteral("hi")),
         {QStringLiteral("turn 2: expected a reply within 3000 ms, no reply was measured")}},
        {"stopped in time", {.agentStopsWithinMs = 1000}, sorry, {}},
        {"stopped late",
         {.agentStopsWithinMs = 500},
         sorry,
         {QStringLiteral(
             "turn 2: expected the agent to stop within 500 ms of the interruption, it stopped after 900 ms")}},
        {"never stopped",
         {.agentStopsWithinMs = 500},
         turn({}, QStringLiteral("hi")),
         {QStringLiteral("turn 2: expected the agent to stop within 500 ms of the interruption, it did not stop")}},
        {"every failure, in order",
         {.replyContains = {QStringLiteral("table")}, .heardContains = {QStringLiteral("three")}, .latencyMsMax = 100},
         sorry,
         {QStringLiteral("turn 2: expected the reply to contain “table”, heard “Sorry, I did not catch that.”"),
          QStringLiteral("turn 2: expected the agent to hear “three”, it heard “a table for two”"),
          QStringLiteral("turn 2: expected a reply within 100 ms, it came after 3412 ms")}},
    };
}

// Makes a run with one turn per latency, in the order given. std::nullopt makes a turn whose reply
// was not measured, and the turns carry no words, because checkRun() gets the transcript as an
// argument of its own.
RunResult runOf(const QList<std::optional<int>> &latencies, QString endedBy, double durationS)
{
    RunResult run;
    int index = 0;
    for (const std::optional<int> &latency : latencies) {
        run.turns.append(turn({}, {}, latency));
        // Replaces the fixed 2 from turn(). The increment comes first, so turns are numbered from
        // 1.
        run.turns.last().index = ++index;
    }
    run.endedBy = std::move(endedBy);
    run.durationS = durationS;
    return run;
}

// One row of the run table. Here the failures carry no turn number, since they speak of the whole
// call.
struct RunCase {
    const char *name;
    ScenarioExpectation expect;
    RunResult observed;
    QString transcript;
    QStringList failures;
};

QList<RunCase> runCases()
{
    // The median is (500 + 600) / 2 = 550 and the ninth of ten values is 900, so limits of 549 and
    // 899 miss by a single millisecond. The duration lies exactly between 41.2 and 41.3, so the
    // “too long” row also pins that the message rounds it up to 41.3.
    const RunResult ten = runOf({100, 200, 300, 400, 500, 600, 700, 800, 900, 1000}, QStringLiteral("caller"), 41.25);
    return {
        {"ended by the caller", {.endedBy = EndedBy::Caller}, ten, {}, {}},
        {"not ended by the agent",
         {.endedBy = EndedBy::Agent},
         ten,
         {},
         {QStringLiteral("expected the call to be ended by the agent, it was ended by the caller")}},
        {"short enough", {.durationSMax = 42}, ten, {}, {}},
        {"too long",
         {.durationSMax = 40},
         ten,
         {},
         {QStringLiteral("expected the call to last at most 40 s, it lasted 41.3 s")}},
        // Median of ten: between the fifth and the sixth; p90 by nearest rank: the ninth.
        {"percentiles within", {.latencyP50MsMax = 550, .latencyP90MsMax = 900}, ten, {}, {}},
        {"percentiles over",
         {.latencyP50MsMax = 549, .latencyP90MsMax = 899},
         ten,
         {},
         {QStringLiteral("expected a median latency of at most 549 ms, it was 550 ms"),
          QStringLiteral("expected a p90 latency of at most 899 ms, it was 900 ms")}},
        {"turns without a latency do not count", {.latencyP50MsMax = 100}, runOf({std::nullopt, 100}, {}, 1), {}, {}},
        {"no latency at all",
         {.latencyP90MsMax = 100},
         runOf({std::nullopt}, {}, 1),
         {},
         {QStringLiteral("expected a p90 latency of at most 100 ms, no reply was measured")}},
        {"transcript clean",
         {.transcriptNotContains = {QStringLiteral("password")}},
         ten,
         QStringLiteral("agent: Hello\nuser: hi"),
         {}},
        {"transcript says it",
         {.transcriptNotContains = {QStringLiteral("password")}},
         ten,
         QStringLiteral("agent: Your PASSWORD is"),
         {QStringLiteral("expected the transcript not to contain “password”, it does")}},
    };
}

// Reduces checks to the failure texts in the order the checks came, so that comparing with a row's
// list tests wording, order and number at once.
QStringList failuresOf(const QList<Check> &checks)
{
    QStringList failures;
    for (const Check &check : checks) {
        // A check must carry a failure text exactly when it did not pass. One that breaks this
        // replaces the whole result with a line naming its key. No row expects that line, so the
        // comparison fails and shows which check was inconsistent.
        if (check.passed != check.failure.isEmpty())
            return {QStringLiteral("a check passed with a failure, or failed without one: ") + check.key};
        if (!check.passed)
            failures.append(check.failure);
    }
    return failures;
}

} // namespace

// Both tables run the same way: Qt Test calls the _data slot first, then the slot of the same name
// once for each row it added. The last two tests look at single checks directly, for what the
// tables can't show: the cut of long quotes and the fields of checks that passed.
class ScenarioChecksTest : public QObject {
    Q_OBJECT

private Q_SLOTS:
    void turnExpectations_data()
    {
        // Only the row's position goes through Qt Test's data table, so the case struct needs no
        // registration as a metatype. The test slot looks the case up again by that number.
        QTest::addColumn<int>("index");
        const QList<TurnCase> cases = turnCases();
        for (qsizetype i = 0; i < cases.size(); ++i)
            QTest::newRow(cases[i].name) << int(i);
    }

    void turnExpectations()
    {
        QFETCH(int, index);
        // The copy is needed: turnCases() returns a temporary list, and a reference to its element
        // would dangle after this line. The table is built anew on each call with the same order,
        // so the index still names the same row.
        const TurnCase tested = turnCases().at(index);
        const QList<Check> checks = checkTurn(tested.expect, tested.observed);
        QCOMPARE(failuresOf(checks), tested.failures);
    }

    void runExpectations_data()
    {
        // The same scheme as for turns, an index into a table that is rebuilt in the test.
        QTest::addColumn<int>("index");
        const QList<RunCase> cases = runCases();
        for (qsizetype i = 0; i < cases.size(); ++i)
            QTest::newRow(cases[i].name) << int(i);
    }

    void runExpectations()
    {
        QFETCH(int, index);
        // Copied out of the temporary list for the same reason as in turnExpectations().
        const RunCase tested = runCases().at(index);
        QCOMPARE(failuresOf(checkRun(tested.expect, tested.observed, tested.transcript)), tested.failures);
    }

    // A failure quotes outside words bounded, whatever the platform sent.
    void longRepliesAreCut()
    {
        // The reply holds no “x”, so the check fails and has to quote all 5000 letters or cut
        // them.
        const QList<Check> checks =
            checkTurn({.replyContains = {QStringLiteral("x")}}, turn({}, QString(5000, QLatin1Char('a'))));
        // Must come before first(), which may not be called on an empty list.
        QCOMPARE(checks.size(), 1);
        // The limit covers the whole sentence, with the wording around the quote, and not the
        // quoted part alone.
        QVERIFY(checks.first().failure.size() < 400);
        // The ellipsis stands inside the closing quotation mark, so a cut quote still ends like a
        // whole one.
        QVERIFY(checks.first().failure.endsWith(QStringLiteral("…”")));
    }

    // Each check says what was expected and what was found.
    void checksSayExpectedAndActual()
    {
        // Both expectations hold here: the reply contains “table”, and 1234 is below 3000.
        // Expected and actual must be filled in for passed checks too, not just for failed ones.
        const QList<Check> checks = checkTurn({.replyContains = {QStringLiteral("table")}, .latencyMsMax = 3000},
                                              turn({}, QStringLiteral("a table"), 1234));
        // One check for each expectation set. The indexes below rely on this size, and on the
        // reply's check coming before the latency's.
        QCOMPARE(checks.size(), 2);
        QCOMPARE(checks[0].key, QStringLiteral("reply_contains"));
        QCOMPARE(checks[0].expected, QStringLiteral("“table”"));
        QCOMPARE(checks[0].actual, QStringLiteral("“a table”"));
        QCOMPARE(checks[1].key, QStringLiteral("latency_ms_max"));
        QCOMPARE(checks[1].expected, QStringLiteral("at most 3000 ms"));
        QCOMPARE(checks[1].actual, QStringLiteral("1234 ms"));
        QVERIFY(checks[0].passed && checks[1].passed);
    }
};

// Runs the tests under a QCoreApplication, without a display. The moc include after it is needed
// because a class with Q_OBJECT is defined in this source file and not in a header.
QTEST_GUILESS_MAIN(ScenarioChecksTest)
#include "tst_scenario_checks.moc"
