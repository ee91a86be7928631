// Two past calls compared: turns taken from a transcript, the caller's
// turns aligned by what was said with order as the fallback, replies
// compared word by word, and the latencies' sources kept apart.

#include "common/Json.h"
#include "rest/CallComparison.h"

#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QTest>

using namespace Kelvra;

Q_DECLARE_METATYPE(QList<Kelvra::WordChange>)

namespace {

// A call whose transcript is `lines`, each "agent: …" or "user: …".
CallDetails callOf(const QStringList &lines)
{
    CallDetails call;
    call.callId = QStringLiteral("call_1");
    call.agentId = QStringLiteral("agent_1");
    call.callType = QStringLiteral("web_call");
    call.callStatus = QStringLiteral("ended");
    QList<TranscriptSegment> segments;
    for (const QString &line : lines) {
        // Only the first colon divides role and text, so the text may hold more of them: "agent:
        // Sure." gives the role "agent" and "Sure.". A line without a colon would become both role
        // and text whole, so each line passed in needs one.
        const qsizetype colon = line.indexOf(u':');
        segments.append({std::nullopt, line.mid(colon + 1).trimmed(), line.left(colon)});
    }
    call.transcriptObject = segments;
    return call;
}

QList<CallTurn> callerTurns(const QStringList &said)
{
    // Turns are numbered from 1 because 0 belongs to the greeting, which a test adds itself when
    // it needs one. The reply is the same everywhere, so alignment can tell turns apart only by
    // the caller's words.
    QList<CallTurn> turns;
    for (const QString &text : said)
        turns.append({int(turns.size() + 1), text, QStringLiteral("reply"), {}, {}});
    return turns;
}

// The pairs as "a-b" rows, "-" for a side that has none, "~" after a pair
// that the caller's words did not make.
QString pairsText(const QList<TurnPair> &pairs)
{
    // The numbers are positions in the two lists, not turn numbers, so the first caller turn shows
    // as 0 when there is no greeting. For example "1-2" pairs a[1] with b[2], "2--" is a[2] alone
    // and "--1" is b[1] alone.
    QStringList rows;
    for (const TurnPair &pair : pairs)
        rows.append((pair.a ? QString::number(*pair.a) : QStringLiteral("-")) + u'-'
                    + (pair.b ? QString::number(*pair.b) : QStringLiteral("-"))
                    + (pair.a && pair.b && !pair.alike ? QStringLiteral("~") : QString()));
    return rows.join(u' ');
}

} // namespace

// The slots test the comparison from the bottom up: turns from a transcript, pairs from turns,
// word changes from replies, and last compareCalls, which joins them with the latencies.
class CallComparisonTest : public QObject {
    Q_OBJECT

private Q_SLOTS:
    // Turn n is answered by the n-th agent utterance after a caller's, as
    // the call screen numbers its measured latencies.
    void turnsFollowTheCallScreensNumbering()
    {
        const QList<CallTurn> turns =
            callTurns(callOf({"agent: Hello.", "agent: How can I help?", "user: Hi", "user: I want a table.",
                              "agent: Sure.", "agent: For when?", "user: Tomorrow.", "agent: Done.", "user: Bye"}));
        // Nine utterances become four turns. Neighbouring lines of one speaker are joined with a
        // space, a caller line after an agent line opens a new turn, and agent text before the
        // first caller line forms turn 0.
        QCOMPARE(turns.size(), 4);
        QCOMPARE(turns[0], (CallTurn{0, {}, "Hello. How can I help?", {}, {}}));
        QCOMPARE(turns[1], (CallTurn{1, "Hi I want a table.", "Sure. For when?", {}, {}}));
        QCOMPARE(turns[2], (CallTurn{2, "Tomorrow.", "Done.", {}, {}}));
        // The call ends on the caller, so the last turn stays in the list with an empty reply.
        QCOMPARE(turns[3], (CallTurn{3, "Bye", {}, {}, {}}));

        // Without a greeting the first turn is the caller's.
        QCOMPARE(callTurns(callOf({"user: Hello", "agent: Hi"})).first(), (CallTurn{1, "Hello", "Hi", {}, {}}));
    }

    void turnsSpanTheirCallersWordTimings()
    {
        // Segments 1 and 2 are both the caller's and merge into turn 1. The span therefore has to
        // reach from the first word of one utterance to the last word of the other, 1.5 to 3.6.
        // Segment 4 gets no words and becomes turn 2.
        CallDetails call = callOf({"agent: Hello.", "user: one two", "user: three", "agent: Yes.", "user: four"});
        (*call.transcriptObject)[1].words = QList<TranscriptSegment::Word>{{1.5, "one", 1.9}, {2.0, "two", 2.4}};
        (*call.transcriptObject)[2].words = QList<TranscriptSegment::Word>{{3.0, "three", 3.6}};
        const QList<CallTurn> turns = callTurns(call);
        QCOMPARE(turns[1].saidStartS, 1.5);
        QCOMPARE(turns[1].saidEndS, 3.6);
        // An utterance without timings leaves its turn without a span.
        QVERIFY(!turns[2].saidStartS && !turns[2].saidEndS);
    }

    void alignment_data()
    {
        QTest::addColumn<QStringList>("a");
        QTest::addColumn<QStringList>("b");
        QTest::addColumn<QString>("pairs");
        QTest::newRow("the same script") << QStringList{"hello", "book a table", "goodbye"}
                                         << QStringList{"hello", "book a table", "goodbye"} << "0-0 1-1 2-2";
        // Matching ignores case and punctuation and puts up with a few differing words, such as
        // "hear" and "here" or "a" and "the". The pairs carry no "~", so they count as made by the
        // caller's words.
        QTest::newRow("heard with small differences, case and punctuation")
            << QStringList{"Hello, can you hear me?", "I want to book a table"}
            << QStringList{"hello can you here me", "i want to book the table"} << "0-0 1-1";
        // The extra turn in b stands alone, and "goodbye" still finds its partner one place
        // further on. Pairing by position alone would shift each turn after the extra one.
        QTest::newRow("a turn only in b") << QStringList{"hello", "goodbye"}
                                          << QStringList{"hello", "sorry one more thing", "goodbye"} << "0-0 --1 1-2";
        QTest::newRow("a turn only in a")
            << QStringList{"hello", "what time is it", "goodbye"} << QStringList{"hello", "goodbye"} << "0-0 1-- 2-1";
        // "hello" and "goodbye" are the anchors. Between them a has two turns and b has one, with
        // no words in common, so the first two pair by order and are marked "~". The one left over
        // in a stands alone.
        QTest::newRow("different words between anchors pair by order")
            << QStringList{"hello", "alpha bravo", "charlie delta", "goodbye"}
            << QStringList{"hello", "xray yankee", "goodbye"} << "0-0 1-1~ 2-- 3-2";
        QTest::newRow("nothing alike pairs by order")
            << QStringList{"one", "two", "three"} << QStringList{"four", "five"} << "0-0~ 1-1~ 2--";
        // Both lines of b match equally well. Taking the earlier one makes the result definite and
        // leaves b[1] as the extra turn.
        QTest::newRow("a repeated line pairs with its earliest match")
            << QStringList{"yes"} << QStringList{"yes", "yes"} << "0-0 --1";
        // Pairs may not cross, because the result keeps the order of both calls. Only one of the
        // two equal lines can pair, here a[1] with b[0], and the other line appears once for each
        // side.
        QTest::newRow("swapped lines: one pairs, the other stands alone on each side")
            << QStringList{"book a table", "cancel my order"} << QStringList{"cancel my order", "book a table"}
            << "0-- 1-0 --1";
        QTest::newRow("an empty call") << QStringList{} << QStringList{"hello"} << "--0";
    }

    void alignment()
    {
        QFETCH(QStringList, a);
        QFETCH(QStringList, b);
        QFETCH(QString, pairs);
        QCOMPARE(pairsText(alignTurns(callerTurns(a), callerTurns(b))), pairs);
    }

    void greetingsPairWithEachOther()
    {
        QList<CallTurn> a = callerTurns({"hello"});
        // Number 0 and an empty caller text make this turn a greeting.
        a.prepend({0, {}, "Welcome.", {}, {}});
        const QList<CallTurn> b = callerTurns({"hello"});
        // a's greeting stays alone although b has a turn at the same position: a greeting does not
        // pair by order with something the caller said.
        QCOMPARE(pairsText(alignTurns(a, b)), "0-- 1-0");
        QList<CallTurn> both = b;
        both.prepend({0, {}, "Hi.", {}, {}});
        QCOMPARE(pairsText(alignTurns(a, both)), "0-0 1-1");
        // "Welcome." and "Hi." differ, but likeness is judged by the caller's side, which is empty
        // in both.
        QVERIFY(alignTurns(a, both).first().alike);
    }

    void wordDifference_data()
    {
        QTest::addColumn<QString>("a");
        QTest::addColumn<QString>("b");
        QTest::addColumn<QString>("plain");
        // Spaces and line breaks only separate words, so a double space or a line break is no
        // change, and the output has single spaces.
        QTest::newRow("the same") << "Sure, for when?" << "Sure,  for\nwhen?" << "Sure, for when?";
        // Punctuation belongs to its word. "when?" is replaced as a whole by "which day?", and the
        // question mark is not kept as a common part.
        QTest::newRow("a word inserted") << "Sure, for when?" << "Sure, for which day?"
                                         << "Sure, for [-when?-] {+which day?+}";
        QTest::newRow("words removed in the middle") << "I can book a table for two tonight"
                                                     << "I can book for two tonight"
                                                     << "I can book [-a table-] for two tonight";
        QTest::newRow("case counts") << "Hello there" << "hello there" << "[-Hello-] {+hello+} there";
        // An empty text has no words at all. It must not yield an empty removed run, which would
        // show as "[--]".
        QTest::newRow("from nothing") << "" << "New words" << "{+New words+}";
        QTest::newRow("to nothing") << "Old words" << "" << "[-Old words-]";
        QTest::newRow("control characters are shown, not sent") << "ok" << "ok \x1b[2Jgone" << "ok {+\\x1b[2Jgone+}";
    }

    void wordDifference()
    {
        QFETCH(QString, a);
        QFETCH(QString, b);
        QFETCH(QString, plain);
        // The qualified name is needed because the test slot is also called wordDifference and
        // hides the function inside this class.
        const QList<WordChange> changes = Kelvra::wordDifference(a, b);
        // Without a width the marked text is a list of one line, however long.
        QCOMPARE(markedDifference(changes, DiffMarks::plain), QStringList{plain});
        // Applying the changes gives back both texts, word for word.
        QStringList first;
        QStringList second;
        // A kept run belongs to both texts, a removed one only to a and an inserted one only to b.
        // The words are joined raw, so this also shows that escaping control characters is left to
        // markedDifference: the changes still hold the real ESC character.
        for (const WordChange &change : changes) {
            if (change.kind != WordChange::Kind::inserted)
                first.append(change.words);
            if (change.kind != WordChange::Kind::removed)
                second.append(change.words);
        }
        QCOMPARE(first.join(u' '), a.simplified());
        QCOMPARE(second.join(u' '), b.simplified());
    }

    void colouredDifferenceClosesEveryMark()
    {
        const QStringList coloured = markedDifference(Kelvra::wordDifference("a b c", "a x c"), DiffMarks::colour);
        // Each mark is closed right after its own words, and the space between runs stands
        // outside, so no colour or line reaches into neighbouring text.
        QCOMPARE(coloured, QStringList{"a \x1b[31;9mb\x1b[0m \x1b[32;4mx\x1b[0m c"});
    }

    // Broken into lines, each line marks its own part of a run, fits the
    // width, and the whole is bounded.
    void differenceLinesFitTheirWidth()
    {
        const QList<WordChange> changes = Kelvra::wordDifference("keep this one removed words here and the end",
                                                                 "keep this one inserted text instead and the end");
        const QStringList lines = markedDifference(changes, DiffMarks::plain, 20);
        // The marks count towards the width. "[-removed words-]" takes 17 columns and adding
        // "here" would make it 22, so the run is closed and opened again on the next line.
        // "{+instead+} and the" takes 19, and "end" no longer fits.
        QCOMPARE(lines,
                 (QStringList{"keep this one", "[-removed words-]", "[-here-]", "{+inserted text+}",
                              "{+instead+} and the", "end"}));
        for (const QString &line : lines)
            QVERIFY2(line.size() <= 20, qPrintable(line));
        const QStringList bounded = markedDifference(changes, DiffMarks::plain, -1, 20);
        // The changes hold twelve words in four runs of three. Four are shown and the last line
        // counts the other eight. The shown line has 25 characters, so the bound of 20 does not
        // apply to the marked line as printed.
        QCOMPARE(bounded, (QStringList{"keep this one [-removed-]", "… (8 more words)"}));
    }

    // A reply far past the bound is compared around its middle without the
    // quadratic table, and still reads back as both texts.
    void longRepliesStayBounded()
    {
        QStringList a;
        QStringList b;
        // No word of a occurs in b, and each side is three times the size that is compared in
        // full, so a table of all word pairs would be at its most wasteful here.
        for (int i = 0; i < 3 * int(maxComparedWords); ++i) {
            a.append(QStringLiteral("a%1").arg(i));
            b.append(QStringLiteral("b%1").arg(i));
        }
        const QList<WordChange> changes =
            Kelvra::wordDifference("same " + a.join(u' ') + " end", "same " + b.join(u' ') + " end");
        // The shared "same" and "end" are still split off as kept runs. What lies between them
        // becomes one removed and one inserted run, with no search for words in common.
        QCOMPARE(changes.size(), 4);
        QCOMPARE(changes[1], (WordChange{WordChange::Kind::removed, a.join(u' ')}));
        QCOMPARE(changes[2], (WordChange{WordChange::Kind::inserted, b.join(u' ')}));
    }

    // Measured turns win over the platform's statistics, per call, and two
    // figures of different sources are never subtracted.
    void latenciesSayWhereTheyCameFrom()
    {
        CallDetails here = callOf({"agent: Hi.", "user: one", "agent: A.", "user: two", "agent: B."});
        here.callId = QStringLiteral("call_here");
        here.startTimestamp = 1000;
        here.endTimestamp = 31000;
        // The copy keeps transcript and start, so all turns pair up. The two calls differ only in
        // id, length and where their latencies come from.
        CallDetails elsewhere = here;
        elsewhere.callId = QStringLiteral("call_elsewhere");
        elsewhere.endTimestamp = 41000;
        // The platform's figures are in seconds and the comparison works in milliseconds: 1.4 here
        // is the 1400 expected below.
        elsewhere.e2eLatency = E2ELatency{0.9, 1.4, {}, {}, {}, 2};
        // Each entry is a turn number and its milliseconds. The median of 1200 and 1800 is 1500.
        const QList<LiveKit::TurnLatency> measured{{1, 1200}, {2, 1800}};

        const CallComparison mixed = compareCalls(here, measured, elsewhere, {});
        QCOMPARE(mixed.a.latency->source, "measured here");
        QCOMPARE(*mixed.a.latency->medianMs, 1500.0);
        QCOMPARE(mixed.b.latency->source, "platform");
        QCOMPARE(*mixed.b.latency->p90Ms, 1400.0);
        // Both calls have figures, yet no difference is given, because one set was measured here
        // and the other comes from the platform.
        QVERIFY(!mixed.medianDeltaMs && !mixed.p90DeltaMs);
        // Differences are b minus a: 40 s less 30 s.
        QCOMPARE(mixed.durationDeltaMs, 10000);
        QCOMPARE(mixed.turns.size(), 3);
        QCOMPARE(mixed.turns[1].latencyMsA, 1200.0);
        // The platform's statistics cover a whole call, so they give no figure for a single turn,
        // and without one there is no difference either.
        QVERIFY(!mixed.turns[1].latencyMsB && !mixed.turns[1].latencyDeltaMs);

        // With both sides measured the differences appear: 2000 less 1800 is 200 for turn 2. The
        // medians are both 1500, and their difference is a real 0, which is not the same as a
        // missing value.
        const CallComparison measuredBoth = compareCalls(here, measured, here, {{1, 1000}, {2, 2000}});
        QCOMPARE(measuredBoth.turns[2].latencyDeltaMs, 200.0);
        QCOMPARE(measuredBoth.medianDeltaMs, 0.0);

        // The JSON document says the same, with null for what is unknown.
        const Result<QByteArray> json = Json::encodeText(mixed);
        QVERIFY(json.ok());
        const QJsonObject document = QJsonDocument::fromJson(*json).object();
        QCOMPARE(document["b"]["latency"]["source"].toString(), "platform");
        // A key that is absent reads as undefined, for which isNull() is false. The check
        // therefore holds only if the key is written with an explicit null.
        QVERIFY(document["latency_median_delta_ms"].isNull());
        QCOMPARE(document["turns"].toArray().at(1)["latency_ms_a"].toDouble(), 1200.0);
        QVERIFY(document["turns"].toArray().at(1)["latency_ms_b"].isNull());
    }
};

QTEST_GUILESS_MAIN(CallComparisonTest)
#include "tst_call_comparison.moc"
