// The latency the caller feels, per turn, measured by `kelvra call --turns`
// against the sandbox's agent with known reply delays, and checked against
// the agent's own account of where its time went.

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

namespace {

// What the path between the two ends adds to the agent's own account, as
// measured here (80 to 250 ms over twelve turns, asan build): the caller's
// Opus frames and packets, the SFU, the agent's receive buffer and the lag
// of its event loop (its reported end of speech counts from the frame it
// processes, not from the frame's arrival), the way back, webrtcbin's jitter
// buffer, decoding and the receive mixer. The tolerance covers its spread.
constexpr double receivePathMs = 160;
constexpr double toleranceMs = 100;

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

    QString microphone() const { return m_dir.filePath(QStringLiteral("caller.wav")); }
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
        // The caller waits for the greeting, says one sentence, waits for
        // the longest reply (the 4 s delay and the reply itself), says
        // another, and waits again.
        QVERIFY(writeSpokenScript(m_dir.path(),
                                  {{QStringLiteral("hello can you hear me"), 7, 13},
                                   {QStringLiteral("I would like to book an appointment"), 0, 14}},
                                  microphone()));

        const RESTClient rest(m_sandbox->apiKey(), m_sandbox->baseUrl());
        const Result<QList<Agent>> agents = syncWait(rest.listAgents());
        QVERIFY(agents.ok() && !agents->isEmpty());
        m_agentId = agents->first().agentId;
    }

    void cleanupTestCase()
    {
        if (m_sandbox)
            m_sandbox->control("PUT", QStringLiteral("_control/agent"), R"({"reply_delay_ms": 0})");
        m_sandbox.reset();
    }

    void everyTurnMeasuresItsDelay_data()
    {
        QTest::addColumn<int>("delayMs");
        QTest::newRow("no delay") << 0;
        QTest::newRow("4 s") << 4000;
    }

    void everyTurnMeasuresItsDelay()
    {
        QFETCH(int, delayMs);
        QCOMPARE(m_sandbox->control("PUT", QStringLiteral("_control/agent"),
                                    QStringLiteral(R"({"reply_delay_ms": %1})").arg(delayMs).toUtf8()),
                 200);
        QProcess kelvra;
        QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
        environment.insert(QStringLiteral("KELVRA_API_KEY"), m_sandbox->apiKey());
        environment.insert(QStringLiteral("XDG_DATA_HOME"), m_dir.filePath(QStringLiteral("data")));
        kelvra.setProcessEnvironment(environment);
        kelvra.start(QStringLiteral(KELVRA_BINARY),
                     {QStringLiteral("--base-url"), m_sandbox->baseUrl(), QStringLiteral("--media-url"),
                      m_sandbox->mediaUrl(), QStringLiteral("call"), m_agentId, QStringLiteral("--seconds"),
                      QStringLiteral("42"), QStringLiteral("--mic"), microphone(), QStringLiteral("--speaker"),
                      m_dir.filePath(QStringLiteral("heard.wav")), QStringLiteral("--turns")});
        QVERIFY(kelvra.waitForFinished(90000));
        const QByteArray output = kelvra.readAllStandardOutput();
        QVERIFY2(kelvra.exitCode() == 0, kelvra.readAllStandardError().constData());

        const QList<TurnLine> turns = turnLines(output);
        QCOMPARE(turns.size(), 2);
        // Standard output carries the turn lines and nothing else, for a
        // script to read; the call's events and the SDK's lines go to
        // standard error.
        QCOMPARE(output.trimmed().split('\n').size(), turns.size());
        const QString callId = turns.first().callId;
        QVERIFY(!callId.isEmpty());
        const QJsonArray timings = endedCall(callId).value(QLatin1String("agent_turn_timings")).toArray();
        QCOMPARE(timings.size(), 2);
        // Per turn: what the client measured, less the delay and the agent's
        // own time, is what this machine's path adds (printed, for the note).
        QList<double> rest;
        for (qsizetype i = 0; i < turns.size(); ++i) {
            const QJsonObject agent = timings.at(i).toObject();
            QCOMPARE(turns[i].turn, int(i + 1));
            QCOMPARE(agent.value(QLatin1String("reply_delay_ms")).toInt(), delayMs);
            const double agentMs = agent.value(QLatin1String("end_of_speech_ms")).toDouble()
                + agent.value(QLatin1String("processing_ms")).toDouble()
                + agent.value(QLatin1String("lead_in_ms")).toDouble();
            rest.append(turns[i].latencyMs - delayMs - agentMs);
            qInfo("turn %d: client %.1f ms, delay %d ms, agent %.0f ms, rest %.1f ms", turns[i].turn,
                  turns[i].latencyMs, delayMs, agentMs, rest.last());
        }
        for (qsizetype i = 0; i < turns.size(); ++i) {
            QVERIFY(turns[i].latencyMs >= delayMs);
            QVERIFY2(std::abs(rest[i] - receivePathMs) <= toleranceMs,
                     qPrintable(QStringLiteral("turn %1 is %2 ms off").arg(i + 1).arg(rest[i] - receivePathMs)));
        }

        // The figures are kept on this machine, by call.
        MeasuredTurns measured(database());
        const auto kept = measured.turnsOf(callId);
        QVERIFY2(kept.ok(), kept.ok() ? "" : qPrintable(kept.error()));
        QCOMPARE(kept->size(), 2);
        for (qsizetype i = 0; i < kept->size(); ++i) {
            QCOMPARE(kept->at(i).turn, turns[i].turn);
            QVERIFY(std::abs(kept->at(i).latencyMs - turns[i].latencyMs) < 0.1);
        }
    }
};

QTEST_GUILESS_MAIN(TurnLatencyTest)
#include "tst_turn_latency.moc"
