/*
 * Fetches two calls from the platform, adds the turn latencies measured on this machine and prints
 * how the calls differ, as JSON or as text. runCompare() reads the calls one after the other, has
 * them compared and writes the result in one go, so a call that can't be read leaves standard
 * output empty. The text is built by comparisonText() from small helpers that return strings and
 * print nothing themselves. Absent values travel as empty optionals down to these helpers, which
 * turn them into a dash or a phrase.
 */
#include "CompareCommand.h"

#include "Terminal.h"

#include "call/TurnLatencyLog.h"
#include "common/Logging.h"
#include "common/OutsideText.h"
#include "rest/CallComparison.h"
#include "rest/CallFacts.h"

#include <QDateTime>
#include <QFile>
#include <QTimeZone>

#include <cmath>

using namespace Kelvra;

namespace {

// Characters of one transcript text shown; the rest is left out.
constexpr qsizetype shownTextLength = 2000;
// Wide enough for the longest row label, "latency", and one space after it.
constexpr qsizetype labelWidth = 8;
// The record's word runs back as changes.
QList<WordChange> wordChanges(const QList<ComparedWords> &runs)
{
    QList<WordChange> changes;
    for (const ComparedWords &run : runs) {
        // A kind that is neither "removed" nor "inserted" counts as unchanged text.
        const WordChange::Kind kind = run.kind == QLatin1String("removed") ? WordChange::Kind::removed
            : run.kind == QLatin1String("inserted")                        ? WordChange::Kind::inserted
                                                                           : WordChange::Kind::same;
        changes.append({kind, run.words});
    }
    return changes;
}

QString latencyText(std::optional<double> ms)
{
    // Milliseconds in, seconds out with two decimals: 1234 becomes "1.23 s".
    return ms ? QStringLiteral("%1 s").arg(*ms / 1000.0, 0, 'f', 2) : QStringLiteral("—");
}

QString deltaText(std::optional<double> ms)
{
    if (!ms)
        return QStringLiteral("—");
    // Only the plus has to be added, since a negative number brings its own sign: 250 gives "+0.25
    // s", and no difference gives "+0.00 s".
    return QStringLiteral("%1%2 s").arg(*ms >= 0 ? QStringLiteral("+") : QString()).arg(*ms / 1000.0, 0, 'f', 2);
}

QString durationDeltaText(std::optional<qint64> ms)
{
    if (!ms)
        return QStringLiteral("—");
    // Durations get one decimal where latencies get two: 12340 ms becomes "+12.3 s".
    return QStringLiteral("%1%2 s")
        .arg(*ms >= 0 ? QStringLiteral("+") : QString())
        .arg(double(*ms) / 1000.0, 0, 'f', 1);
}

// `text` broken at spaces into lines of at most `width` characters; a
// longer word is split.
QStringList wrapped(const QString &text, qsizetype width)
{
    QStringList lines;
    QString line;
    // Skipping empty parts folds runs of spaces into one. The word is a copy because the loop
    // below shortens it.
    for (QString word : text.split(QLatin1Char(' '), Qt::SkipEmptyParts)) {
        while (word.size() > width) {
            // The line begun so far is closed first, so the pieces of a split word stay in order
            // after it. At width 10, a 23-character word gives two full lines and a 3-character
            // rest that later words can join.
            if (!line.isEmpty())
                lines.append(std::exchange(line, QString()));
            lines.append(word.left(width));
            word = word.mid(width);
        }
        // The extra 1 is the space that would join the word to the line.
        if (!line.isEmpty() && line.size() + 1 + word.size() > width)
            lines.append(std::exchange(line, QString()));
        line += (line.isEmpty() ? QString() : QStringLiteral(" ")) + word;
    }
    // An empty text still gives one empty line, so the list is never empty and sideBySide() prints
    // at least one row with its label.
    if (!line.isEmpty() || lines.isEmpty())
        lines.append(line);
    return lines;
}

// Two texts in columns under one label: the first call's left, the
// second's right.
QString sideBySide(const QString &label, const QString &a, const QString &b, int width)
{
    // The 3 is the separator with its spaces: at width 80 a column gets (80 - 8 - 3) / 2 = 34
    // characters. The floor of 10 keeps the width given to wrapped() positive, at the price of
    // rows wider than a terminal of fewer than 31 columns.
    const qsizetype column = std::max<qsizetype>(10, (width - labelWidth - 3) / 2);
    const QStringList left = wrapped(a, column);
    const QStringList right = wrapped(b, column);
    QString out;
    for (qsizetype row = 0; row < std::max(left.size(), right.size()); ++row) {
        out += (row == 0 ? label : QString()).leftJustified(labelWidth);
        // value() answers an empty string past the end of the shorter text, and padding the left
        // column keeps the separator aligned.
        out += left.value(row).leftJustified(column) + QStringLiteral(" │ ") + right.value(row);
        out += QLatin1Char('\n');
    }
    return out;
}

// A turn's text, or what stands in its place.
QString shown(const std::optional<QString> &text, const QString &missing)
{
    // An absent text means that this call has no such turn; an empty one means that the turn
    // exists but holds no words, and gets the caller's placeholder.
    if (!text)
        return QStringLiteral("(no such turn)");
    return text->isEmpty() ? missing : printableText(*text, shownTextLength);
}

QString callLine(const QString &side, const ComparedCall &call)
{
    const QString started = QDateTime::fromMSecsSinceEpoch(call.startTimestamp, QTimeZone::utc())
                                .toString(QStringLiteral("yyyy-MM-dd HH:mm"));
    // All values go into one arg() call, which replaces the markers in a single pass, so a percent
    // sign inside an id or status is not taken for a marker.
    return QStringLiteral("Call %1: %2 · %3 · %4 · %5 · started %6 UTC\n")
        .arg(side, printableText(call.callId, 200), callTypeText(call.callType),
             printableText(callStatusText(call.callStatus), 100),
             call.durationMs ? durationText(*call.durationMs) : QStringLiteral("no duration"), started);
}

QString latencySourceLine(const QString &side, const ComparedCall &call)
{
    // Turns measured here take precedence: the platform's statistics are named as the source only
    // when there are none.
    if (call.turnsMeasuredHere > 0)
        return QStringLiteral("  %1: %2 turns measured on this machine\n").arg(side).arg(call.turnsMeasuredHere);
    if (call.latency)
        return QStringLiteral("  %1: made elsewhere; totals from the platform's statistics, none per turn\n").arg(side);
    return QStringLiteral("  %1: none known, neither measured here nor from the platform\n").arg(side);
}

QString turnHeading(const ComparedTurn &turn)
{
    // Turn number 0 on either side marks the greeting. An absent turn does not equal 0, so a turn
    // missing from one call doesn't pass for one.
    if (turn.turnA == 0 || turn.turnB == 0)
        return QStringLiteral("Greeting\n");
    const QString a = turn.turnA ? QStringLiteral("turn %1").arg(*turn.turnA) : QStringLiteral("no turn");
    const QString b = turn.turnB ? QStringLiteral("turn %1").arg(*turn.turnB) : QStringLiteral("no turn");
    QString said;
    if (turn.turnA && turn.turnB)
        said = turn.saidAlike ? QStringLiteral(" · the caller said alike things")
                              : QStringLiteral(" · paired by order, the caller said different things");
    else
        said = turn.turnA ? QStringLiteral(" · only in A") : QStringLiteral(" · only in B");
    return QStringLiteral("A %1, B %2%3\n").arg(a, b, said);
}

QString totalsRow(const QString &label, const QString &a, const QString &b, const QString &delta)
{
    // Padding never cuts, so a figure longer than its column pushes the rest of the row to the
    // right instead of losing characters.
    return QStringLiteral("  %1%2%3%4\n").arg(label.leftJustified(18), a.leftJustified(22), b.leftJustified(22), delta);
}

QString comparisonText(const CallComparison &comparison, int width, DiffMarks marks)
{
    QString out = callLine(QStringLiteral("A"), comparison.a) + callLine(QStringLiteral("B"), comparison.b);
    out += QStringLiteral("Latencies:\n") + latencySourceLine(QStringLiteral("A"), comparison.a)
        + latencySourceLine(QStringLiteral("B"), comparison.b);
    for (const ComparedTurn &turn : comparison.turns) {
        out += QLatin1Char('\n') + turnHeading(turn);
        // The same test as in turnHeading(). A greeting answers nobody, so it gets neither a
        // caller row nor a latency row.
        const bool greeting = turn.turnA == 0 || turn.turnB == 0;
        if (!greeting) {
            // Words that are identical in both calls are printed once, across the full width and
            // without wrapping.
            if (turn.saidA && turn.saidB && *turn.saidA == *turn.saidB)
                out += QStringLiteral("caller").leftJustified(labelWidth) + printableText(*turn.saidA, shownTextLength)
                    + QLatin1Char('\n');
            else
                out += sideBySide(QStringLiteral("caller"), shown(turn.saidA, QString()), shown(turn.saidB, QString()),
                                  width);
        }
        out += sideBySide(QStringLiteral("agent"), shown(turn.replyA, QStringLiteral("(no answer)")),
                          shown(turn.replyB, QStringLiteral("(no answer)")), width);
        if (!greeting) {
            QString latency = QStringLiteral("latency").leftJustified(labelWidth);
            latency +=
                QStringLiteral("A %1 · B %2 · B−A %3\n")
                    .arg(latencyText(turn.latencyMsA), latencyText(turn.latencyMsB), deltaText(turn.latencyDeltaMs));
            out += latency;
        }
        // This asks whether both turns exist, not whether their numbers are nonzero, so greetings
        // found in both calls are compared too.
        if (turn.turnA && turn.turnB) {
            const QList<WordChange> changes = wordChanges(turn.replyDifference);
            // Equal replies show up as no runs at all or as a single unchanged one. A single
            // removed or inserted run is still a difference and goes on to be marked.
            const bool same =
                changes.size() <= 1 && (changes.isEmpty() || changes.first().kind == WordChange::Kind::same);
            // The label column is taken off the width, because the loop below puts it in front of
            // every line.
            const QStringList lines = same ? QStringList{QStringLiteral("(the same reply)")}
                                           : markedDifference(changes, marks, width - labelWidth, shownTextLength);
            for (qsizetype at = 0; at < lines.size(); ++at)
                out += (at == 0 ? QStringLiteral("words") : QString()).leftJustified(labelWidth) + lines[at]
                    + QLatin1Char('\n');
        }
    }
    out += QStringLiteral("\nTotals\n");
    out += totalsRow(QString(), QStringLiteral("A"), QStringLiteral("B"), QStringLiteral("B−A"));
    const auto duration = [](const ComparedCall &call) {
        return call.durationMs ? durationText(*call.durationMs) : QStringLiteral("—");
    };
    out += totalsRow(QStringLiteral("duration"), duration(comparison.a), duration(comparison.b),
                     durationDeltaText(comparison.durationDeltaMs));
    // The member pointer picks the figure, so one lambda serves both the median and the p90 row.
    // Figures from the platform are tagged, because they can stand beside ones measured here.
    const auto figure = [](const ComparedCall &call, std::optional<double> ComparedLatency::*which) {
        if (!call.latency)
            return QStringLiteral("—");
        return latencyText((*call.latency).*which)
            + (call.latency->source == latencySourceName(LatencySource::platform) ? QStringLiteral(" (platform)")
                                                                                  : QString());
    };
    out += totalsRow(QStringLiteral("median latency"), figure(comparison.a, &ComparedLatency::medianMs),
                     figure(comparison.b, &ComparedLatency::medianMs), deltaText(comparison.medianDeltaMs));
    out += totalsRow(QStringLiteral("p90 latency"), figure(comparison.a, &ComparedLatency::p90Ms),
                     figure(comparison.b, &ComparedLatency::p90Ms), deltaText(comparison.p90DeltaMs));
    // Explains the totals when both calls have latencies but from different sources, such as one
    // measured here and one from the platform.
    if (comparison.a.latency && comparison.b.latency && comparison.a.latency->source != comparison.b.latency->source)
        out += QStringLiteral("  (one call's latency is measured here, the other's is the platform's: they are "
                              "not compared)\n");
    // The legend has to match the marks that markedDifference() was given above, brackets for
    // plain output and colours otherwise.
    if (marks == DiffMarks::plain)
        out += QStringLiteral("\nIn \"words\", [-…-] is only in A's reply and {+…+} only in B's.\n");
    else
        out += QStringLiteral("\nIn \"words\", red words are only in A's reply and green ones only in B's.\n");
    return out;
}

// The call `id` with its transcript, and the turns measured here.
struct ComparedInput {
    CallDetails call;
    // Empty also when the local measurements could not be read.
    QList<LiveKit::TurnLatency> measured;
};

// The client and the id are taken by value, so the coroutine keeps its own copies while it is
// suspended. The measured turns are only pointed to and must outlive the task; runCompare() holds
// them until both reads are done.
QCoro::Task<Result<ComparedInput, Failure>> readCall(RESTClient client, QString id, MeasuredTurns *measuredTurns)
{
    auto reading = client.getCall(id);
    Result<CallDetails> call = co_await std::move(reading);
    if (!call)
        co_return platformFailure(call.error());
    // Stops before the comparison with a usage failure, since a call without transcript entries
    // has no turns to pair.
    if (callTranscriptEntries(*call).isEmpty())
        co_return Failure{ExitCode::Usage,
                          QStringLiteral("call %1 has no transcript to compare (it may still be going on, or "
                                         "nothing was said)")
                              .arg(printableText(id, 200))};
    const auto measured = measuredTurns->turnsOf(call->callId);
    // Unreadable local measurements don't stop the comparison: a note goes to standard error,
    // which keeps JSON on standard output intact, and the call continues with no measured turns.
    if (!measured) {
        printLine(QStringLiteral("note: ") + printableText(measured.error(), maxPrintedErrorLength),
                  StatusOutput::standardError);
        co_return ComparedInput{std::move(call).value(), {}};
    }
    co_return ComparedInput{std::move(call).value(), *measured};
}

} // namespace

QCoro::Task<Outcome> runCompare(Invocation invocation)
{
    const RESTClient client = invocation.client();
    MeasuredTurns measuredTurns;
    auto readingA = readCall(client, invocation.argument(0), &measuredTurns);
    const Result<ComparedInput, Failure> a = co_await std::move(readingA);
    // The second call is requested only after the first was read, so if both would fail, the first
    // one's failure is reported.
    if (!a)
        co_return a.error();
    auto readingB = readCall(client, invocation.argument(1), &measuredTurns);
    const Result<ComparedInput, Failure> b = co_await std::move(readingB);
    if (!b)
        co_return b.error();
    const CallComparison comparison = compareCalls(a->call, a->measured, b->call, b->measured);
    // Wraps the process's existing stdout handle; closing such a QFile flushes the handle but
    // leaves it open.
    QFile out;
    if (!out.open(stdout, QIODevice::WriteOnly))
        co_return Outcome();
    if (invocation.line.has(QStringLiteral("--json"))) {
        const Result<QByteArray> json = Json::encodeText(comparison);
        if (!json)
            co_return platformFailure(json.error());
        out.write(*json);
        co_return Outcome();
    }
    // The text contains characters outside ASCII, such as the column separator and the dash, so it
    // is written explicitly as UTF-8.
    out.write(comparisonText(comparison, outputWidth(), outputDiffMarks()).toUtf8());
    co_return Outcome();
}
