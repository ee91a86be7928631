// The latency the caller feels, per turn, measured by `kelvra call --turns`
// against the sandbox's agent, reply by reply as the agent accounts for
// them: with known reply delays, with the caller speaking over a reply or
// in a long pause inside one, and with two sentences before one reply.

#include "Sandbox.h"
#include "SpokenAudio.h"
#include "call/TurnLatencyLog.h"
#include "common/SyncWait.h"
#include "rest/RESTClient.h"

#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QProcess>
#include <QTemporaryDir>
#include <QTest>

using namespace Kelvra;

Q_DECLARE_METATYPE(QList<SpokenLine>)

namespace {

// The agent reports, per reply, how long it was from processing the frame
// with the caller's last voiced audio to handing the reply's first audible
// frame to its audio source. The caller's end of speech is stamped here
// before that frame can have left (up to a microphone buffer later: the
// file's buffers carry audio ahead of the clock), and the reply reaches the
// speaker after it was handed, so the figure measured here is never less,
// however late a busy machine takes either stamp. What it adds is this
// machine's path both ways (70 to 140 ms, two busy cores too): a measurement that took
// the wrong audio for the reply is seconds off in these calls.
constexpr double microphoneBufferMs = 100;
constexpr double longestPathMs = 1500;

struct TurnLine {
    QString callId;
    int turn = 0;
    double latencyMs = 0;
};

QList<TurnLine> turnLines(const QByteArray &output)
{
    QList<TurnLine> turns;
    for (const QByteArray &line : output.split('\n')) {
        const QJsonObject object = QJsonDocument::fromJson(line).object();
        if (object.contains(QLatin1String("latency_ms")))
            turns.append({object.value(QLatin1String("call_id")).toString(),
                          object.value(QLatin1String("turn")).toInt(),
                          object.value(QLatin1String("latency_ms")).toDouble()});
    }
    return turns;
}

} // namespace

class TurnLatencyTest : public QObject {
    Q_OBJECT

    std::unique_ptr<Sandbox> m_sandbox;
    QTemporaryDir m_dir;
    QString m_agentId;

    QString database() const { return m_dir.filePath(QStringLiteral("data/quillet/call-latency.sqlite")); }

    // The sandbox's record of the call once it has ended, every member kept.
    QJsonObject endedCall(const QString &callId) const
    {
        QJsonObject call;
        (void)QTest::qWaitFor(
            [&] {
                call = QJsonDocument::fromJson(m_sandbox->getRaw(QStringLiteral("v2/get-call/") + callId)).object();
                return call.value(QLatin1String("call_status")) == QLatin1String("ended");
            },
            30000);
        return call;
    }

private Q_SLOTS:
    void initTestCase()
    {
        if (!Sandbox::inLoopbackNamespace())
            QSKIP("live calls run inside a loopback-only network namespace (scripts/loopback-only)");
        m_sandbox = std::make_unique<Sandbox>();
        QVERIFY2(m_sandbox->isRunning(), qPrintable(m_sandbox->problem()));
        const RESTClient rest(m_sandbox->apiKey(), m_sandbox->baseUrl());
        const Result<QList<Agent>> agents = syncWait(rest.listAgents());
        QVERIFY(agents.ok() && !agents->isEmpty());
        m_agentId = agents->first().agentId;
    }

    void cleanupTestCase()
    {
        if (m_sandbox)
            m_sandbox->setReplyDelay(0);
        m_sandbox.reset();
    }

    // The caller waits for the greeting (7 s) before speaking. Its speech
    // over the reply starts 6 s after its first sentence, when the reply
    // has begun (the agent's 0.6 s wait, recognition and synthesis took 1.5
    // to 3.8 s on two busy cores) and is saying the 4.7 s sentence that
    // echoes it or pausing after it, and ends seconds before the reply's
    // pause does: a measurement that took the reply's second sentence for
    // the answer is off by seconds.
    void everyTurnIsMeasuredAgainstItsReply_data()
    {
        QTest::addColumn<int>("delayMs");
        QTest::addColumn<int>("pauseMs");
        QTest::addColumn<QList<SpokenLine>>("script");
        QTest::addColumn<int>("turns");
        const QList<SpokenLine> twoTurns{{QStringLiteral("hello can you hear me"), 7, 13},
                                         {QStringLiteral("I would like to book an appointment"), 0, 14}};
        QTest::newRow("no delay") << 0 << 0 << twoTurns << 2;
        QTest::newRow("4 s delay") << 4000 << 0 << twoTurns << 2;
        QTest::newRow("the caller speaks over the reply")
            << 0 << 5000
            << QList<SpokenLine>{{QStringLiteral("hello can you hear me I would like to book an appointment for "
                                                 "tomorrow morning"),
                                  7, 6},
                                 {QStringLiteral("sorry one more thing"), 0, 20}}
            << 2;
        QTest::newRow("a long pause inside the reply")
            << 0 << 8000
            << QList<SpokenLine>{{QStringLiteral("hello can you hear me"), 7, 6},
                                 {QStringLiteral("sorry one more thing"), 0, 20}}
            << 2;
        QTest::newRow("two sentences before one reply")
            << 0 << 0
            << QList<SpokenLine>{{QStringLiteral("I would like to book an appointment. For tomorrow morning, please."),
                                  7, 20}}
            << 1;
    }

    void everyTurnIsMeasuredAgainstItsReply()
    {
        QFETCH(int, delayMs);
        QFETCH(int, pauseMs);
        QFETCH(QList<SpokenLine>, script);
        QFETCH(int, turns);
        const QTemporaryDir work;
        const QString microphone = work.filePath(QStringLiteral("caller.wav"));
        QVERIFY(writeSpokenScript(work.path(), script, microphone));
        QCOMPARE(
            m_sandbox->control(
                "PUT", QStringLiteral("_control/agent"),
                QStringLiteral(R"({"reply_delay_ms": %1, "reply_pause_ms": %2})").arg(delayMs).arg(pauseMs).toUtf8()),
            200);
        QProcess kelvra;
        QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
        environment.insert(QStringLiteral("KELVRA_API_KEY"), m_sandbox->apiKey());
        environment.insert(QStringLiteral("XDG_DATA_HOME"), m_dir.filePath(QStringLiteral("data")));
        kelvra.setProcessEnvironment(environment);
        kelvra.start(QStringLiteral(KELVRA_BINARY),
                     {QStringLiteral("--base-url"), m_sandbox->baseUrl(), QStringLiteral("--media-url"),
                      m_sandbox->mediaUrl(), QStringLiteral("call"), m_agentId, QStringLiteral("--seconds"),
                      QStringLiteral("42"), QStringLiteral("--mic"), microphone, QStringLiteral("--speaker"),
                      work.filePath(QStringLiteral("heard.wav")), QStringLiteral("--turns")});
        QVERIFY(kelvra.waitForFinished(90000));
        const QByteArray output = kelvra.readAllStandardOutput();
        QVERIFY2(kelvra.exitCode() == 0, kelvra.readAllStandardError().constData());

        const QList<TurnLine> measured = turnLines(output);
        QVERIFY(!measured.isEmpty());
        // Standard output carries the turn lines and nothing else, for a
        // script to read; the call's events and the SDK's lines go to
        // standard error.
        QCOMPARE(output.trimmed().split('\n').size(), measured.size());
        const QString callId = measured.first().callId;
        const QJsonArray timings = endedCall(callId).value(QLatin1String("agent_turn_timings")).toArray();
        // Per turn: what was measured here, less the agent's own bracket of
        // it, is what this machine's path adds (printed, for the note).
        for (qsizetype i = 0; i < std::min(measured.size(), timings.size()); ++i) {
            const QJsonObject agent = timings.at(i).toObject();
            qInfo("turn %d: measured %.1f ms, agent %d ms (processing %d ms), path %.1f ms", measured[i].turn,
                  measured[i].latencyMs, agent.value(QLatin1String("heard_to_reply_ms")).toInt(),
                  agent.value(QLatin1String("processing_ms")).toInt(),
                  measured[i].latencyMs - agent.value(QLatin1String("heard_to_reply_ms")).toDouble());
        }
        QCOMPARE(measured.size(), turns);
        QCOMPARE(timings.size(), turns);
        for (qsizetype i = 0; i < measured.size(); ++i) {
            const QJsonObject agent = timings.at(i).toObject();
            QCOMPARE(measured[i].turn, int(i + 1));
            QCOMPARE(agent.value(QLatin1String("turn")).toInt(), int(i + 1));
            QCOMPARE(agent.value(QLatin1String("reply_delay_ms")).toInt(), delayMs);
            const double pathMs = measured[i].latencyMs - agent.value(QLatin1String("heard_to_reply_ms")).toDouble();
            QVERIFY2(
                pathMs >= -microphoneBufferMs && pathMs <= longestPathMs,
                qPrintable(QStringLiteral("turn %1 is %2 ms from the reply the agent gave it").arg(i + 1).arg(pathMs)));
        }

        // The figures are kept on this machine, by call.
        MeasuredTurns kept(database());
        const auto keptTurns = kept.turnsOf(callId);
        QVERIFY2(keptTurns.ok(), keptTurns.ok() ? "" : qPrintable(keptTurns.error()));
        QCOMPARE(keptTurns->size(), turns);
        for (qsizetype i = 0; i < keptTurns->size(); ++i) {
            QCOMPARE(keptTurns->at(i).turn, measured[i].turn);
            QVERIFY(std::abs(keptTurns->at(i).latencyMs - measured[i].latencyMs) < 0.1);
        }
    }
};

QTEST_GUILESS_MAIN(TurnLatencyTest)
#include "tst_turn_latency.moc"
