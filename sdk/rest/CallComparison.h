#pragma once

// Two past calls side by side: their turns aligned, the replies compared
// word by word, the latencies per turn and in total. Pure functions over
// the calls' records, for `kelvra compare` and whatever shows it next.

#include "call/room/TurnLatency.h"
#include "common/WordDifference.h"
#include "rest/CallRecords.h"

#include <QList>
#include <QString>

#include <optional>

namespace Kelvra {

// One turn of a past call: the caller's utterances up to the agent's
// answer, joined, and the agent's utterances that answered them, joined.
// Turn n is answered by the n-th agent utterance that follows one of the
// caller's, as the call screen counts its measured latencies; turn 0 is the
// greeting, what the agent said before the caller spoke.
struct CallTurn {
    int turn = 0;
    QString said; // empty for the greeting
    QString reply; // empty when the call ended before an answer
    // Where the caller's words lie in the call, in seconds from its start,
    // when the record has word timings for all of them.
    std::optional<double> saidStartS;
    std::optional<double> saidEndS;

    bool operator==(const CallTurn &) const = default;
};

// The call's turns, greeting first when there is one.
QList<CallTurn> callTurns(const CallDetails &call);

// Caller texts as the alignment compares them: lower case, letters and
// digits only, split into words.
QStringList normalizedWords(const QString &text);
// How alike two caller texts are, from 0 to 1: twice the words they share
// (as multisets of normalizedWords) over the words of both; 1 for two empty
// texts.
double saidSimilarity(const QString &a, const QString &b);
// Two caller texts at least this alike are taken for the same line.
inline constexpr double alikeSimilarity = 0.5;

// One row of two aligned calls: a turn of each, or of one only.
struct TurnPair {
    std::optional<qsizetype> a; // index into the first call's turns
    std::optional<qsizetype> b;
    bool alike = false; // the caller said alike things (always for two greetings)

    bool operator==(const TurnPair &) const = default;
};

// The rows of two calls' turns. The greetings (turn 0) pair with each
// other. The caller's turns are paired by what was said: the longest
// common subsequence of turns whose texts are alike (saidSimilarity at
// least alikeSimilarity), the most alike sum winning, ties to the earliest
// turns. Between two such anchors, the turns left over on both sides are
// paired by order and the surplus of the longer side stands alone; so two
// runs of one script whose caller was heard differently still line up turn
// by turn. Calls of more than maxAlignedTurns caller turns are paired by
// order alone.
QList<TurnPair> alignTurns(const QList<CallTurn> &a, const QList<CallTurn> &b);
inline constexpr qsizetype maxAlignedTurns = 2000;

// Where a call's latency figures come from.
enum class LatencySource {
    measuredHere, // this machine's own measurement (TurnLatencyLog)
    platform, // the platform's statistics of the call (e2e_latency)
};
QString latencySourceName(LatencySource source); // "measured here", "platform"

// A call's reply latency in total.
struct CallLatency {
    LatencySource source = LatencySource::measuredHere;
    std::optional<double> medianMs;
    std::optional<double> p90Ms;
};
// From the turns measured here when there are any, else the platform's
// p50 and p90; absent when neither has a figure.
std::optional<CallLatency> callLatency(const CallDetails &call, const QList<LiveKit::TurnLatency> &measured);

// ---- The comparison as one record ----------------------------------------
// What `kelvra compare` prints, as text or (with its field tables) as JSON.

struct ComparedLatency {
    QString source; // latencySourceName
    std::optional<double> medianMs;
    std::optional<double> p90Ms;

    template <typename Self, typename V>
    static void jsonFields(Self &self, V &v)
    {
        v.required("source", self.source);
        v.nullable("median_ms", self.medianMs);
        v.nullable("p90_ms", self.p90Ms);
    }
};

struct ComparedCall {
    QString callId;
    QString agentId;
    QString callType;
    QString callStatus;
    qint64 startTimestamp = 0;
    std::optional<qint64> durationMs;
    qint64 turnsMeasuredHere = 0;
    std::optional<ComparedLatency> latency;

    template <typename Self, typename V>
    static void jsonFields(Self &self, V &v)
    {
        v.required("call_id", self.callId);
        v.required("agent_id", self.agentId);
        v.required("call_type", self.callType);
        v.required("call_status", self.callStatus);
        v.required("start_timestamp", self.startTimestamp);
        v.nullable("duration_ms", self.durationMs);
        v.required("turns_measured_here", self.turnsMeasuredHere);
        v.nullable("latency", self.latency);
    }
};

struct ComparedWords {
    QString kind; // "same", "removed" (only in a), "inserted" (only in b)
    QString words;

    template <typename Self, typename V>
    static void jsonFields(Self &self, V &v)
    {
        v.required("kind", self.kind);
        v.required("words", self.words);
    }
};

// One row: a turn of each call, or of one. Turn 0 is the greeting. The
// latencies are those measured here, for that turn.
struct ComparedTurn {
    std::optional<qint64> turnA;
    std::optional<qint64> turnB;
    bool saidAlike = false;
    std::optional<QString> saidA;
    std::optional<QString> saidB;
    std::optional<QString> replyA;
    std::optional<QString> replyB;
    std::optional<double> latencyMsA;
    std::optional<double> latencyMsB;
    std::optional<double> latencyDeltaMs; // b less a
    QList<ComparedWords> replyDifference; // empty unless both turns are there

    template <typename Self, typename V>
    static void jsonFields(Self &self, V &v)
    {
        v.nullable("turn_a", self.turnA);
        v.nullable("turn_b", self.turnB);
        v.required("said_alike", self.saidAlike);
        v.nullable("said_a", self.saidA);
        v.nullable("said_b", self.saidB);
        v.nullable("reply_a", self.replyA);
        v.nullable("reply_b", self.replyB);
        v.nullable("latency_ms_a", self.latencyMsA);
        v.nullable("latency_ms_b", self.latencyMsB);
        v.nullable("latency_delta_ms", self.latencyDeltaMs);
        v.required("reply_difference", self.replyDifference);
    }
};

struct CallComparison {
    ComparedCall a;
    ComparedCall b;
    QList<ComparedTurn> turns;
    // b less a; a latency's only when both calls' figures have one source.
    std::optional<qint64> durationDeltaMs;
    std::optional<double> medianDeltaMs;
    std::optional<double> p90DeltaMs;

    template <typename Self, typename V>
    static void jsonFields(Self &self, V &v)
    {
        v.required("a", self.a);
        v.required("b", self.b);
        v.required("turns", self.turns);
        v.nullable("duration_delta_ms", self.durationDeltaMs);
        v.nullable("latency_median_delta_ms", self.medianDeltaMs);
        v.nullable("latency_p90_delta_ms", self.p90DeltaMs);
    }
};

// Compares `a` with `b`, each with the turns measured here (none for a call
// made elsewhere).
CallComparison compareCalls(const CallDetails &a, const QList<LiveKit::TurnLatency> &measuredA, const CallDetails &b,
                            const QList<LiveKit::TurnLatency> &measuredB);

} // namespace Kelvra
