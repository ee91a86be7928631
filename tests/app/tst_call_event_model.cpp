// The event inspector's model: events added in batches, the bound on what it
// keeps, the kind filter and the log written as JSON lines.

#include "ModelRows.h"
#include "calls/CallEventModel.h"

#include <QAbstractItemModelTester>
#include <QJsonDocument>
#include <QJsonObject>
#include <QSignalSpy>
#include <QTest>

using namespace Quillet;

namespace {

// The wall clock time is a fixed start plus the elapsed time, so the two agree: 1500 ms after
// 14:05:09.123 is 14:05:10.623. Without a participant the record holds none, which differs from an
// empty name.
Kelvra::CallEventRecord recordOf(const QString &kind, const QByteArray &json, qint64 elapsedMs = 0,
                                 std::optional<QString> participant = {})
{
    return {QDateTime(QDate(2026, 12, 15), QTime(14, 5, 9, 123)).addMSecs(elapsedMs), elapsedMs, kind,
            std::move(participant), json};
}

QStringList kindsOf(const QAbstractItemModel &model)
{
    return rowTexts(model, CallEventModel::KindRole);
}

} // namespace

// Appended events become rows only later, from the event loop. The tests therefore wait with the
// QTRY macros after appending, and a plain comparison right after an append sees the old rows.
class CallEventModelTest : public QObject {
    Q_OBJECT

private Q_SLOTS:
    void eventsArriveInOneBatchAndShowTheirTime()
    {
        CallEventModel events;
        // The tester listens to the model's signals and fails the running test when rows change
        // without matching begin and end notifications.
        QAbstractItemModelTester tester(&events, QAbstractItemModelTester::FailureReportingMode::QtTest);
        QSignalSpy inserted(&events, &QAbstractItemModel::rowsInserted);
        events.append(recordOf("connection", R"({"state":"connecting","previous":"disconnected"})"));
        events.append(recordOf("participant_joined", R"({"identity":"server"})", 1500));
        events.append(recordOf("update", R"({"event_type":"update","transcript":[]})", 2001, "server"));
        // Nothing has run the event loop yet, so the three events are still pending. They then
        // arrive with a single rowsInserted.
        QCOMPARE(events.rowCount(), 0);
        QTRY_COMPARE(events.rowCount(), 3);
        QCOMPARE(inserted.size(), 1);
        QCOMPARE(kindsOf(events), (QStringList{"connection", "participant_joined", "update"}));
        QCOMPARE(events.index(1, 0).data().toString(), QStringLiteral("14:05:10.623  participant_joined"));
        // The indented form puts the brackets of an empty array on separate lines and ends with a
        // newline.
        QCOMPARE(events.index(2, 0).data(CallEventModel::PrettyJsonRole).toString(),
                 QStringLiteral("{\n    \"event_type\": \"update\",\n    \"transcript\": [\n    ]\n}\n"));

        events.clear();
        QCOMPARE(events.rowCount(), 0);
    }

    void keepsTheNewestAndCountsWhatItDropped()
    {
        // Room for three rows. Of the five events [0] to [4], the two oldest go and [2] becomes
        // the first row.
        CallEventModel events(3);
        QAbstractItemModelTester tester(&events, QAbstractItemModelTester::FailureReportingMode::QtTest);
        for (int i = 0; i < 5; ++i)
            events.append(recordOf("update", QByteArray::number(i).prepend("[").append("]")));
        QTRY_COMPARE(events.rowCount(), 3);
        QCOMPARE(events.droppedCount(), 2);
        QCOMPARE(events.index(0, 0).data(CallEventModel::JsonRole).toString(), QStringLiteral("[2]"));
        // A later batch pushes the oldest rows out.
        QSignalSpy dropped(&events, &CallEventModel::droppedCountChanged);
        events.append(recordOf("metadata", "[5]"));
        // The row count stays at three before and after this batch, so the wait has to be on the
        // content of the last row.
        QTRY_COMPARE(events.index(2, 0).data(CallEventModel::JsonRole).toString(), QStringLiteral("[5]"));
        QCOMPARE(events.index(0, 0).data(CallEventModel::JsonRole).toString(), QStringLiteral("[3]"));
        QCOMPARE(events.droppedCount(), 3);
        // The spy was made after the first drops, so it counts only the one for this batch.
        QCOMPARE(dropped.size(), 1);
        QCOMPARE(events.droppedText(), QStringLiteral("3 older events were dropped"));
        // Clearing also starts the count of dropped events again, and with it the text goes empty.
        events.clear();
        QCOMPARE(events.droppedCount(), 0);
        QCOMPARE(events.droppedText(), QString());
    }

    // Long updates are bounded by their bytes too; the newest stays even
    // when it alone is over the bound.
    void keepsNoMoreThanItsBytes()
    {
        // The row bound of 100 is out of reach here, so only the 25 bytes matter. Each of the
        // first payloads is 12 bytes: two make 24 and fit, a third makes 36 and pushes the oldest
        // out.
        CallEventModel events(100, 25);
        QAbstractItemModelTester tester(&events, QAbstractItemModelTester::FailureReportingMode::QtTest);
        for (const QByteArray &json : {QByteArray("[\"aaaaaaaa\"]"), QByteArray("[\"bbbbbbbb\"]")})
            events.append(recordOf("update", json));
        QTRY_COMPARE(events.rowCount(), 2);
        QCOMPARE(events.droppedCount(), 0);
        events.append(recordOf("update", "[\"cccccccc\"]"));
        QTRY_COMPARE(events.droppedCount(), 1);
        QCOMPARE(rowTexts(events, CallEventModel::JsonRole), (QStringList{"[\"bbbbbbbb\"]", "[\"cccccccc\"]"}));
        // This payload is 44 bytes, over the bound by itself. Both older rows go, taking the count
        // from 1 to 3, but the newest is kept.
        events.append(recordOf("update", "[\"" + QByteArray(40, 'd') + "\"]"));
        QTRY_COMPARE(events.droppedCount(), 3);
        QCOMPARE(events.rowCount(), 1);
        // Two more bytes make 46, and now that the oversized event is no longer the newest it is
        // dropped as well.
        events.append(recordOf("metadata", "{}"));
        QTRY_COMPARE(events.droppedCount(), 4);
        QCOMPARE(kindsOf(events), QStringList{"metadata"});
    }

    void filtersByKind()
    {
        CallEventModel events;
        // The filter refers to the source model, so it is declared after it and destroyed before
        // it.
        CallEventFilterModel filtered(events);
        QAbstractItemModelTester tester(&filtered, QAbstractItemModelTester::FailureReportingMode::QtTest);
        for (const char *kind : {"connection", "update", "agent_start_talking", "update", "unknown"})
            events.append(recordOf(kind, "{}"));
        QTRY_COMPARE(filtered.rowCount(), 5);
        filtered.setKind("update");
        QCOMPARE(kindsOf(filtered), (QStringList{"update", "update"}));
        // Events arriving meanwhile are filtered too.
        events.append(recordOf("update", "{}"));
        events.append(recordOf("agent_stop_talking", "{}"));
        // Waits on the source, where both new events count: five and two make seven. The filtered
        // rows grow only by the one "update".
        QTRY_COMPARE(events.rowCount(), 7);
        QCOMPARE(kindsOf(filtered), (QStringList{"update", "update", "update"}));
        filtered.setKind("metadata");
        QCOMPARE(filtered.rowCount(), 0);
        // An empty kind lifts the filter, so all seven source rows show again.
        filtered.setKind({});
        QCOMPARE(filtered.rowCount(), 7);
    }

    // Every line parses; the payload is the event's JSON, a text stays a
    // text; events not yet shown are written too.
    void savesTheWholeLogAsJsonLines()
    {
        CallEventModel events;
        events.append(recordOf("connection", R"({"state":"connected","previous":"connecting"})", 12));
        events.append(recordOf("unknown", "\"hi \\\"there\\\"\"", 40, "someone"));
        QTRY_COMPARE(events.rowCount(), 2);
        // No wait follows this append, so the event is still pending when the log is written and
        // must come from the queue rather than the rows.
        events.append(recordOf("agent_start_talking", R"({"event_type":"agent_start_talking"})", 2500, "server"));

        // Each line ends with a newline, the last one too, so three events split into four parts
        // with an empty one at the end.
        const QList<QByteArray> lines = events.jsonLines().split('\n');
        QCOMPARE(lines.size(), 4);
        QCOMPARE(lines.last(), QByteArray());
        QList<QJsonObject> objects;
        for (const QByteArray &line : lines.first(3)) {
            QJsonParseError error;
            const QJsonDocument document = QJsonDocument::fromJson(line, &error);
            // Parsing line by line shows that no payload brings a raw line break into the log.
            QVERIFY2(error.error == QJsonParseError::NoError && document.isObject(), line.constData());
            objects.append(document.object());
        }
        QCOMPARE(objects[0].value("kind").toString(), QStringLiteral("connection"));
        QCOMPARE(objects[0].value("elapsed_ms").toInt(), 12);
        // The start at 09.123 plus 12 ms elapsed, written with milliseconds and no zone offset.
        QCOMPARE(objects[0].value("time").toString(), QStringLiteral("2026-12-15T14:05:09.135"));
        QCOMPARE(objects[0].value("payload").toObject().value("state").toString(), QStringLiteral("connected"));
        // The key is left out when the event has no participant, not written as null or empty.
        QVERIFY(!objects[0].contains("participant"));
        // The payload was a bare JSON string with escaped quotes. It comes back as a string with
        // the quotes restored, not wrapped in an object or escaped twice.
        QCOMPARE(objects[1].value("payload").toString(), QStringLiteral("hi \"there\""));
        QCOMPARE(objects[1].value("participant").toString(), QStringLiteral("someone"));
        QCOMPARE(objects[2].value("kind").toString(), QStringLiteral("agent_start_talking"));
        QCOMPARE(objects[2].value("payload").toObject().value("event_type").toString(),
                 QStringLiteral("agent_start_talking"));
    }
};

// Provides a core application without a GUI, whose event loop the batched inserts depend on.
QTEST_GUILESS_MAIN(CallEventModelTest)
#include "tst_call_event_model.moc"
