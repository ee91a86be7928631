// `kelvra test` against the sandbox: scenario files run as real calls, every
// expectation checked, the exit code, the failure said in words, the JSON
// lines, the JUnit report as a JUnit reader reads it, and each run kept as
// a test run beside its turns' latencies.

#include "Sandbox.h"
#include "call/TurnLatencyLog.h"
#include "common/SyncWait.h"
#include "rest/RESTClient.h"

#include <QDir>
#include <QFile>
#include <QHash>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QProcess>
#include <QTemporaryDir>
#include <QTest>

using namespace Kelvra;

namespace {

// A whole run: the greeting, the turns, the replies. Generous, as a busy
// machine may take a while for each of them.
constexpr int runLimitMs = 240'000;

// Blank pieces are dropped, so "{…}\n{…}\n", which splits into three pieces, gives two objects. A
// line that is not a JSON object still counts, as an empty object, so stray text on standard
// output shows up in the callers' size checks.
QList<QJsonObject> jsonLines(const QByteArray &output)
{
    QList<QJsonObject> lines;
    for (const QByteArray &line : output.split('\n'))
        if (!line.trimmed().isEmpty())
            lines.append(QJsonDocument::fromJson(line).object());
    return lines;
}

} // namespace

// The tests share one sandbox, one agent and one temporary folder, and Qt Test runs the slots in
// the order declared. The reply delay is state of the sandbox that outlives a test. Only the last
// test changes it, so a test added after that one has to set the delay it needs.
class ScenarioRunsTest : public QObject {
    Q_OBJECT

    std::unique_ptr<Sandbox> m_sandbox;
    // Holds the scenario files, the JUnit reports and kelvra's data folder. Two tests writing the
    // same file name would overwrite each other's file.
    QTemporaryDir m_dir;
    QString m_agentId;

    // The folder kelvra writes to and the one the latency database is read back from must be the
    // same, so both go through here.
    QString dataHome() const { return m_dir.filePath(QStringLiteral("data")); }

    // Writes a scenario file of `turns` (YAML lines, indented as list items
    // of `turns:`) for the sandbox's agent.
    QString scenario(const QString &name, const QString &turns, const QString &expect = {}) const
    {
        // `name` is both the file's name and the unquoted YAML value of `name:`, so it has to be
        // valid as each. Using a name again replaces the earlier file.
        QString path = m_dir.filePath(name + QStringLiteral(".yaml"));
        QFile file(path);
        // An empty path is the only sign that the file could not be opened. On success the QFile's
        // destructor closes and flushes it on return, so the whole text is on disk before kelvra
        // starts.
        if (!file.open(QIODevice::WriteOnly))
            return {};
        // The three-argument arg() fills all places in one pass, so a "%1" inside `turns` stays as
        // written. `turns` has to end with a newline, or the `expect:` added below would land on
        // its last line.
        QString text =
            QStringLiteral("quillet_scenario: 1\nname: %1\nagent: %2\nturns:\n%3").arg(name, m_agentId, turns);
        // This `expect:` stands at the top level and judges the whole call, unlike those indented
        // under a turn. With nothing to expect the key is left out altogether.
        if (!expect.isEmpty())
            text += QStringLiteral("expect:\n") + expect;
        file.write(text.toUtf8());
        return path;
    }

    // The time limit is given once for the whole command, so repeats and the files of a folder
    // share it. Empty arguments give a bare `kelvra test`, which one of the usage rows relies on.
    Sandbox::ToolRun test(const QStringList &arguments) const
    {
        return m_sandbox->runKelvraToEnd(QStringLiteral(KELVRA_BINARY), QStringList{QStringLiteral("test")} + arguments,
                                         dataHome(), runLimitMs);
    }

    // The report at `path` as junitparser reads it.
    static QJsonArray junitSuites(const QString &path)
    {
        QProcess python;
        python.start(Sandbox::repositoryPath(QStringLiteral(".venv/bin/python")),
                     {Sandbox::repositoryPath(QStringLiteral("tests/e2e/read_junit.py")), path});
        // waitForFinished() is also false when Python could not be started, and the exit code
        // means something only after it returned true. A failure here only warns: output that does
        // not parse becomes an empty array, which the callers' suite count then rejects.
        if (!python.waitForFinished(60000) || python.exitCode() != 0)
            qWarning("read_junit.py: %s", python.readAllStandardError().constData());
        return QJsonDocument::fromJson(python.readAllStandardOutput()).array();
    }

private Q_SLOTS:
    void initTestCase()
    {
        // A skip in initTestCase() skips all the tests, but cleanupTestCase() still runs, then
        // without a sandbox.
        if (!Sandbox::inLoopbackNamespace())
            QSKIP("live calls run inside a loopback-only network namespace (scripts/loopback-only)");
        m_sandbox = std::make_unique<Sandbox>();
        QVERIFY2(m_sandbox->isRunning(), qPrintable(m_sandbox->problem()));
        // scenario() writes this id into each file it makes, so it must be known before the first
        // test.
        m_agentId = m_sandbox->greetingAgentId();
        QVERIFY(!m_agentId.isEmpty());
    }

    void cleanupTestCase()
    {
        // The pointer is null when initTestCase() skipped before making the sandbox. The delay may
        // still be 4 s from the last test's second row.
        if (m_sandbox)
            m_sandbox->setReplyDelay(0);
        m_sandbox.reset();
    }

    // The sandbox's agent echoes what it heard ("You said: …") and then the
    // first sentence of its prompt.
    void passingScenarioExitsZero()
    {
        // The words are given in another case than the agent's "You said: …" and the caller's
        // "table", so this passes only if matching ignores case. The silence is a list item of its
        // own and counts as a turn.
        const QString path = scenario(QStringLiteral("booking"),
                                      QStringLiteral("  - say: I would like to book a table\n"
                                                     "    expect:\n"
                                                     "      reply_contains: [you said, TABLE]\n"
                                                     "      reply_not_contains: [giraffe]\n"
                                                     "      reply_matches: 'said: .*table'\n"
                                                     "      heard_contains: [table]\n"
                                                     "  - silence_ms: 500\n"
                                                     "  - say: thank you\n"
                                                     "    pause_ms: 100\n"),
                                      QStringLiteral("  ended_by: caller\n"
                                                     "  duration_s_max: 200\n"
                                                     "  transcript_not_contains: [giraffe]\n"));
        const QString report = m_dir.filePath(QStringLiteral("passing.xml"));
        const Sandbox::ToolRun run =
            test({path, QStringLiteral("--repeat"), QStringLiteral("2"), QStringLiteral("--parallel"),
                  QStringLiteral("2"), QStringLiteral("--json"), QStringLiteral("--junit"), report});
        QVERIFY2(run.exitCode == 0, run.output + run.errors);

        // One JSON line per run, nothing else on standard output.
        const QList<QJsonObject> lines = jsonLines(run.output);
        // One line for each of the two repeats. Any other text on standard output would add to the
        // count.
        QCOMPARE(lines.size(), 2);
        QStringList callIds;
        for (const QJsonObject &line : lines) {
            QVERIFY2(line.value(QLatin1String("passed")).toBool(), QJsonDocument(line).toJson().constData());
            QCOMPARE(line.value(QLatin1String("ended_by")).toString(), QStringLiteral("caller"));
            const QJsonArray turns = line.value(QLatin1String("turns")).toArray();
            // Say, silence, say: the silent turn is reported too.
            QCOMPARE(turns.size(), 3);
            // toInt() gives 0 for a missing key, so this also checks that the latency was
            // reported.
            QVERIFY(turns.at(0).toObject().value(QLatin1String("latency_ms")).toInt() > 0);
            callIds.append(line.value(QLatin1String("call_id")).toString());
        }
        // Different ids show that each repeat made a call of its own.
        QVERIFY(callIds[0] != callIds[1]);
        // The summary goes to standard error beside the JSON.
        QVERIFY2(run.errors.contains("booking") && run.errors.contains("2/2"), run.errors.constData());

        // Each call is kept as a test run beside its turns.
        MeasuredTurns kept(dataHome() + QStringLiteral("/quillet/call-latency.sqlite"));
        for (const QString &callId : callIds) {
            // The result has two layers: ok() says the database could be read, has_value() that
            // this call was marked as a test run. Both are checked before the mark is used.
            const auto mark = kept.testRunOf(callId);
            QVERIFY2(mark.ok(), mark.ok() ? "" : qPrintable(mark.error()));
            QVERIFY(mark->has_value());
            QCOMPARE((*mark)->scenario, QStringLiteral("booking"));
            QVERIFY((*mark)->passed);
            const auto turns = kept.turnsOf(callId);
            QVERIFY(turns.ok() && !turns->isEmpty());
        }

        const QJsonArray suites = junitSuites(report);
        QCOMPARE(suites.size(), 1);
        const QJsonObject suite = suites.at(0).toObject();
        QCOMPARE(suite.value(QLatin1String("name")).toString(), QStringLiteral("booking"));
        // The scenario is one suite, and its two repeats are the cases in it.
        QCOMPARE(suite.value(QLatin1String("tests")).toInt(), 2);
        QCOMPARE(suite.value(QLatin1String("failures")).toInt(), 0);
        // The runs go in parallel, so no order of cases is assumed: an id only has to be one of
        // those in the JSON lines. Property values arrive as strings, hence toString() before
        // toInt().
        for (const auto &value : suite.value(QLatin1String("cases")).toArray()) {
            const QJsonObject testCase = value.toObject();
            QCOMPARE(testCase.value(QLatin1String("outcome")).toString(), QStringLiteral("passed"));
            const QJsonObject properties = testCase.value(QLatin1String("properties")).toObject();
            QVERIFY(callIds.contains(properties.value(QLatin1String("call_id")).toString()));
            QVERIFY(properties.value(QLatin1String("turn_1_latency_ms")).toString().toInt() > 0);
        }
    }

    // A copy with an expectation the agent cannot meet fails with exit 1 and
    // says why in words, on the terminal and in the JUnit report.
    void wrongExpectationExitsOne()
    {
        const QString path = scenario(QStringLiteral("wrong"),
                                      QStringLiteral("  - say: I would like to book a table\n"
                                                     "    expect:\n"
                                                     "      reply_contains: [giraffe]\n"));
        const QString report = m_dir.filePath(QStringLiteral("failing.xml"));
        const Sandbox::ToolRun run = test({path, QStringLiteral("--junit"), report});
        QVERIFY2(run.exitCode == 1, run.output + run.errors);
        // The text stops after "You said:" because what follows is what the agent heard, which can
        // vary between runs. The terminal puts "  run 1: " before it; the JUnit message starts
        // with it directly.
        const QString failurePrefix =
            QStringLiteral("turn 1: expected the reply to contain “giraffe”, heard “You said:");
        QVERIFY2(QString::fromUtf8(run.output).contains(QStringLiteral("  run 1: ") + failurePrefix),
                 run.output.constData());
        QVERIFY2(run.errors.contains("error: 1 of 1 runs failed"), run.errors.constData());

        const QJsonArray suites = junitSuites(report);
        QCOMPARE(suites.size(), 1);
        const QJsonObject suite = suites.at(0).toObject();
        QCOMPARE(suite.value(QLatin1String("failures")).toInt(), 1);
        const QJsonObject testCase = suite.value(QLatin1String("cases")).toArray().at(0).toObject();
        QCOMPARE(testCase.value(QLatin1String("outcome")).toString(), QStringLiteral("failure"));
        QVERIFY(testCase.value(QLatin1String("message")).toString().startsWith(failurePrefix));
        QVERIFY(!testCase.value(QLatin1String("properties"))
                     .toObject()
                     .value(QLatin1String("call_id"))
                     .toString()
                     .isEmpty());
    }

    // The example folder the format's page points to runs green: among its
    // runs the agent, named in the files, stops when talked over and ends
    // the call itself on a goodbye, which the runner then waits for.
    void theExamplesRunGreen()
    {
        const Sandbox::ToolRun run =
            test({Sandbox::repositoryPath(QStringLiteral("examples/scenarios")), QStringLiteral("--json"),
                  QStringLiteral("--parallel"), QStringLiteral("2")});
        QVERIFY2(run.exitCode == 0, run.output + run.errors);
        // Keyed by name, as parallel runs may finish in any order. Runs of the same name would
        // replace each other here, so the count below is taken from the lines.
        QHash<QString, QJsonObject> byScenario;
        const QList<QJsonObject> lines = jsonLines(run.output);
        for (const QJsonObject &line : lines)
            byScenario.insert(line.value(QLatin1String("scenario")).toString(), line);
        // Changes with the number of runs the example folder gives.
        QCOMPARE(lines.size(), 6);
        // The second turn is the one that gets talked over. An unknown name or a missing turn
        // gives an empty object, whose 0 fails the check below, so the names here must match the
        // example files.
        const QJsonObject stopped = byScenario.value(QStringLiteral("The agent stops when interrupted"))
                                        .value(QLatin1String("turns"))
                                        .toArray()
                                        .at(1)
                                        .toObject();
        // Measured from the caller's first voiced 10 ms, so never nothing.
        QVERIFY2(stopped.value(QLatin1String("agent_stopped_after_ms")).toInt() > 0,
                 QJsonDocument(stopped).toJson().constData());
        QCOMPARE(byScenario.value(QStringLiteral("The agent ends the call after goodbye"))
                     .value(QLatin1String("ended_by"))
                     .toString(),
                 QStringLiteral("agent"));
    }

    // A file that cannot be run stops everything before any call, with its
    // place and the fault.
    void badFileExitsTwo_data()
    {
        QTest::addColumn<QString>("text");
        QTest::addColumn<QString>("said");
        QTest::newRow("unknown key") << QStringLiteral("quillet_scenario: 1\nname: x\nagent: a\nturns:\n"
                                                       "  - say: hi\n    expect:\n      reply_contain: [hi]\n")
                                     << QStringLiteral("bad.yaml:7:");
        // The bracket is never closed. Only the file's name is expected here, not a line number.
        QTest::newRow("not YAML") << QStringLiteral("quillet_scenario: [1\n") << QStringLiteral("bad.yaml:");
    }

    void badFileExitsTwo()
    {
        QFETCH(QString, text);
        QFETCH(QString, said);
        const QString path = m_dir.filePath(QStringLiteral("bad.yaml"));
        QFile file(path);
        QVERIFY(file.open(QIODevice::WriteOnly | QIODevice::Truncate));
        file.write(text.toUtf8());
        // The QFile stays in scope while kelvra runs, so it is closed by hand to get the text onto
        // disk first.
        file.close();
        const Sandbox::ToolRun run = test({path});
        QCOMPARE(run.exitCode, 2);
        QVERIFY2(run.errors.startsWith("error: ") && QString::fromUtf8(run.errors).contains(said),
                 run.errors.constData());
        // Nothing was reported as run.
        QVERIFY(run.output.isEmpty());
    }

    void usageErrorsExitTwo_data()
    {
        QTest::addColumn<QStringList>("arguments");
        QTest::newRow("no file") << QStringList{};
        QTest::newRow("a missing file") << QStringList{QStringLiteral("/nonexistent/scenario.yaml")};
        QTest::newRow("--repeat 0") << QStringList{QStringLiteral("--repeat"), QStringLiteral("0"),
                                                   QStringLiteral("x.yaml")};
        QTest::newRow("--parallel words")
            << QStringList{QStringLiteral("--parallel"), QStringLiteral("many"), QStringLiteral("x.yaml")};
    }

    void usageErrorsExitTwo()
    {
        QFETCH(QStringList, arguments);
        const Sandbox::ToolRun run = test(arguments);
        QCOMPARE(run.exitCode, 2);
        QVERIFY2(run.errors.startsWith("error: "), run.errors.constData());
    }

    // The caller-perceived latency of every turn against the agent's reply
    // delay: well under 3 s without one, over it with a 4 s one.
    void latencyLimitFollowsReplyDelay_data()
    {
        // Both rows run the same scenario; only the sandbox's delay decides the exit code.
        QTest::addColumn<int>("delayMs");
        QTest::addColumn<int>("exitCode");
        QTest::newRow("no delay") << 0 << 0;
        QTest::newRow("4 s delay") << 4000 << 1;
    }

    void latencyLimitFollowsReplyDelay()
    {
        QFETCH(int, delayMs);
        QFETCH(int, exitCode);
        // Set in both rows, as the sandbox keeps the last value, and before the call is made.
        QCOMPARE(m_sandbox->setReplyDelay(delayMs), 200);
        const QString path = scenario(QStringLiteral("quick"),
                                      QStringLiteral("  - say: hello there\n"
                                                     "    expect:\n"
                                                     "      latency_ms_max: 3000\n"
                                                     "  - say: good morning\n"
                                                     "    expect:\n"
                                                     "      latency_ms_max: 3000\n"));
        const Sandbox::ToolRun run = test({path, QStringLiteral("--json")});
        QVERIFY2(run.exitCode == exitCode, run.output + run.errors);
        const QList<QJsonObject> lines = jsonLines(run.output);
        QCOMPARE(lines.size(), 1);
        const QJsonArray turns = lines.first().value(QLatin1String("turns")).toArray();
        QCOMPARE(turns.size(), 2);
        for (const auto &value : turns) {
            const QJsonObject turn = value.toObject();
            const int latency = turn.value(QLatin1String("latency_ms")).toInt();
            // Each turn has a single expectation, so its check is the first.
            const QJsonObject check = turn.value(QLatin1String("checks")).toArray().at(0).toObject();
            QCOMPARE(check.value(QLatin1String("key")).toString(), QStringLiteral("latency_ms_max"));
            if (exitCode == 0) {
                QVERIFY2(latency > 0 && latency <= 3000, qPrintable(QString::number(latency)));
                QVERIFY(check.value(QLatin1String("passed")).toBool());
            } else {
                // Stricter than being over the 3000 ms limit: the measured latency has to contain
                // the whole delay.
                QVERIFY2(latency >= delayMs, qPrintable(QString::number(latency)));
                // The sentence must quote the same number as `latency_ms`. A first turn of 4210 ms
                // reads "turn 1: expected a reply within 3000 ms, it came after 4210 ms".
                QCOMPARE(check.value(QLatin1String("failure")).toString(),
                         QStringLiteral("turn %1: expected a reply within 3000 ms, it came after %2 ms")
                             .arg(turn.value(QLatin1String("turn")).toInt())
                             .arg(latency));
            }
        }
    }
};

// Runs on a QCoreApplication, so no display is needed.
QTEST_GUILESS_MAIN(ScenarioRunsTest)
#include "tst_scenario_runs.moc"
