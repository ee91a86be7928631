/*
 * Turns two call records into one comparison, passing values along and keeping no state between
 * calls. compareCalls sums up each call on its own, groups each transcript into numbered turns
 * with callTurns, then lets alignTurns decide which turns share a row. Each row takes its texts by
 * index from the turn lists, its latencies by turn number from the local measurements, and a word
 * difference when both sides exist. Differences are b less a throughout, and a missing figure
 * stays an empty optional rather than becoming zero.
 */
#include "CallComparison.h"

#include "call/LatencySummary.h"
#include "common/OutsideText.h"
#include "rest/CallFacts.h"

#include <QHash>
#include <QRegularExpression>

#include <algorithm>
#include <cmath>
#include <vector>

namespace Kelvra {

namespace {

const QString agentRole = QStringLiteral("agent");
const QString callerRole = QStringLiteral("user");

// Appends with one space between pieces. Blank text adds nothing, so a reply made only of blanks
// stays empty and callTurns does not count it as an answer.
void joinTo(QString &text, const QString &more)
{
    const QString trimmed = more.trimmed();
    if (trimmed.isEmpty())
        return;
    if (!text.isEmpty())
        text += QLatin1Char(' ');
    text += trimmed;
}

// Where the segment's words lie, when it has timings for them.
std::optional<std::pair<double, double>> wordSpan(const CallDetails &call, qsizetype entry)
{
    // callTurns passes an index into the transcript entries, so a record without segments, or with
    // fewer of them, has to end here before at() is reached.
    if (!call.transcriptObject || entry >= call.transcriptObject->size())
        return std::nullopt;
    const std::optional<QList<TranscriptSegment::Word>> &words = call.transcriptObject->at(entry).words;
    if (!words || words->isEmpty())
        return std::nullopt;
    double start = words->constFirst().start;
    double end = words->constFirst().end;
    // Takes the outermost times over all words instead of trusting their order. One time that is
    // not finite discards the whole span, since min and max could not give a reliable edge with
    // it.
    for (const TranscriptSegment::Word &word : *words) {
        if (!std::isfinite(word.start) || !std::isfinite(word.end))
            return std::nullopt;
        start = std::min(start, word.start);
        end = std::max(end, word.end);
    }
    return std::pair(start, end);
}

} // namespace

// Walks the entries once, always adding to the last turn. Agent "Hi", user "Yes", user "book it",
// agent "Sure" gives turn 0 with reply "Hi", then turn 1 with said "Yes book it" and reply "Sure".
// A closing user entry would open turn 2 with an empty reply.
QList<CallTurn> callTurns(const CallDetails &call)
{
    // Only a record with transcript segments has word timings, and then its
    // entries are those segments, one for one.
    const QList<TranscriptEntry> entries = callTranscriptEntries(call);
    QList<CallTurn> turns;
    int callerTurns = 0;
    bool timed = true; // every caller utterance of the last turn had timings
    for (qsizetype at = 0; at < entries.size(); ++at) {
        // Entries of other roles join no turn, but `at` still counts them, which keeps it equal to
        // the segment index that wordSpan needs.
        const TranscriptEntry &entry = entries[at];
        if (entry.role == callerRole) {
            // A caller's utterance after an answer (or at the start) opens a turn.
            if (turns.isEmpty() || !turns.last().reply.isEmpty() || turns.last().turn == 0) {
                // Numbers start at 1 because 0 marks the greeting. The check for turn 0 above
                // keeps the caller's words out of a greeting even when its reply is empty.
                turns.append(CallTurn{++callerTurns, {}, {}, {}, {}});
                timed = true;
            }
            CallTurn &turn = turns.last();
            joinTo(turn.said, entry.content);
            const std::optional<std::pair<double, double>> span = wordSpan(call, at);
            // Once false, this stays false until the next turn opens, so a later timed utterance
            // cannot bring back a span covering only part of what was said. When it is true,
            // `span` holds a value, which the lines below rely on.
            timed = timed && span.has_value();
            if (timed) {
                turn.saidStartS = turn.saidStartS ? std::min(*turn.saidStartS, span->first) : span->first;
                turn.saidEndS = turn.saidEndS ? std::max(*turn.saidEndS, span->second) : span->second;
            } else {
                turn.saidStartS.reset();
                turn.saidEndS.reset();
            }
        } else if (entry.role == agentRole) {
            // The list is empty here only when the agent speaks before any caller entry; the
            // default number 0 makes this turn the greeting.
            if (turns.isEmpty())
                turns.append(CallTurn{});
            joinTo(turns.last().reply, entry.content);
        }
    }
    return turns;
}

QStringList normalizedWords(const QString &text)
{
    QString folded;
    folded.reserve(text.size());
    // Every other character becomes a space, so punctuation splits words: "It's 5 PM." gives "it",
    // "s", "5", "pm".
    for (const QChar c : text.toLower())
        folded += c.isLetterOrNumber() ? c : QLatin1Char(' ');
    return folded.split(QLatin1Char(' '), Qt::SkipEmptyParts);
}

namespace {

// "yes yes please" against "yes please now" shares "yes" once and "please" once: 2 * 2 / (3 + 3) =
// 0.67. When just one side is empty the result is 0. The early return for two empty lists also
// avoids dividing by zero.
double similarityOfWords(const QStringList &a, const QStringList &b)
{
    if (a.isEmpty() && b.isEmpty())
        return 1;
    QHash<QString, int> counts;
    for (const QString &word : a)
        ++counts[word];
    qsizetype shared = 0;
    for (const QString &word : b) {
        auto found = counts.find(word);
        if (found != counts.end() && *found > 0) {
            // Uses up one occurrence, so a repeated word in b counts at most as often as a has it.
            --*found;
            ++shared;
        }
    }
    return 2.0 * double(shared) / double(a.size() + b.size());
}

// Pairs a[from..] with b[from..] by order, up to the ends given.
void pairByOrder(QList<TurnPair> &pairs, qsizetype aFrom, qsizetype aTo, qsizetype bFrom, qsizetype bTo)
{
    // Runs until both ranges are used up; the shorter one leaves its side of the pair empty.
    // `alike` stays false on these rows, as they are matched by position only.
    while (aFrom < aTo || bFrom < bTo) {
        TurnPair pair;
        if (aFrom < aTo)
            pair.a = aFrom++;
        if (bFrom < bTo)
            pair.b = bFrom++;
        pairs.append(pair);
    }
}

} // namespace

double saidSimilarity(const QString &a, const QString &b)
{
    return similarityOfWords(normalizedWords(a), normalizedWords(b));
}

QList<TurnPair> alignTurns(const QList<CallTurn> &a, const QList<CallTurn> &b)
{
    QList<TurnPair> pairs;
    // Skips the greeting in what follows: i and j count caller turns only, and adding aStart or
    // bStart turns them back into list indexes.
    const qsizetype aStart = !a.isEmpty() && a.first().turn == 0 ? 1 : 0;
    const qsizetype bStart = !b.isEmpty() && b.first().turn == 0 ? 1 : 0;
    if (aStart || bStart)
        pairs.append({aStart ? std::optional<qsizetype>(0) : std::nullopt,
                      bStart ? std::optional<qsizetype>(0) : std::nullopt, aStart && bStart});
    const qsizetype n = a.size() - aStart;
    const qsizetype m = b.size() - bStart;
    // The tables below grow with n * m; at the limit each holds about 4 million doubles, some 32
    // MB.
    if (n > maxAlignedTurns || m > maxAlignedTurns) {
        pairByOrder(pairs, aStart, a.size(), bStart, b.size());
        return pairs;
    }

    // Splits each text once up front, as the loops below compare every turn of a with every turn
    // of b.
    QList<QStringList> aWords;
    QList<QStringList> bWords;
    for (qsizetype i = aStart; i < a.size(); ++i)
        aWords.append(normalizedWords(a[i].said));
    for (qsizetype j = bStart; j < b.size(); ++j)
        bWords.append(normalizedWords(b[j].said));
    // best[i][j]: the most alike sum of anchors among the last n - i turns
    // of a and m - j of b; filled from the ends so the walk from the start
    // takes the earliest anchors on ties.
    const auto width = std::size_t(m + 1);
    // The extra row and column stay 0: with no turns left on one side there is nothing more to
    // gain. They also let the loops read i + 1 and j + 1 without a bounds check.
    std::vector<double> best(std::size_t(n + 1) * width, 0);
    std::vector<double> similarity(std::size_t(n) * std::size_t(m), 0);
    const auto at = [width](qsizetype i, qsizetype j) { return std::size_t(i) * width + std::size_t(j); };
    for (qsizetype i = n - 1; i >= 0; --i) {
        for (qsizetype j = m - 1; j >= 0; --j) {
            const double alike = similarityOfWords(aWords[i], bWords[j]);
            similarity[std::size_t(i) * std::size_t(m) + std::size_t(j)] = alike;
            double value = std::max(best[at(i + 1, j)], best[at(i, j + 1)]);
            if (alike >= alikeSimilarity)
                value = std::max(value, best[at(i + 1, j + 1)] + alike);
            best[at(i, j)] = value;
        }
    }
    qsizetype i = 0;
    qsizetype j = 0;
    qsizetype aLeft = 0; // the first turns not yet paired
    qsizetype bLeft = 0;
    while (i < n && j < m) {
        const double alike = similarity[std::size_t(i) * std::size_t(m) + std::size_t(j)];
        // Exact comparison of doubles works because this repeats the addition that filled the
        // cell, from the same stored values. Testing the anchor before the skips takes the
        // earliest match: one "yes" in a against two in b pairs with the first.
        if (alike >= alikeSimilarity && best[at(i, j)] == best[at(i + 1, j + 1)] + alike) {
            // Emits the gap before its anchor, keeping rows in call order. Without greetings, a
            // first anchor at i = 2, j = 1 gives the rows (0, 0), (1, none) and then (2, 1).
            pairByOrder(pairs, aStart + aLeft, aStart + i, bStart + bLeft, bStart + j);
            pairs.append({aStart + i, bStart + j, true});
            aLeft = ++i;
            bLeft = ++j;
        } else if (best[at(i + 1, j)] >= best[at(i, j + 1)]) {
            // A turn passed over here is not lost: aLeft still lies at or before it, so the next
            // pairByOrder picks it up.
            ++i;
        } else {
            ++j;
        }
    }
    // Covers what follows the last anchor, or all caller turns when no two were alike.
    pairByOrder(pairs, aStart + aLeft, a.size(), bStart + bLeft, b.size());
    return pairs;
}

QString latencySourceName(LatencySource source)
{
    return source == LatencySource::measuredHere ? QStringLiteral("measured here") : QStringLiteral("platform");
}

// Local measurements win outright, even a single one; the two sources are never mixed within one
// call.
std::optional<CallLatency> callLatency(const CallDetails &call, const QList<LiveKit::TurnLatency> &measured)
{
    if (!measured.isEmpty()) {
        QList<double> latencies;
        for (const LiveKit::TurnLatency &turn : measured)
            latencies.append(turn.latencyMs);
        const LatencySummary summary = summarise(latencies);
        return CallLatency{LatencySource::measuredHere, summary.medianMs, summary.p90Ms};
    }
    // One of the two percentiles is enough to go on; the other then stays empty.
    if (!call.e2eLatency || (!call.e2eLatency->p50 && !call.e2eLatency->p90))
        return std::nullopt;
    const auto inMs = [](std::optional<double> seconds) {
        return seconds && std::isfinite(*seconds) ? std::optional(*seconds * 1000) : std::nullopt;
    };
    return CallLatency{LatencySource::platform, inMs(call.e2eLatency->p50), inMs(call.e2eLatency->p90)};
}

namespace {

ComparedCall comparedCall(const CallDetails &call, const QList<LiveKit::TurnLatency> &measured)
{
    // Filled by position, so the order must follow the fields of ComparedCall. Latency starts
    // empty and is set below only when there is one.
    ComparedCall compared{call.callId,         call.agentId,         call.callType,   call.callStatus,
                          call.startTimestamp, callDurationMs(call), measured.size(), std::nullopt};
    if (const std::optional<CallLatency> latency = callLatency(call, measured))
        compared.latency = ComparedLatency{latencySourceName(latency->source), latency->medianMs, latency->p90Ms};
    return compared;
}

// Matches by turn number, not by position, since a turn may have no measurement. The first entry
// with that number wins.
std::optional<double> measuredLatency(const QList<LiveKit::TurnLatency> &measured, int turn)
{
    for (const LiveKit::TurnLatency &kept : measured) {
        if (kept.turn == turn)
            return kept.latencyMs;
    }
    return std::nullopt;
}

std::optional<double> difference(std::optional<double> a, std::optional<double> b)
{
    return a && b ? std::optional(*b - *a) : std::nullopt;
}

QString kindName(WordChange::Kind kind)
{
    switch (kind) {
    case WordChange::Kind::same: return QStringLiteral("same");
    case WordChange::Kind::removed: return QStringLiteral("removed");
    case WordChange::Kind::inserted: return QStringLiteral("inserted");
    }
    // A new kind needs its own case above, because reaching this line is undefined behaviour.
    Q_UNREACHABLE();
}

} // namespace

CallComparison compareCalls(const CallDetails &a, const QList<LiveKit::TurnLatency> &measuredA, const CallDetails &b,
                            const QList<LiveKit::TurnLatency> &measuredB)
{
    CallComparison comparison{comparedCall(a, measuredA), comparedCall(b, measuredB), {}, {}, {}, {}};
    const QList<CallTurn> aTurns = callTurns(a);
    const QList<CallTurn> bTurns = callTurns(b);
    for (const TurnPair &pair : alignTurns(aTurns, bTurns)) {
        ComparedTurn row;
        row.saidAlike = pair.alike;
        // One side of the row, from the turn at `index` of `turns`.
        const auto fill = [](const QList<CallTurn> &turns, std::optional<qsizetype> index,
                             const QList<LiveKit::TurnLatency> &measured, std::optional<qint64> &number,
                             std::optional<QString> &said, std::optional<QString> &reply,
                             std::optional<double> &latencyMs) {
            // Leaves this side's fields empty, which sets a missing turn apart from one whose text
            // is empty.
            if (!index)
                return;
            const CallTurn &turn = turns[*index];
            number = turn.turn;
            said = turn.said;
            reply = turn.reply;
            latencyMs = measuredLatency(measured, turn.turn);
        };
        fill(aTurns, pair.a, measuredA, row.turnA, row.saidA, row.replyA, row.latencyMsA);
        fill(bTurns, pair.b, measuredB, row.turnB, row.saidB, row.replyB, row.latencyMsB);
        row.latencyDeltaMs = difference(row.latencyMsA, row.latencyMsB);
        if (pair.a && pair.b) {
            // Both replies hold a value here, as `fill` sets them whenever the index is present.
            // The order of arguments makes "removed" mean only in a, and "inserted" only in b.
            for (const WordChange &change : wordDifference(*row.replyA, *row.replyB))
                row.replyDifference.append({kindName(change.kind), change.words});
        }
        comparison.turns.append(std::move(row));
    }
    if (comparison.a.durationMs && comparison.b.durationMs)
        comparison.durationDeltaMs = *comparison.b.durationMs - *comparison.a.durationMs;
    const std::optional<ComparedLatency> &aLatency = comparison.a.latency;
    const std::optional<ComparedLatency> &bLatency = comparison.b.latency;
    // A figure measured here and one from the platform are not subtracted; each call still shows
    // its own, and both deltas stay empty.
    if (aLatency && bLatency && aLatency->source == bLatency->source) {
        comparison.medianDeltaMs = difference(aLatency->medianMs, bLatency->medianMs);
        comparison.p90DeltaMs = difference(aLatency->p90Ms, bLatency->p90Ms);
    }
    return comparison;
}

} // namespace Kelvra
