// The latencies of a call's replies as the application keeps and shows
// them: the running summary, the reply each latency belongs to in the
// transcript, and the database of the calls made on this machine.

#include "call/TurnLatencyLog.h"
#include "calls/LatencySummary.h"
#include "calls/MeasuredLatencyReader.h"
#include "calls/TranscriptModel.h"

#include <QCoreApplication>
#include <QFile>
#include <QTemporaryDir>
#include <QTest>
#include <QThread>

using namespace Quillet;
using Kelvra::TranscriptEntry;
using Kelvra::LiveKit::TurnLatency;

// QTest keeps table values in a QVariant, so a column of this type needs the declaration. It has
// to stand at global scope and before the first addColumn or QFETCH that uses the type.
Q_DECLARE_METATYPE(Quillet::LatencySummary)

class TurnLatenciesTest : public QObject {
    Q_OBJECT

private Q_SLOTS:
    void summary_data()
    {
        QTest::addColumn<QList<double>>("latencies");
        QTest::addColumn<LatencySummary>("expected");
        QTest::newRow("none") << QList<double>{} << LatencySummary{};
        QTest::newRow("one") << QList<double>{1200} << LatencySummary{1, 1200, 1200, 1200};
        // The input is unsorted, so the summary has to order it first. The median is (2000 + 3000)
        // / 2 = 2500. The 90th percentile is a measured value, not an interpolated one: rank 0.9 ×
        // 4 = 3.6 rounds up to 4, which is 4000, the same as the worst.
        QTest::newRow("even count: mean of the middle two")
            << QList<double>{4000, 1000, 3000, 2000} << LatencySummary{4, 2500, 4000, 4000};
        QTest::newRow("ten: p90 is the ninth")
            << QList<double>{10, 9, 8, 7, 6, 5, 4, 3, 2, 1} << LatencySummary{10, 5.5, 9, 10};
        // Rank 0.9 × 11 = 9.9 rounds up to 10, so the 90th percentile is 10 and the outlier of 100
        // shows up only as the worst. With ten values the rank is exactly 9 and must not be
        // rounded further.
        QTest::newRow("eleven: p90 is the tenth")
            << QList<double>{1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 100} << LatencySummary{11, 6, 10, 100};
    }

    void summary()
    {
        QFETCH(QList<double>, latencies);
        QFETCH(LatencySummary, expected);
        QCOMPARE(summarise(latencies), expected);
    }

    // A summary of no turns gives an empty text. For the three values the median is 1234 ms, shown
    // as 1.23 s, and rank 0.9 × 3 = 2.7 rounds up to 3, so the 90th percentile and the worst are
    // both 1500 ms.
    void summaryText()
    {
        QCOMPARE(Quillet::summaryText({}), QString());
        QCOMPARE(Quillet::summaryText(summarise({1234, 1500, 980})),
                 QStringLiteral("Reply latency: median 1.23 s · p90 1.50 s · worst 1.50 s (3 turns)"));
    }

    // The n-th agent entry that follows a caller's entry answers turn n.
    void latencyBelongsToItsReply()
    {
        TranscriptModel model;
        model.setEntries({{"agent", "Hello"},
                          {"user", "Hi"},
                          {"agent", "You said hi"},
                          {"agent", "Anything else?"},
                          {"user", "Book me in"},
                          {"agent", "Done"}});
        // With one latency only row 2 has a value. Row 0 is a greeting that answers nobody, row 3
        // is a second agent entry in the same turn, and row 5 answers turn 2, which has no latency
        // yet. Rows without one must give an invalid QVariant, not zero.
        model.setTurnLatencies({1500});
        const auto latency = [&](int row) { return model.data(model.index(row), TranscriptModel::LatencyRole); };
        QCOMPARE(latency(2), QVariant(1500.0));
        for (int row : {0, 1, 3, 4, 5})
            QVERIFY2(!latency(row).isValid(), qPrintable(QString::number(row)));
        model.setTurnLatencies({1500, 900});
        QCOMPARE(latency(5), QVariant(900.0));
    }

    void keptByCall()
    {
        QTemporaryDir dir;
        const QString path = dir.filePath(QStringLiteral("nested/call-latency.sqlite"));
        // Neither the database nor its directory exists yet, and reading then gives an empty list,
        // not an error. The log opened below has to create the missing "nested" directory.
        Kelvra::MeasuredTurns before(path);
        QCOMPARE(before.turnsOf(QStringLiteral("call_a"))->size(), 0);
        {
            Kelvra::TurnLatencyLog log(path);
            QVERIFY(log.record(QStringLiteral("call_a"), {2, 900}).ok());
            QVERIFY(log.record(QStringLiteral("call_a"), {1, 1500}).ok());
            QVERIFY(log.record(QStringLiteral("call_b"), {1, 700}).ok());
            // A value that looks like SQL is only a value.
            QVERIFY(log.record(QStringLiteral("x'); DROP TABLE turn_latency; --"), {1, 1}).ok());
            // Recording turn 2 of call_a again replaces 900 with 950. Turn 2 was also recorded
            // before turn 1, yet the turns are read back in the order of their numbers.
            QVERIFY(log.record(QStringLiteral("call_a"), {2, 950}).ok());
        }
        Kelvra::MeasuredTurns measured(path);
        QCOMPARE(*measured.turnsOf(QStringLiteral("call_a")), (QList<TurnLatency>{{1, 1500}, {2, 950}}));
        QCOMPARE(*measured.turnsOf(QStringLiteral("call_b")), (QList<TurnLatency>{{1, 700}}));
        QCOMPARE(measured.turnsOf(QStringLiteral("call_c"))->size(), 0);
    }

    // The history reads them on a thread of its own and answers on the
    // main thread, only while the asker is there.
    void readInTheBackground()
    {
        QTemporaryDir dir;
        const QString path = dir.filePath(QStringLiteral("call-latency.sqlite"));
        MeasuredLatencyReader reader(path);
        // The optional tells "no answer yet" from an answer that is an empty list, which is what a
        // call without measurements gets.
        std::optional<QList<double>> answer;
        QObject asker;
        const auto ask = [&](const QString &callId, QObject *context) {
            // Clearing the previous answer makes the wait that follows depend on this request. The
            // callback writes to a local of the test by reference, and it runs only once
            // QTRY_VERIFY lets the event loop deliver it.
            answer.reset();
            reader.read(callId, context, [&](const QList<double> &latencies) {
                QCOMPARE(QThread::currentThread(), QCoreApplication::instance()->thread());
                answer = latencies;
            });
        };
        // No database yet: nothing measured here.
        ask(QStringLiteral("call_a"), &asker);
        QTRY_VERIFY(answer.has_value());
        QCOMPARE(*answer, QList<double>());
        {
            Kelvra::TurnLatencyLog log(path);
            QVERIFY(log.record(QStringLiteral("call_a"), {1, 1500}).ok());
            QVERIFY(log.record(QStringLiteral("call_a"), {2, 900}).ok());
        }
        ask(QStringLiteral("call_a"), &asker);
        QTRY_VERIFY(answer.has_value());
        QCOMPARE(*answer, (QList<double>{1500, 900}));

        // The asker is deleted before control returns to the event loop, so its answer cannot have
        // been delivered in between. ask() has already cleared the answer, and it must still be
        // empty at the end.
        auto *gone = new QObject;
        ask(QStringLiteral("call_a"), gone);
        delete gone;
        // An answer to the asker still there comes after the one to the
        // asker gone, which never comes.
        std::optional<QList<double>> later;
        reader.read(QStringLiteral("call_b"), &asker, [&](const QList<double> &latencies) { later = latencies; });
        QTRY_VERIFY(later.has_value());
        QVERIFY(!answer.has_value());
    }

    void unwritableDatabaseSaysWhy()
    {
        QTemporaryDir dir;
        // A regular file stands where the database's directory would have to be, so that directory
        // cannot be created. The constructor gives the test nothing to check; the failure comes
        // back from record(), with a message that must contain the path of the obstacle.
        QFile blocker(dir.filePath(QStringLiteral("file")));
        QVERIFY(blocker.open(QIODevice::WriteOnly));
        Kelvra::TurnLatencyLog log(dir.filePath(QStringLiteral("file/call-latency.sqlite")));
        const auto kept = log.record(QStringLiteral("call_a"), {1, 1500});
        QVERIFY(!kept.ok());
        QVERIFY2(kept.error().contains(dir.filePath(QStringLiteral("file"))), qPrintable(kept.error()));
    }
};

QTEST_GUILESS_MAIN(TurnLatenciesTest)
#include "tst_turn_latencies.moc"
