// Two real calls against the sandbox, made by `kelvra call` with the same
// caller and different reply delays, then `kelvra compare` of the two
// (turns paired, latencies measured here and their change) and
// `kelvra test --from-call` of one, as say lines and as clips of the
// recording's caller channel.

#include "Sandbox.h"
#include "SpokenAudio.h"
#include "call/TurnLatencyLog.h"
#include "scenario/ScenarioFile.h"

#include <QDir>
#include <QFile>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QTemporaryDir>
#include <QTest>

#include <yaml-cpp/yaml.h>

namespace {

using Run = Sandbox::ToolRun;

} // namespace

class CompareCallsTest : public QObject {
    Q_OBJECT

    std::unique_ptr<Sandbox> m_sandbox;
    QTemporaryDir m_dir;
    QString m_agentId;
    QString m_callA; // no reply delay
    QString m_callB; // replies 1.5 s later

    // Runs kelvra against the sandbox with its key and this test's data
    // folder (the latencies measured here), in `folder`, standard output
    // into `outputFile` when one is given.
    Run kelvra(const QStringList &arguments, int timeoutMs = 30000, const QString &folder = {},
               const QString &outputFile = {}) const
    {
        return m_sandbox->runKelvraToEnd(QStringLiteral(KELVRA_BINARY), arguments,
                                         m_dir.filePath(QStringLiteral("data")), timeoutMs, folder, outputFile);
    }

    // A call in which the caller says one sentence after the greeting and
    // again later;
    // answers its id once the platform's record has ended.
    QString call(int replyDelayMs) const
    {
        if (m_sandbox->setReplyDelay(replyDelayMs) != 200)
            return {};
        const QString microphone = m_dir.filePath(QStringLiteral("caller.wav"));
        const Run run = kelvra({QStringLiteral("call"), m_agentId, QStringLiteral("--seconds"), QStringLiteral("45"),
                                QStringLiteral("--mic"), microphone, QStringLiteral("--speaker"),
                                m_dir.filePath(QStringLiteral("heard.wav")), QStringLiteral("--turns")},
                               120000);
        if (run.exitCode != 0) {
            qWarning("kelvra call failed: %s", run.errors.constData());
            return {};
        }
        // The sandbox is this test's own: its newest call is this one.
        const QJsonArray calls =
            QJsonDocument::fromJson(m_sandbox->getRaw(QStringLiteral("v2/list-calls?limit=1"))).array();
        const QString id = calls.isEmpty() ? QString() : calls.first()["call_id"].toString();
        // The agent writes the call back once it has left.
        QJsonObject record;
        const bool ended = !id.isEmpty()
            && QTest::qWaitFor(
                [&] {
                    record = QJsonDocument::fromJson(m_sandbox->getRaw(QStringLiteral("v2/get-call/") + id)).object();
                    return record["call_status"] == QLatin1String("ended")
                        && record.contains(QLatin1String("recording_url"));
                },
                30000);
        if (!ended || run.output.isEmpty())
            qWarning("call %s: no ended record with a turn measured: %s\n%s", qPrintable(id), run.output.constData(),
                     QJsonDocument(record).toJson().constData());
        return ended ? id : QString();
    }

private Q_SLOTS:
    void initTestCase()
    {
        if (!Sandbox::inLoopbackNamespace())
            QSKIP("live calls run inside a loopback-only network namespace (scripts/loopback-only)");
        m_sandbox = std::make_unique<Sandbox>();
        QVERIFY2(m_sandbox->isRunning(), qPrintable(m_sandbox->problem()));
        m_agentId = m_sandbox->greetingAgentId();
        QVERIFY(!m_agentId.isEmpty());
        // The caller says its line twice: an agent slow to join on a busy
        // machine may miss the first, which a comparison pairs all the
        // same.
        const QString line = QStringLiteral("I would like to book an appointment");
        QVERIFY(writeSpokenScript(m_dir.path(), {{line, 7, 0}, {line, 14, 16}},
                                  m_dir.filePath(QStringLiteral("caller.wav"))));
        m_callA = call(0);
        QVERIFY(!m_callA.isEmpty());
        m_callB = call(1500);
        QVERIFY(!m_callB.isEmpty());
    }

    void cleanupTestCase()
    {
        if (m_sandbox)
            m_sandbox->setReplyDelay(0);
        m_sandbox.reset();
    }

    void comparesTheTwoCallsTurnByTurn()
    {
        const Run run = kelvra({QStringLiteral("compare"), m_callA, m_callB, QStringLiteral("--json")});
        QVERIFY2(run.exitCode == 0, run.errors.constData());
        const QJsonObject comparison = QJsonDocument::fromJson(run.output).object();
        QCOMPARE(comparison["a"]["call_id"].toString(), m_callA);
        QCOMPARE(comparison["b"]["latency"]["source"].toString(), QStringLiteral("measured here"));
        const QJsonArray turns = comparison["turns"].toArray();
        QVERIFY2(turns.size() >= 2, run.output.constData());
        // The greeting, then the caller's sentence (paired whether or not
        // the two calls heard it alike).
        QCOMPARE(turns[0]["turn_a"].toInt(-1), 0);
        QCOMPARE(turns[0]["turn_b"].toInt(-1), 0);
        const QJsonObject first = turns[1].toObject();
        QCOMPARE(first["turn_a"].toInt(), 1);
        QCOMPARE(first["turn_b"].toInt(), 1);
        QVERIFY(!first["said_a"].toString().isEmpty() && !first["said_b"].toString().isEmpty());
        // Each turn's latency is the one this machine measured in that
        // call, and the second call's agent waited 1.5 s before it replied.
        Kelvra::MeasuredTurns measured(m_dir.filePath(QStringLiteral("data/quillet/call-latency.sqlite")));
        const auto measuredA = measured.turnsOf(m_callA);
        const auto measuredB = measured.turnsOf(m_callB);
        QVERIFY(measuredA.ok() && !measuredA->isEmpty() && measuredB.ok() && !measuredB->isEmpty());
        QCOMPARE(first["latency_ms_a"].toDouble(), measuredA->first().latencyMs);
        QCOMPARE(first["latency_ms_b"].toDouble(), measuredB->first().latencyMs);
        QVERIFY2(first["latency_ms_b"].toDouble() >= 1500,
                 qPrintable(QString::number(first["latency_ms_b"].toDouble())));
        QCOMPARE(first["latency_delta_ms"].toDouble(),
                 first["latency_ms_b"].toDouble() - first["latency_ms_a"].toDouble());
        QCOMPARE(comparison["latency_median_delta_ms"].toDouble(),
                 comparison["b"]["latency"]["median_ms"].toDouble()
                     - comparison["a"]["latency"]["median_ms"].toDouble());

        // As text, to a file: plain markers, no terminal escapes, the totals.
        const Run text = kelvra({QStringLiteral("compare"), m_callA, m_callB});
        QCOMPARE(text.exitCode, 0);
        QVERIFY(!text.output.contains('\x1b'));
        QVERIFY(text.output.contains("median latency"));
        QVERIFY(text.output.contains("turns measured on this machine"));
    }

    void sayWhatIsWrongWithACall()
    {
        const Run unknown = kelvra({QStringLiteral("compare"), m_callA, QStringLiteral("call_nosuch")});
        QCOMPARE(unknown.exitCode, 7); // the platform's message
        QVERIFY2(unknown.errors.contains("call_nosuch"), unknown.errors.constData());
        const Run usage = kelvra({QStringLiteral("compare"), m_callA});
        QCOMPARE(usage.exitCode, 2);
    }

    void writesAScenarioFromACall()
    {
        const QTemporaryDir work;
        const QString sayFile = work.filePath(QStringLiteral("say.yaml"));
        Run run = kelvra({QStringLiteral("test"), QStringLiteral("--from-call"), m_callA}, 30000, work.path(), sayFile);
        QCOMPARE(run.exitCode, 0);
        const YAML::Node said = YAML::LoadFile(sayFile.toStdString());
        QCOMPARE(said["quillet_scenario"].as<int>(), 1);
        QCOMPARE(QString::fromStdString(said["agent"].as<std::string>()), m_agentId);
        QVERIFY(said["turns"].size() >= 1);
        QVERIFY(!said["turns"][0]["say"].as<std::string>().empty());
        const auto readBack = Kelvra::Scenario::ScenarioFile::read(sayFile);
        QVERIFY2(readBack.ok(), readBack.ok() ? "" : qPrintable(readBack.error().text()));

        // With --audio, the file in a folder of its own names its clips
        // relative to itself.
        QVERIFY(QDir(work.path()).mkpath(QStringLiteral("scenarios")));
        const QString audioFile = work.filePath(QStringLiteral("scenarios/audio.yaml"));
        run = kelvra({QStringLiteral("test"), QStringLiteral("--from-call"), m_callA, QStringLiteral("--audio"),
                      QStringLiteral("scenarios/clips")},
                     30000, work.path(), audioFile);
        QVERIFY2(run.exitCode == 0, run.errors.constData());
        const YAML::Node audio = YAML::LoadFile(audioFile.toStdString());
        const auto audioReadBack = Kelvra::Scenario::ScenarioFile::read(audioFile);
        QVERIFY2(audioReadBack.ok(), audioReadBack.ok() ? "" : qPrintable(audioReadBack.error().text()));
        const QString clip = QString::fromStdString(audio["turns"][0]["audio"].as<std::string>());
        QCOMPARE(clip, QStringLiteral("clips/%1-turn-01.wav").arg(m_callA));
        QFile wav(work.filePath(QStringLiteral("scenarios/") + clip));
        QVERIFY(wav.open(QIODevice::ReadOnly));
        const QByteArray bytes = wav.readAll();
        // Mono, with sound: the caller's channel.
        QCOMPARE(bytes.mid(22, 2), QByteArray("\x01\x00", 2));
        QVERIFY(bytes.size() > 44 + 16000);
        int peak = 0;
        for (qsizetype at = 44; at + 1 < bytes.size(); at += 2)
            peak = std::max(peak, std::abs(int(qint16(quint8(bytes[at]) | (quint8(bytes[at + 1]) << 8)))));
        QVERIFY2(peak > 1000, qPrintable(QString::number(peak)));
    }
};

QTEST_GUILESS_MAIN(CompareCallsTest)
#include "tst_compare_calls.moc"
