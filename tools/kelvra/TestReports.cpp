/*
 * Renders finished runs as text for four readers: a JSON line and a progress line for a single
 * run, a table and a JUnit document for a whole list. The two list reports first group the runs by
 * scenario through byScenario, so their order does not depend on how the list interleaves
 * scenarios. Text from outside passes through printableText before it reaches the terminal or the
 * XML, while the JSON line carries it as it is. Everything here is computed from the arguments,
 * with no state kept between calls.
 */
#include "TestReports.h"

#include "call/LatencySummary.h"
#include "common/Json.h"
#include "common/OutsideText.h"

#include <QBuffer>
#include <QJsonArray>
#include <QJsonObject>
#include <QXmlStreamWriter>

#include <algorithm>
#include <cmath>

using namespace Kelvra;
using namespace Kelvra::Scenario;

namespace {

// Outside words in the table and the progress lines: one line, bounded.
constexpr qsizetype nameLength = 40;
constexpr qsizetype failureLength = 600;

QJsonArray checksJson(const QList<Check> &checks)
{
    QJsonArray out;
    for (const Check &check : checks) {
        QJsonObject object{{QStringLiteral("key"), check.key},
                           {QStringLiteral("expected"), check.expected},
                           {QStringLiteral("actual"), check.actual},
                           {QStringLiteral("passed"), check.passed}};
        // The key is present only for a failed check, so readers must test for it and not expect
        // an empty string.
        if (!check.passed)
            object.insert(QStringLiteral("failure"), check.failure);
        out.append(object);
    }
    return out;
}

// Turns without a measured latency are skipped, not counted as 0, which would pull the median
// down. The list can thus be shorter than the run's turns, or empty.
QList<double> latenciesOf(const RunResult &run)
{
    QList<double> out;
    for (const TurnResult &turn : run.turns)
        if (turn.latencyMs)
            out.append(*turn.latencyMs);
    return out;
}

// Takes milliseconds and shows two decimals: 1234 becomes "1.23 s".
QString seconds(double ms)
{
    return QStringLiteral("%1 s").arg(ms / 1000.0, 0, 'f', 2);
}

// The scenarios in the order their first run came, each with its runs.
QList<QList<RunResult>> byScenario(const QList<RunResult> &runs)
{
    QList<QList<RunResult>> groups;
    for (const RunResult &run : runs) {
        // Both path and name must match, so scenarios that share a name but come from different
        // files stay apart. Calling first() needs a non-empty group, which holds because each
        // group is created with a run in it.
        auto group = std::find_if(groups.begin(), groups.end(), [&](const QList<RunResult> &runsOf) {
            return runsOf.first().scenarioPath == run.scenarioPath && runsOf.first().scenarioName == run.scenarioName;
        });
        if (group == groups.end())
            groups.append({run});
        else
            group->append(run);
    }
    // Within a group the runs go by index, whatever order the list had, so first() is the
    // lowest-numbered run from here on.
    for (QList<RunResult> &group : groups)
        std::sort(group.begin(), group.end(),
                  [](const RunResult &a, const RunResult &b) { return a.runIndex < b.runIndex; });
    return groups;
}

// Text for XML: control characters as visible escapes (XML 1.0 cannot hold
// most of them), line breaks kept; the writer escapes markup.
QString xmlText(const QString &text)
{
    return printableText(text, -1, LineBreaks::Kept);
}

} // namespace

QByteArray runJsonLine(const RunResult &run)
{
    QJsonArray turns;
    for (const TurnResult &turn : run.turns) {
        QJsonObject object{{QStringLiteral("turn"), turn.index},
                           {QStringLiteral("said"), turn.said},
                           {QStringLiteral("heard"), turn.heard},
                           {QStringLiteral("reply"), turn.reply},
                           {QStringLiteral("checks"), checksJson(turn.checks)}};
        // An unmeasured value leaves its key out, which keeps it distinct from a measured 0.
        if (turn.latencyMs)
            object.insert(QStringLiteral("latency_ms"), *turn.latencyMs);
        if (turn.agentStoppedAfterMs)
            object.insert(QStringLiteral("agent_stopped_after_ms"), *turn.agentStoppedAfterMs);
        turns.append(object);
    }
    // The duration is rounded to a tenth of a second: 12.34 gives 123.4, then 123, then 12.3.
    QJsonObject line{{QStringLiteral("scenario"), run.scenarioName},
                     {QStringLiteral("file"), run.scenarioPath},
                     {QStringLiteral("run"), run.runIndex},
                     {QStringLiteral("call_id"), run.callId},
                     {QStringLiteral("started_at"), run.startedAt.toString(Qt::ISODateWithMs)},
                     {QStringLiteral("duration_s"), std::round(run.durationS * 10) / 10},
                     {QStringLiteral("ended_by"), run.endedBy},
                     {QStringLiteral("passed"), run.passed()},
                     {QStringLiteral("turns"), turns},
                     {QStringLiteral("checks"), checksJson(run.checks)},
                     {QStringLiteral("failures"), QJsonArray::fromStringList(run.failures())}};
    if (!run.problem.isEmpty())
        line.insert(QStringLiteral("problem"), run.problem);
    // JSON escapes line breaks inside strings, so the compact form keeps a run on one line even
    // when a reply has several.
    return Json::text(line, QJsonDocument::Compact);
}

QString progressLine(const RunResult &run, int done, int total)
{
    const QString name = printableText(run.scenarioName, nameLength);
    const QString head = QStringLiteral("[%1/%2] %3, run %4: ").arg(done).arg(total).arg(name).arg(run.runIndex);
    // Only the first failure fits a progress line; the summary table lists them all. value(0)
    // gives an empty string if the list is empty.
    if (!run.passed())
        return head + QStringLiteral("FAILED: ") + printableText(run.failures().value(0), failureLength);
    // The turn count covers every turn, the median only those with a latency. If none has one, the
    // median is left out of the line.
    const LatencySummary summary = summarise(latenciesOf(run));
    const QString turns =
        run.turns.size() == 1 ? QStringLiteral("1 turn") : QStringLiteral("%1 turns").arg(run.turns.size());
    return head
        + (summary.turns ? QStringLiteral("passed (%1, median %2)").arg(turns, seconds(summary.medianMs))
                         : QStringLiteral("passed (%1)").arg(turns));
}

QString summaryTable(const QList<RunResult> &runs)
{
    const QList<QList<RunResult>> groups = byScenario(runs);
    // The header is entry 0 of `names`, so the column is at least as wide as "scenario" and group
    // i has its name at i + 1.
    QStringList names{QStringLiteral("scenario")};
    for (const QList<RunResult> &group : groups)
        names.append(printableText(group.first().scenarioName, nameLength));
    qsizetype width = 0;
    for (const QString &name : names)
        width = std::max(width, name.size());
    // All four cells go into one arg() call, so a "%2" inside a scenario name is not taken for a
    // placeholder. The 11 is the length of "runs passed"; trimming removes the padding left at the
    // end of a row.
    const auto row = [width](const QString &name, const QString &passed, const QString &median, const QString &p90) {
        return QStringLiteral("%1  %2  %3  %4")
                   .arg(name.leftJustified(width), passed.leftJustified(11), median.leftJustified(8), p90)
                   .trimmed()
            + QLatin1Char('\n');
    };
    QString table = row(names.first(), QStringLiteral("runs passed"), QStringLiteral("median"), QStringLiteral("p90"));
    for (qsizetype i = 0; i < groups.size(); ++i) {
        const QList<RunResult> &group = groups[i];
        // Latencies of all the group's runs are pooled before summarising, so the median is taken
        // over turns and is not a median of per-run medians.
        QList<double> latencies;
        int passed = 0;
        for (const RunResult &run : group) {
            latencies += latenciesOf(run);
            passed += run.passed() ? 1 : 0;
        }
        const LatencySummary summary = summarise(latencies);
        table += row(names[i + 1], QStringLiteral("%1/%2").arg(passed).arg(group.size()),
                     summary.turns ? seconds(summary.medianMs) : QStringLiteral("—"),
                     summary.turns ? seconds(summary.p90Ms) : QStringLiteral("—"));
        // Failures follow their scenario's row, indented by two spaces, and a run with several
        // gets a line for each.
        for (const RunResult &run : group)
            for (const QString &failure : run.failures())
                table += QStringLiteral("  run %1: %2\n").arg(run.runIndex).arg(printableText(failure, failureLength));
    }
    return table;
}

QByteArray junitReport(const QList<RunResult> &runs)
{
    const QList<QList<RunResult>> groups = byScenario(runs);
    QByteArray out;
    // The buffer writes straight into `out`, so `out` must exist as long as the writer is in use.
    QBuffer buffer(&out);
    buffer.open(QIODevice::WriteOnly);
    QXmlStreamWriter xml(&buffer);
    xml.setAutoFormatting(true);
    xml.writeStartDocument();
    // Totals are counted before the root element is opened, because attributes must be written
    // before any child element.
    int failures = 0;
    int errors = 0;
    double totalS = 0;
    for (const RunResult &run : runs) {
        totalS += run.durationS;
        // A run with a problem counts as an error and never also as a failure. Of five runs, one
        // with a problem and two that only missed expectations give errors 1 and failures 2.
        if (!run.problem.isEmpty())
            ++errors;
        else if (!run.passed())
            ++failures;
    }
    xml.writeStartElement(QStringLiteral("testsuites"));
    xml.writeAttribute(QStringLiteral("name"), QStringLiteral("kelvra test"));
    xml.writeAttribute(QStringLiteral("tests"), QString::number(runs.size()));
    xml.writeAttribute(QStringLiteral("failures"), QString::number(failures));
    xml.writeAttribute(QStringLiteral("errors"), QString::number(errors));
    xml.writeAttribute(QStringLiteral("time"), QString::number(totalS, 'f', 3));
    for (const QList<RunResult> &group : groups) {
        int suiteFailures = 0;
        int suiteErrors = 0;
        double suiteS = 0;
        for (const RunResult &run : group) {
            suiteS += run.durationS;
            if (!run.problem.isEmpty())
                ++suiteErrors;
            else if (!run.passed())
                ++suiteFailures;
        }
        const RunResult &first = group.first();
        xml.writeStartElement(QStringLiteral("testsuite"));
        xml.writeAttribute(QStringLiteral("name"), xmlText(first.scenarioName));
        xml.writeAttribute(QStringLiteral("file"), xmlText(first.scenarioPath));
        xml.writeAttribute(QStringLiteral("tests"), QString::number(group.size()));
        xml.writeAttribute(QStringLiteral("failures"), QString::number(suiteFailures));
        xml.writeAttribute(QStringLiteral("errors"), QString::number(suiteErrors));
        xml.writeAttribute(QStringLiteral("time"), QString::number(suiteS, 'f', 3));
        // The suite's time stamp is the start of its lowest-numbered run.
        xml.writeAttribute(QStringLiteral("timestamp"), first.startedAt.toString(Qt::ISODate));
        for (const RunResult &run : group) {
            xml.writeStartElement(QStringLiteral("testcase"));
            xml.writeAttribute(QStringLiteral("name"), QStringLiteral("run %1").arg(run.runIndex));
            xml.writeAttribute(QStringLiteral("classname"), xmlText(run.scenarioName));
            xml.writeAttribute(QStringLiteral("time"), QString::number(run.durationS, 'f', 3));
            xml.writeStartElement(QStringLiteral("properties"));
            // The attributes attach to the empty element just opened, so nothing may be written
            // between these calls. Values are escaped here; names are not, as they are built from
            // fixed text and a turn index.
            const auto property = [&xml](const QString &name, const QString &value) {
                xml.writeEmptyElement(QStringLiteral("property"));
                xml.writeAttribute(QStringLiteral("name"), name);
                xml.writeAttribute(QStringLiteral("value"), xmlText(value));
            };
            property(QStringLiteral("call_id"), run.callId);
            // A turn without a latency gets no property, so the numbers in the names can have
            // gaps.
            for (const TurnResult &turn : run.turns)
                if (turn.latencyMs)
                    property(QStringLiteral("turn_%1_latency_ms").arg(turn.index), QString::number(*turn.latencyMs));
            xml.writeEndElement();
            const QStringList said = run.failures();
            if (!said.isEmpty()) {
                // The same test as in the counts above, so the element's kind agrees with the
                // suite's totals.
                const bool error = !run.problem.isEmpty();
                xml.writeStartElement(error ? QStringLiteral("error") : QStringLiteral("failure"));
                xml.writeAttribute(QStringLiteral("message"), xmlText(said.first()));
                xml.writeAttribute(QStringLiteral("type"),
                                   error ? QStringLiteral("run") : QStringLiteral("expectation"));
                // A test case gets one element however many failures it has: the message holds the
                // first, the body all of them, one per line.
                xml.writeCharacters(xmlText(said.join(QLatin1Char('\n'))));
                xml.writeEndElement();
            }
            xml.writeEndElement();
        }
        xml.writeEndElement();
    }
    xml.writeEndElement();
    xml.writeEndDocument();
    return out;
}
