/*
 * Compares a scenario's expectations with what a run recorded and returns one Check for each
 * comparison, passed or not. checkTurn handles a single turn and checkRun the call as a whole;
 * both go through `checked`, which builds the entry. An expectation that is not set adds nothing
 * to the list, and a failed one does not stop those after it, so a report shows all the failures
 * together. Nothing is kept between calls.
 */
#include "ScenarioChecks.h"

#include "ScenarioFile.h"
#include "call/LatencySummary.h"

#include <cmath>

namespace Kelvra::Scenario {

namespace {

constexpr qsizetype quotedLength = 300;

// The failure sentence is built by the caller in either case but stored only when the check did
// not pass, so a passed Check has an empty one.
Check checked(const QString &key, const QString &expected, const QString &actual, bool passed, const QString &failure)
{
    return Check{key, expected, actual, passed, passed ? QString() : failure};
}

// Rounds for the reader only: 812.6 is shown as “813 ms”, while the limits are compared with the
// measured value itself.
QString milliseconds(double ms)
{
    return QStringLiteral("%1 ms").arg(std::lround(ms));
}

// Words that are empty or only spaces would show as a pair of empty quotes, so they are named
// “nothing”.
QString heardText(const QString &words)
{
    return words.trimmed().isEmpty() ? QStringLiteral("nothing") : quoted(words);
}

} // namespace

QString quoted(const QString &words)
{
    // Trimmed before measuring, so outer spaces do not use up the limit. A text of 310 characters
    // comes out as its first 300 and an ellipsis inside the quotes.
    const QString trimmed = words.trimmed();
    if (trimmed.size() <= quotedLength)
        return QStringLiteral("“%1”").arg(trimmed);
    return QStringLiteral("“%1…”").arg(trimmed.left(quotedLength));
}

// The checks follow a fixed order, that of the blocks below, and not the order of the keys in the
// file.
QList<Check> checkTurn(const TurnExpectation &expect, const TurnResult &turn)
{
    QList<Check> checks;
    const QString prefix = QStringLiteral("turn %1: ").arg(turn.index);
    // The shortened form is for messages only. The searches below use turn.reply whole, so a
    // phrase past the cut is still found.
    const QString reply = heardText(turn.reply);
    // Two phrases make two checks, so a report tells which of them was missing.
    for (const QString &phrase : expect.replyContains) {
        const bool found = turn.reply.contains(phrase, Qt::CaseInsensitive);
        checks.append(
            checked(QStringLiteral("reply_contains"), quoted(phrase), reply, found,
                    prefix + QStringLiteral("expected the reply to contain %1, heard %2").arg(quoted(phrase), reply)));
    }
    // The passing condition is reversed here: a turn with no reply at all passes for any phrase
    // that is not empty.
    for (const QString &phrase : expect.replyNotContains) {
        const bool found = turn.reply.contains(phrase, Qt::CaseInsensitive);
        checks.append(checked(
            QStringLiteral("reply_not_contains"), quoted(phrase), reply, !found,
            prefix + QStringLiteral("expected the reply not to contain %1, heard %2").arg(quoted(phrase), reply)));
    }
    if (expect.replyMatches) {
        // replyExpression is also what the file reader validates the pattern with, so both use the
        // same options. A match anywhere in the reply is enough; a pattern that must cover the
        // whole reply needs its own anchors.
        const bool matches = replyExpression(*expect.replyMatches).match(turn.reply).hasMatch();
        const QString expression = QStringLiteral("/%1/").arg(*expect.replyMatches);
        checks.append(
            checked(QStringLiteral("reply_matches"), expression, reply, matches,
                    prefix + QStringLiteral("expected the reply to match %1, heard %2").arg(expression, reply)));
    }
    const QString heard = heardText(turn.heard);
    for (const QString &phrase : expect.heardContains) {
        const bool found = turn.heard.contains(phrase, Qt::CaseInsensitive);
        checks.append(
            checked(QStringLiteral("heard_contains"), quoted(phrase), heard, found,
                    prefix + QStringLiteral("expected the agent to hear %1, it heard %2").arg(quoted(phrase), heard)));
    }
    // A limit with nothing measured is a failure, not a skipped check, or an agent that never
    // answered would pass. The limit itself still passes: 800 ms meets “at most 800 ms”.
    if (expect.latencyMsMax) {
        const QString expected = QStringLiteral("at most %1 ms").arg(*expect.latencyMsMax);
        if (turn.latencyMs)
            checks.append(checked(QStringLiteral("latency_ms_max"), expected, milliseconds(*turn.latencyMs),
                                  *turn.latencyMs <= *expect.latencyMsMax,
                                  prefix
                                      + QStringLiteral("expected a reply within %1 ms, it came after %2")
                                            .arg(*expect.latencyMsMax)
                                            .arg(milliseconds(*turn.latencyMs))));
        else
            checks.append(checked(QStringLiteral("latency_ms_max"), expected, QStringLiteral("no reply measured"),
                                  false,
                                  prefix
                                      + QStringLiteral("expected a reply within %1 ms, no reply was measured")
                                            .arg(*expect.latencyMsMax)));
    }
    // As with the latency, an agent that did not stop has no time to compare and fails.
    if (expect.agentStopsWithinMs) {
        const QString expected = QStringLiteral("at most %1 ms").arg(*expect.agentStopsWithinMs);
        if (turn.agentStoppedAfterMs)
            checks.append(checked(QStringLiteral("agent_stops_within_ms"), expected,
                                  milliseconds(*turn.agentStoppedAfterMs),
                                  *turn.agentStoppedAfterMs <= *expect.agentStopsWithinMs,
                                  prefix
                                      + QStringLiteral("expected the agent to stop within %1 ms of the interruption, "
                                                       "it stopped after %2")
                                            .arg(*expect.agentStopsWithinMs)
                                            .arg(milliseconds(*turn.agentStoppedAfterMs))));
        else
            checks.append(checked(QStringLiteral("agent_stops_within_ms"), expected, QStringLiteral("did not stop"),
                                  false,
                                  prefix
                                      + QStringLiteral("expected the agent to stop within %1 ms of the interruption, "
                                                       "it did not stop")
                                            .arg(*expect.agentStopsWithinMs)));
    }
    return checks;
}

QList<Check> checkRun(const ScenarioExpectation &expect, const RunResult &run, const QString &transcript)
{
    QList<Check> checks;
    if (expect.endedBy) {
        const QString wanted = *expect.endedBy == EndedBy::Agent ? QStringLiteral("agent") : QStringLiteral("caller");
        // run.endedBy is a plain string compared with “agent” or “caller”. When it is empty it
        // equals neither, so the check fails and the message says “nobody”.
        const QString actual = run.endedBy.isEmpty() ? QStringLiteral("nobody") : run.endedBy;
        checks.append(checked(
            QStringLiteral("ended_by"), wanted, actual, run.endedBy == wanted,
            QStringLiteral("expected the call to be ended by the %1, it was ended by the %2").arg(wanted, actual)));
    }
    // Shown with one decimal, compared unrounded.
    if (expect.durationSMax)
        checks.append(
            checked(QStringLiteral("duration_s_max"), QStringLiteral("at most %1 s").arg(*expect.durationSMax),
                    QStringLiteral("%1 s").arg(run.durationS, 0, 'f', 1), run.durationS <= *expect.durationSMax,
                    QStringLiteral("expected the call to last at most %1 s, it lasted %2 s")
                        .arg(*expect.durationSMax)
                        .arg(run.durationS, 0, 'f', 1)));
    // Turns without a measured latency are left out instead of counting as 0, which would pull the
    // percentiles down: 500, none and 900 are summarised as 500 and 900.
    QList<double> latencies;
    for (const TurnResult &turn : run.turns)
        if (turn.latencyMs)
            latencies.append(*turn.latencyMs);
    const LatencySummary summary = summarise(latencies);
    // Shared by the median and the p90, which differ in key, wording, limit and value. It appends
    // to `checks` itself, and a limit that is not set returns before anything is added.
    const auto percentile = [&](const QString &key, const QString &name, std::optional<int> limit, double value) {
        if (!limit)
            return;
        const QString expected = QStringLiteral("at most %1 ms").arg(*limit);
        // With no turns in the summary its figures describe nothing, so a set limit fails in place
        // of being met by an empty value.
        if (summary.turns == 0) {
            checks.append(checked(
                key, expected, QStringLiteral("no reply measured"), false,
                QStringLiteral("expected a %1 latency of at most %2 ms, no reply was measured").arg(name).arg(*limit)));
            return;
        }
        checks.append(checked(key, expected, milliseconds(value), value <= *limit,
                              QStringLiteral("expected a %1 latency of at most %2 ms, it was %3")
                                  .arg(name)
                                  .arg(*limit)
                                  .arg(milliseconds(value))));
    };
    percentile(QStringLiteral("latency_p50_ms_max"), QStringLiteral("median"), expect.latencyP50MsMax,
               summary.medianMs);
    percentile(QStringLiteral("latency_p90_ms_max"), QStringLiteral("p90"), expect.latencyP90MsMax, summary.p90Ms);
    for (const QString &phrase : expect.transcriptNotContains) {
        // indexOf answers -1 for a phrase that does not occur, and that is the passing case.
        const qsizetype at = transcript.indexOf(phrase, 0, Qt::CaseInsensitive);
        const QString actual = at < 0 ? QStringLiteral("absent") : QStringLiteral("present");
        checks.append(
            checked(QStringLiteral("transcript_not_contains"), quoted(phrase), actual, at < 0,
                    QStringLiteral("expected the transcript not to contain %1, it does").arg(quoted(phrase))));
    }
    return checks;
}

} // namespace Kelvra::Scenario
