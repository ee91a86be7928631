// The call event messages of a live call: who may send them, how they parse,
// and what each one changes.

#include "call/CallEvents.h"

#include <QTest>

using namespace Kelvra;

namespace {

// Feeds raw data messages to dispatchCallEvent and gathers what comes out (transcripts, talking
// changes and critical log lines) in a Recorded, which the table-driven test compares with its
// row. The free function dispatch installs its own message handler and points a global at its
// local Recorded for the length of one call, then undoes both, so two such calls must not overlap.
// The remaining tests cover how a payload is classified and turned into JSON, and how a transcript
// entry is encoded and identified.
struct Recorded {
    QList<Transcript> transcripts;
    QList<bool> talking;
    QStringList logLines;
};

// A Qt message handler is a plain function without a context argument, so the place to record in
// has to be global. It is null except during dispatch.
Recorded *recording = nullptr;
QtMessageHandler previousHandler = nullptr;

// Captures critical messages whose category ends in ".KelvraClient" and hands the rest to the
// handler that was there before, so that other warnings and Qt Test's own handling of messages
// keep working.
void recordMessage(QtMsgType type, const QMessageLogContext &context, const QString &message)
{
    if (recording && type == QtCriticalMsg && QByteArray(context.category).endsWith(".KelvraClient"))
        recording->logLines.append(message);
    else
        previousHandler(type, context, message);
}

Recorded dispatch(const std::optional<QString> &identity, const QByteArray &payload)
{
    Recorded recorded;
    recording = &recorded;
    previousHandler = qInstallMessageHandler(recordMessage);
    // Both callbacks write into the local Recorded, so whatever the call delivers must arrive
    // before it returns.
    dispatchCallEvent(identity, payload,
                      CallEventSink{[&](const Transcript &t) { recorded.transcripts.append(t); },
                                    [&](bool talking) { recorded.talking.append(talking); }});
    // The old handler returns before `recording` is cleared and the local goes out of scope, so no
    // later message can be written to a dead object.
    qInstallMessageHandler(previousHandler);
    recording = nullptr;
    return recorded;
}

using Entries = QList<TranscriptEntry>;

} // namespace

class CallEventsTest : public QObject {
    Q_OBJECT

private Q_SLOTS:
    void dispatch_data()
    {
        QTest::addColumn<std::optional<QString>>("identity");
        QTest::addColumn<QByteArray>("payload");
        QTest::addColumn<QList<Transcript>>("transcripts");
        QTest::addColumn<QList<bool>>("talking");
        // Separates two ways of delivering nothing. Text that does not parse, or a bare string or
        // number, logs one line; an array, or an object that is not a usable event, is dropped
        // with none.
        QTest::addColumn<int>("logLines");

        const std::optional<QString> server(QStringLiteral("server"));
        const QByteArray update =
            R"({"event_type":"update","transcript":[{"role":"agent","content":"Hello"},{"role":"user","content":"Hi there"}]})";
        const Transcript updated{Entries{{"agent", "Hello"}, {"user", "Hi there"}}};

        QTest::newRow("update delivers the whole transcript")
            << server << update << QList<Transcript>{updated} << QList<bool>{} << 0;
        // Members that are not needed are skipped, in the event and in its entries, and a role is
        // free text: "x-bot" comes through as it is.
        QTest::newRow("update with extra members")
            << server
            << QByteArray(
                   R"({"event_type":"update","call_id":"c","ts":1,"transcript":[{"role":"x-bot","content":"a","words":[]}]})")
            << QList<Transcript>{Transcript{Entries{{"x-bot", "a"}}}} << QList<bool>{} << 0;
        // One delivery of an empty transcript is expected, which differs from no delivery: the
        // listener has to clear what it shows.
        QTest::newRow("empty update empties the transcript")
            << server << QByteArray(R"({"event_type":"update","transcript":[]})") << QList<Transcript>{Transcript{}}
            << QList<bool>{} << 0;
        // Equal entries have equal ids, yet they must not be merged on the way.
        QTest::newRow("repeated entries are both delivered")
            << server
            << QByteArray(
                   R"({"event_type":"update","transcript":[{"role":"user","content":"ok"},{"role":"user","content":"ok"}]})")
            << QList<Transcript>{Transcript{Entries{{"user", "ok"}, {"user", "ok"}}}} << QList<bool>{} << 0;
        QTest::newRow("start talking") << server << QByteArray(R"({"event_type":"agent_start_talking"})")
                                       << QList<Transcript>{} << QList<bool>{true} << 0;
        QTest::newRow("stop talking") << server << QByteArray(R"({"event_type":"agent_stop_talking","x":1})")
                                      << QList<Transcript>{} << QList<bool>{false} << 0;
        QTest::newRow("metadata is ignored") << server << QByteArray(R"({"event_type":"metadata","call":{}})")
                                             << QList<Transcript>{} << QList<bool>{} << 0;
        QTest::newRow("letter case differs") << server << QByteArray(R"({"event_type":"Agent_Start_Talking"})")
                                             << QList<Transcript>{} << QList<bool>{} << 0;
        QTest::newRow("unknown event") << server << QByteArray(R"({"event_type":"ping"})") << QList<Transcript>{}
                                       << QList<bool>{} << 0;
        // One capital letter is enough to make the sender someone else: the identity is compared
        // with letter case.
        QTest::newRow("another participant")
            << std::optional<QString>(QStringLiteral("Server")) << update << QList<Transcript>{} << QList<bool>{} << 0;
        // From the server such text would log a line, as "hello" does below. Zero lines here mean
        // that the sender is checked before the payload is parsed.
        QTest::newRow("another participant's garbage is not even parsed")
            << std::optional<QString>(QStringLiteral("caller")) << QByteArray("not json") << QList<Transcript>{}
            << QList<bool>{} << 0;
        // A missing identity does not pass for the server, although the payload is a good update.
        QTest::newRow("no identity") << std::optional<QString>() << update << QList<Transcript>{} << QList<bool>{} << 0;
        QTest::newRow("array is dropped silently")
            << server << QByteArray(R"([{"event_type":"update"}])") << QList<Transcript>{} << QList<bool>{} << 0;
        QTest::newRow("array of numbers is dropped silently")
            << server << QByteArray("[1,2]") << QList<Transcript>{} << QList<bool>{} << 0;
        // Unlike the complete arrays above, this one logs, so a payload is parsed to its end
        // before it is dropped for being an array.
        QTest::newRow("broken array") << server << QByteArray("[1,") << QList<Transcript>{} << QList<bool>{} << 1;
        // The object in front is complete and would report talking by itself; the text after it
        // spoils the whole message.
        QTest::newRow("text after the object") << server << QByteArray(R"({"event_type":"agent_start_talking"} x)")
                                               << QList<Transcript>{} << QList<bool>{} << 1;
        // The event type can be read before the broken "tru", but nothing is acted on until the
        // whole payload has parsed.
        QTest::newRow("broken member after a known event type")
            << server << QByteArray(R"({"event_type":"agent_start_talking","x":tru})") << QList<Transcript>{}
            << QList<bool>{} << 1;
        QTest::newRow("empty object is dropped")
            << server << QByteArray("{}") << QList<Transcript>{} << QList<bool>{} << 0;
        QTest::newRow("event type not a string")
            << server << QByteArray(R"({"event_type":3})") << QList<Transcript>{} << QList<bool>{} << 0;
        QTest::newRow("not JSON at all") << server << QByteArray("hello") << QList<Transcript>{} << QList<bool>{} << 1;
        // Valid JSON, but neither an object nor an array, so it is logged in the same way as
        // broken text.
        QTest::newRow("bare JSON string")
            << server << QByteArray(R"("update")") << QList<Transcript>{} << QList<bool>{} << 1;
        QTest::newRow("bare number") << server << QByteArray("42") << QList<Transcript>{} << QList<bool>{} << 1;
        // A missing transcript is not taken for an empty one: nothing is delivered, so a listener
        // keeps what it has.
        QTest::newRow("update without transcript")
            << server << QByteArray(R"({"event_type":"update"})") << QList<Transcript>{} << QList<bool>{} << 0;
        // One incomplete entry drops the update as a whole; no shortened transcript is delivered.
        QTest::newRow("update with an entry lacking content")
            << server << QByteArray(R"({"event_type":"update","transcript":[{"role":"agent"}]})") << QList<Transcript>{}
            << QList<bool>{} << 0;
        // The number is not turned into the text "5"; content has to be a JSON string.
        QTest::newRow("update with a number as content")
            << server << QByteArray(R"({"event_type":"update","transcript":[{"role":"agent","content":5}]})")
            << QList<Transcript>{} << QList<bool>{} << 0;
    }

    void dispatch()
    {
        QFETCH(std::optional<QString>, identity);
        QFETCH(QByteArray, payload);
        QFETCH(QList<Transcript>, transcripts);
        QFETCH(QList<bool>, talking);
        QFETCH(int, logLines);
        // The leading :: is needed because inside the class the plain name finds this slot, which
        // takes no arguments.
        const Recorded recorded = ::dispatch(identity, payload);
        QCOMPARE(recorded.transcripts, transcripts);
        QCOMPARE(recorded.talking, talking);
        QCOMPARE(recorded.logLines.size(), logLines);
        for (const QString &line : recorded.logLines)
            QVERIFY2(line.startsWith(QStringLiteral("Error decoding data received: ")), qPrintable(line));
    }

    // What the event inspector lists a data message as, and the JSON it
    // keeps of it: always one line that parses.
    void dataMessageKindAndJson_data()
    {
        QTest::addColumn<QByteArray>("payload");
        QTest::addColumn<QString>("kind");
        QTest::addColumn<QByteArray>("json");
        QTest::newRow("update") << QByteArray(R"({"event_type":"update","transcript":[]})") << "update"
                                << QByteArray(R"({"event_type":"update","transcript":[]})");
        QTest::newRow("start talking, indented JSON made one line")
            << QByteArray("{\n  \"event_type\": \"agent_start_talking\"\n}") << "agent_start_talking"
            << QByteArray(R"({"event_type":"agent_start_talking"})");
        QTest::newRow("stop talking") << QByteArray(R"({"event_type":"agent_stop_talking"})") << "agent_stop_talking"
                                      << QByteArray(R"({"event_type":"agent_stop_talking"})");
        // QJsonObject keeps its members sorted by name, so "a" moves ahead of "event_type". The
        // JSON kept is therefore equal in content to what arrived, but not always byte for byte.
        QTest::newRow("metadata, members in Qt's order")
            << QByteArray(R"({"event_type":"metadata","a":1})") << "metadata"
            << QByteArray(R"({"a":1,"event_type":"metadata"})");
        QTest::newRow("another event type is unknown")
            << QByteArray(R"({"event_type":"ping"})") << "unknown" << QByteArray(R"({"event_type":"ping"})");
        QTest::newRow("letter case counts")
            << QByteArray(R"({"event_type":"Update"})") << "unknown" << QByteArray(R"({"event_type":"Update"})");
        QTest::newRow("an array") << QByteArray("[1,2]") << "unknown" << QByteArray("[1,2]");
        // Text that does not parse is wrapped as a JSON string, with its quotes and line break
        // escaped, so the result is still one line of valid JSON.
        QTest::newRow("not JSON, kept as a string")
            << QByteArray("hi \"there\"\n") << "unknown" << QByteArray("\"hi \\\"there\\\"\\n\"");
        QTest::newRow("a DEL escaped") << QByteArray("{\"x\":\"a\x7f\"}") << "unknown"
                                       << QByteArray("{\"x\":\"a\\u007f\"}");
    }

    void dataMessageKindAndJson()
    {
        QFETCH(QByteArray, payload);
        QFETCH(QString, kind);
        QFETCH(QByteArray, json);
        QCOMPARE(dataMessageKind(payload), kind);
        QCOMPARE(dataMessageJson(payload), json);
        // Holds for "unknown" as well: a kind returned for a payload has to be in the list of
        // kinds, so a new one must be added in both places.
        QVERIFY(callEventKinds().contains(kind));
    }

    void entriesRoundTripAndShareIdentity()
    {
        // The quotes and the line break have to survive escaping and unescaping for the decoded
        // entry to be equal.
        const TranscriptEntry entry{QStringLiteral("agent"), QStringLiteral("Hi \"you\"\n")};
        const Result<QByteArray> encoded = Json::encode(entry);
        QVERIFY(encoded.ok());
        const Result<TranscriptEntry> decoded = Json::decode<TranscriptEntry>(*encoded);
        QVERIFY(decoded.ok());
        QCOMPARE(*decoded, entry);
        // Built apart from the same role and words: one identity.
        QCOMPARE(decoded->id(), entry.id());
        // The id is the role, a colon and the content as it is, without JSON escaping. It follows
        // from the values alone, so decoding the same entry again gives the same id.
        QCOMPARE(entry.id(), QStringLiteral("agent:Hi \"you\"\n"));
        // Each half counts: changing just the role, or just the content, must give another id.
        QVERIFY(TranscriptEntry(QStringLiteral("user"), entry.content).id() != entry.id());
        QVERIFY(TranscriptEntry(entry.role, QStringLiteral("Hi")).id() != entry.id());
    }
};

QTEST_GUILESS_MAIN(CallEventsTest)
#include "tst_call_events.moc"
