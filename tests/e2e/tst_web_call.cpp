// Live web calls through KelvraClient against the sandbox: the real REST
// API, the real LiveKit server and the sandbox's talking agent, inside a
// loopback-only network namespace.

#include "OutputCapture.h"
#include "Sandbox.h"
#include "SpokenAudio.h"
#include "call/KelvraClient.h"
#include "common/SyncWait.h"

#include <QDataStream>
#include <QFile>
#include <QProcess>
#include <QRegularExpression>
#include <QScopeGuard>
#include <QTemporaryDir>
#include <QTest>

using namespace Kelvra;
using LiveKit::ConnectionState;

namespace {

// The loudest sample of a 16-bit PCM WAV file, 0 when it has no audio.
int peakOfWav(const QString &path)
{
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly))
        return 0;
    const QByteArray bytes = file.readAll();
    const qsizetype data = bytes.indexOf("data");
    if (data < 0)
        return 0;
    int peak = 0;
    for (qsizetype i = data + 8; i + 1 < bytes.size(); i += 2) {
        const qint16 sample = qint16(quint8(bytes[i]) | (quint8(bytes[i + 1]) << 8));
        peak = std::max(peak, std::abs(int(sample)));
    }
    return peak;
}

// The status lines the client prints to standard output while `run` runs.
QStringList printedLines(const std::function<void()> &run)
{
    OutputCapture output;
    run();
    return output.lines();
}

QStringList startingWith(const QStringList &lines, const QString &prefix)
{
    QStringList found;
    for (const QString &line : lines) {
        if (line.startsWith(prefix))
            found.append(line);
    }
    return found;
}

const QString createdLine = QStringLiteral("createWebCall: ");
const QString connectLine = QStringLiteral("connect: ");
const QString stateLine = QStringLiteral("Did update connectionState ");

// What one call reported, in order.
struct Observed {
    QList<CallState> states;
    QList<ConnectionState> connection;
    QList<Transcript> transcripts;
    QList<bool> talking;
    QList<LiveKit::RoomError> errors;
    // The call states and errors in the order they were reported.
    QStringList reports;

    bool heard(const QString &role) const
    {
        return !transcripts.isEmpty()
            && std::any_of(transcripts.last().transcript.begin(), transcripts.last().transcript.end(),
                           [&](const TranscriptEntry &entry) { return entry.role == role; });
    }
};

void observe(KelvraClient &client, Observed &observed)
{
    client.onCallState = [&](CallState state) {
        observed.states.append(state);
        observed.reports.append(state == CallState::connected ? QStringLiteral("connected")
                                                              : QStringLiteral("disconnected"));
    };
    client.onTranscript = [&](const Transcript &transcript) { observed.transcripts.append(transcript); };
    client.onError = [&](const LiveKit::RoomError &error) {
        observed.errors.append(error);
        observed.reports.append(QStringLiteral("error"));
    };
    QObject::connect(&client, &KelvraClient::isAgentTalkingChanged, &client,
                     [&](bool talking) { observed.talking.append(talking); });
    QObject::connect(&client, &KelvraClient::connectionStateChanged, &client,
                     [&](ConnectionState state, ConnectionState) { observed.connection.append(state); });
}

} // namespace

class WebCallTest : public QObject {
    Q_OBJECT

    std::unique_ptr<Sandbox> m_sandbox;
    QTemporaryDir m_audio;
    QString m_agentId;
    QString m_greeting;

    QString microphone() const { return m_audio.filePath(QStringLiteral("phrase.wav")); }

    std::unique_ptr<KelvraClient> client(const QString &speaker = {}, const QString &apiKey = {})
    {
        LiveKit::AudioDevices devices{.microphoneWav = microphone()};
        if (speaker.isEmpty())
            devices.muteSpeaker = true;
        else
            devices.speakerWav = speaker;
        return std::make_unique<KelvraClient>(apiKey.isEmpty() ? m_sandbox->apiKey() : apiKey, m_sandbox->baseUrl(),
                                              devices);
    }

    // The call as the platform recorded it, once it has ended.
    std::optional<CallDetails> endedCall(const QString &callId) const
    {
        const RESTClient rest(m_sandbox->apiKey(), m_sandbox->baseUrl());
        std::optional<CallDetails> ended;
        (void)QTest::qWaitFor(
            [&] {
                const Result<QList<CallDetails>> calls = syncWait(rest.listCalls({}, SortOrder::descending, 100));
                for (const CallDetails &each : calls.ok() ? *calls : QList<CallDetails>()) {
                    if (each.callId == callId && each.callStatus == QLatin1String("ended"))
                        ended = each;
                }
                return ended.has_value();
            },
            30000);
        return ended;
    }

    // Starts a call with the agent and waits until it is connected: the
    // call's details, or nothing once the test has failed.
    std::optional<WebCallDetails> startConnected(KelvraClient &call, const Observed &observed) const
    {
        const Result<WebCallDetails, CallError> started =
            syncWait(call.startConversation(m_agentId, m_sandbox->mediaUrl()));
        if (!QTest::qVerify(started.ok(), "started.ok()", started.ok() ? "" : qPrintable(describe(started.error())),
                            __FILE__, __LINE__))
            return std::nullopt;
        const bool connected = QTest::qWaitFor([&] { return observed.states.contains(CallState::connected); }, 10000);
        if (!QTest::qVerify(connected, "connected", "the call did not connect", __FILE__, __LINE__))
            return std::nullopt;
        return *started;
    }

    static bool setLoopbackUp(bool up)
    {
        return QProcess::execute(QStringLiteral("ip"),
                                 {QStringLiteral("link"), QStringLiteral("set"), QStringLiteral("lo"),
                                  up ? QStringLiteral("up") : QStringLiteral("down")})
            == 0;
    }

private Q_SLOTS:
    void initTestCase()
    {
        if (!Sandbox::inLoopbackNamespace())
            QSKIP("live calls run inside a loopback-only network namespace (scripts/loopback-only)");
        m_sandbox = std::make_unique<Sandbox>();
        QVERIFY2(m_sandbox->isRunning(), qPrintable(m_sandbox->problem()));
        // The caller speaks after a pause, once the agent is there to hear it
        // (audio sent before the agent subscribes reaches nobody).
        const QString spoken = m_audio.filePath(QStringLiteral("spoken.wav"));
        QCOMPARE(QProcess::execute(QStringLiteral("espeak-ng"),
                                   {QStringLiteral("-v"), QStringLiteral("en-us"), QStringLiteral("-w"), spoken,
                                    QStringLiteral("hello can you hear me, I would like to book an appointment")}),
                 0);
        QCOMPARE(QProcess::execute(QStringLiteral("sox"),
                                   {spoken, microphone(), QStringLiteral("pad"), QStringLiteral("1.5")}),
                 0);

        // An agent whose LLM configuration has a begin message: its greeting.
        const RESTClient rest(m_sandbox->apiKey(), m_sandbox->baseUrl());
        const Result<QList<Llm>> llms = syncWait(rest.listLlms());
        const Result<QList<Agent>> agents = syncWait(rest.listAgents());
        QVERIFY(llms.ok() && agents.ok());
        for (const Agent &agent : *agents) {
            for (const Llm &llm : *llms) {
                if (m_agentId.isEmpty() && llm.llmWebsocketUrl == agent.llmWebsocketUrl && llm.beginMessage) {
                    m_agentId = agent.agentId;
                    m_greeting = *llm.beginMessage;
                }
            }
        }
        QVERIFY(!m_agentId.isEmpty());
    }

    void cleanupTestCase() { m_sandbox.reset(); }

    void conversationWithTheAgent()
    {
        const QString speaker = m_audio.filePath(QStringLiteral("heard.wav"));
        std::unique_ptr<KelvraClient> call = client(speaker);
        Observed observed;
        observe(*call, observed);

        std::optional<Result<WebCallDetails, CallError>> starting;
        const QStringList printed = printedLines(
            [&] { starting.emplace(syncWait(call->startConversation(m_agentId, m_sandbox->mediaUrl()))); });
        const Result<WebCallDetails, CallError> &started = *starting;
        QVERIFY2(started.ok(), started.ok() ? "" : qPrintable(describe(started.error())));
        QTRY_COMPARE_WITH_TIMEOUT(observed.states.value(0, CallState::disconnected), CallState::connected, 10000);

        // The call's details once created, the room's two changes, then the
        // details again once connected with the microphone on; the token is
        // never printed.
        QStringList status;
        for (const QString &line : printed) {
            if (line.startsWith(createdLine) || line.startsWith(stateLine) || line.startsWith(connectLine))
                status.append(line);
        }
        QCOMPARE(status.size(), 4);
        QVERIFY(status[0].startsWith(createdLine) && status[0].contains(started->callId));
        QCOMPARE(status[1], stateLine + ".disconnected -> .connecting");
        QCOMPARE(status[2], stateLine + ".connecting -> .connected");
        QVERIFY(status[3].startsWith(connectLine) && status[3].contains(started->callId));
        QCOMPARE(observed.connection,
                 (QList<ConnectionState>{ConnectionState::connecting, ConnectionState::connected}));
        QVERIFY(!printed.join(QLatin1Char('\n')).contains(started->accessToken));

        QTRY_VERIFY_WITH_TIMEOUT(!observed.transcripts.isEmpty(), 20000);
        QCOMPARE(observed.transcripts.first().transcript.value(0),
                 (TranscriptEntry{QStringLiteral("agent"), m_greeting}));
        QTRY_VERIFY_WITH_TIMEOUT(observed.talking.contains(true) && observed.talking.endsWith(false), 20000);
        QTRY_VERIFY_WITH_TIMEOUT(observed.heard(QStringLiteral("user")), 40000);

        call->stopConversation();
        QTRY_VERIFY_WITH_TIMEOUT(observed.states.size() >= 2 && observed.states.last() == CallState::disconnected,
                                 10000);
        QVERIFY(observed.errors.isEmpty());
        QVERIFY2(peakOfWav(speaker) > 3000, "the agent's voice was recorded as silence");

        const std::optional<CallDetails> finished = endedCall(started->callId);
        QVERIFY(finished);
        QCOMPARE(finished->callType, QStringLiteral("web_call"));
        QVERIFY(finished->transcript->startsWith(QStringLiteral("Agent: ") + m_greeting));
        QVERIFY(finished->transcript->contains(QStringLiteral("\nUser: ")));
    }

    // What the caller says while muted never reaches the agent: it hears
    // silence, and the call's transcript has the sentences before and after.
    void mutedSpeechIsNotHeard()
    {
        QTemporaryDir dir;
        const QString microphone = dir.filePath(QStringLiteral("caller.wav"));
        QVERIFY(writeSpokenScript(dir.path(),
                                  {{QStringLiteral("hello can you hear me"), 7, 9},
                                   {QStringLiteral("I would like to book an appointment"), 0, 3},
                                   {QStringLiteral("thank you goodbye"), 0, 6}},
                                  microphone));

        KelvraClient call(m_sandbox->apiKey(), m_sandbox->baseUrl(),
                          LiveKit::AudioDevices{.microphoneWav = microphone, .muteSpeaker = true});
        Observed observed;
        observe(call, observed);
        // The microphone's level is read before mute: it shows the muted
        // sentence start and end.
        bool heardWhileMuted = false;
        int quietReports = 0;
        QObject::connect(&call, &KelvraClient::microphoneLevelChanged, &call, [&](double dbfs) {
            if (dbfs > -30) {
                heardWhileMuted = true;
                quietReports = 0;
            } else {
                ++quietReports;
            }
        });
        const auto callerEntries = [&] {
            QStringList said;
            for (const TranscriptEntry &entry :
                 observed.transcripts.isEmpty() ? QList<TranscriptEntry>() : observed.transcripts.last().transcript)
                if (entry.role == QLatin1String("user"))
                    said.append(entry.content);
            return said;
        };
        const std::optional<WebCallDetails> started = startConnected(call, observed);
        QVERIFY(started);
        QTRY_COMPARE_WITH_TIMEOUT(callerEntries().size(), 1, 30000);
        call.setMicrophoneMuted(true);
        heardWhileMuted = false;
        QTRY_VERIFY_WITH_TIMEOUT(heardWhileMuted && quietReports >= 10, 30000);
        call.setMicrophoneMuted(false);
        QTRY_COMPARE_WITH_TIMEOUT(callerEntries().size(), 2, 30000);
        call.stopConversation();
        QTRY_VERIFY_WITH_TIMEOUT(!observed.states.isEmpty() && observed.states.last() == CallState::disconnected,
                                 10000);

        const std::optional<CallDetails> finished = endedCall(started->callId);
        QVERIFY(finished && finished->transcript);
        const QStringList lines = finished->transcript->split(QLatin1Char('\n'));
        const QStringList callerLines = lines.filter(QRegularExpression(QStringLiteral("^User: ")));
        QCOMPARE(callerLines.size(), 2);
        QVERIFY2(!finished->transcript->contains(QStringLiteral("appointment")), qPrintable(*finished->transcript));
    }

    void invalidKeyFailsBeforeTheRoom()
    {
        std::unique_ptr<KelvraClient> call = client({}, QStringLiteral("not-a-key"));
        Observed observed;
        observe(*call, observed);
        std::optional<Result<WebCallDetails, CallError>> starting;
        const QStringList printed = printedLines(
            [&] { starting.emplace(syncWait(call->startConversation(m_agentId, m_sandbox->mediaUrl()))); });
        const Result<WebCallDetails, CallError> &started = *starting;
        QVERIFY(!started.ok());
        QVERIFY(std::holds_alternative<Error>(started.error()));
        QCOMPARE(std::get<Error>(started.error()).kind, Error::Kind::PlatformMessage);
        // The room is never touched: each of its changes would print a line.
        QCOMPARE(startingWith(printed, connectLine), QStringList{connectLine + describe(started.error())});
        QVERIFY(startingWith(printed, createdLine).isEmpty());
        QVERIFY(startingWith(printed, stateLine).isEmpty());
        QVERIFY(observed.connection.isEmpty());

        // A key set afterwards is the one the next call is created with.
        call->setApiKey(m_sandbox->apiKey());
        QVERIFY(startConnected(*call, observed));
        call->stopConversation();
        QTRY_VERIFY_WITH_TIMEOUT(observed.states.last() == CallState::disconnected, 10000);
    }

    // The leave takes a round trip; the client is gone before it ends, and
    // nothing may touch it afterwards (ASan reports any use).
    void destroyedWhileLeaving()
    {
        std::unique_ptr<KelvraClient> call = client();
        Observed observed;
        observe(*call, observed);
        const std::optional<WebCallDetails> started = startConnected(*call, observed);
        QVERIFY(started);
        call->stopConversation();
        call.reset();
        // The platform ends the call once the leave is through.
        QVERIFY(endedCall(started->callId));
        QCOMPARE(observed.reports, QStringList{QStringLiteral("connected")});
    }

    void shortNetworkDropReconnects()
    {
        std::unique_ptr<KelvraClient> call = client();
        Observed observed;
        observe(*call, observed);
        QVERIFY(startConnected(*call, observed));
        // The agent is there (it greeted), so the call is not ended for an
        // agent that never came while the network is down.
        QTRY_VERIFY_WITH_TIMEOUT(!observed.transcripts.isEmpty(), 20000);

        // Down until the room notices the silence (its ping time-out): a
        // shorter one is bridged by TCP and ICE without anyone noticing.
        QVERIFY(setLoopbackUp(false));
        const bool noticed =
            QTest::qWaitFor([&] { return observed.connection.contains(ConnectionState::reconnecting); }, 40000);
        QVERIFY(setLoopbackUp(true));
        QVERIFY(noticed);

        QTRY_VERIFY_WITH_TIMEOUT(observed.connection.last() == ConnectionState::connected, 40000);
        QVERIFY(!observed.states.contains(CallState::disconnected));
        QVERIFY(observed.errors.isEmpty());
        call->stopConversation();
        QTRY_VERIFY_WITH_TIMEOUT(observed.states.last() == CallState::disconnected, 10000);
    }

    // Longer than the server's ping time-out and the room's reconnect
    // time-out together: the room gives up, and says why before it reports
    // the end.
    void networkLossReportsTheErrorThenTheEnd()
    {
        std::unique_ptr<KelvraClient> call = client();
        Observed observed;
        observe(*call, observed);
        QVERIFY(startConnected(*call, observed));
        QTRY_VERIFY_WITH_TIMEOUT(!observed.transcripts.isEmpty(), 20000);

        QVERIFY(setLoopbackUp(false));
        const auto restore = qScopeGuard([] { setLoopbackUp(true); });
        bool ended = false;
        const QStringList printed = printedLines(
            [&] { ended = QTest::qWaitFor([&] { return observed.states.contains(CallState::disconnected); }, 90000); });
        QVERIFY(ended);
        QCOMPARE(observed.reports, (QStringList{"connected", "error", "disconnected"}));
        QCOMPARE(observed.errors.size(), 1);
        QVERIFY(observed.errors.first().type != LiveKit::RoomError::Type::cancelled);
        QVERIFY(observed.connection.endsWith(ConnectionState::disconnected));
        QVERIFY(startingWith(printed, stateLine).contains(stateLine + ".connected -> .reconnecting"));
        QCOMPARE(startingWith(printed, stateLine).last(), stateLine + ".reconnecting -> .disconnected");
        QCOMPARE(startingWith(printed, stateLine).size(), observed.connection.size() - 2);
    }

    // One client for every call, as the application keeps it: the second
    // call behaves as the first, with a microphone or without one (each
    // call then stays connected without it).
    void twoCallsOnOneClient_data()
    {
        QTest::addColumn<bool>("withMicrophone");
        QTest::newRow("microphone") << true;
        QTest::newRow("no microphone") << false;
    }

    void twoCallsOnOneClient()
    {
        QFETCH(bool, withMicrophone);
        const QString missing = m_audio.filePath(QStringLiteral("no-such-microphone.wav"));
        KelvraClient call(
            m_sandbox->apiKey(), m_sandbox->baseUrl(),
            LiveKit::AudioDevices{.microphoneWav = withMicrophone ? microphone() : missing, .muteSpeaker = true});
        Observed observed;
        observe(call, observed);
        for (int round = 1; round <= 2; ++round) {
            const qsizetype heardBefore = observed.transcripts.size();
            const Result<WebCallDetails, CallError> started =
                syncWait(call.startConversation(m_agentId, m_sandbox->mediaUrl()));
            if (withMicrophone) {
                QVERIFY2(started.ok(), started.ok() ? "" : qPrintable(describe(started.error())));
            } else {
                QVERIFY(!started.ok());
                QVERIFY(std::holds_alternative<LiveKit::RoomError>(started.error()));
                QCOMPARE(std::get<LiveKit::RoomError>(started.error()).type,
                         LiveKit::RoomError::Type::microphoneFailure);
            }
            QTRY_COMPARE_WITH_TIMEOUT(observed.connection.count(ConnectionState::connected), round, 10000);
            QTRY_COMPARE_WITH_TIMEOUT(observed.states.count(CallState::connected), round, 10000);
            // The agent greets every call.
            QTRY_VERIFY_WITH_TIMEOUT(observed.transcripts.size() > heardBefore, 20000);
            QCOMPARE(observed.transcripts.last().transcript.value(0),
                     (TranscriptEntry{QStringLiteral("agent"), m_greeting}));

            call.stopConversation();
            QTRY_VERIFY_WITH_TIMEOUT(observed.connection.last() == ConnectionState::disconnected
                                         && observed.states.last() == CallState::disconnected,
                                     10000);
        }
        QVERIFY(observed.errors.isEmpty());
    }

    // The agent leaving the room (as after a crash: the room stays open)
    // ends the call with an error that says so.
    void agentLeavingEndsTheCall()
    {
        std::unique_ptr<KelvraClient> call = client();
        Observed observed;
        observe(*call, observed);
        QVERIFY(startConnected(*call, observed));
        QTRY_VERIFY_WITH_TIMEOUT(!observed.talking.isEmpty(), 20000); // the agent is there

        QCOMPARE(m_sandbox->control("POST", QStringLiteral("_control/agents-vanish")), 200);
        QTRY_VERIFY_WITH_TIMEOUT(observed.states.last() == CallState::disconnected, 20000);
        QCOMPARE(observed.errors,
                 (QList<LiveKit::RoomError>{
                     {LiveKit::RoomError::Type::agentLeft, QStringLiteral("The agent left the call")}}));
        QCOMPARE(observed.reports.mid(0, 3), (QStringList{"connected", "error", "disconnected"}));
        QCOMPARE(observed.connection.last(), ConnectionState::disconnected);
    }

    // A room the agent never joins ends once the arrival time is up.
    void agentThatNeverComesEndsTheCall()
    {
        QCOMPARE(m_sandbox->control("PUT", QStringLiteral("_control/agents"), R"({"stay_away":true})"), 204);
        const auto comeBack = qScopeGuard([this] {
            QCOMPARE(m_sandbox->control("PUT", QStringLiteral("_control/agents"), R"({"stay_away":false})"), 204);
        });
        std::unique_ptr<KelvraClient> call = client();
        call->setAgentArrivalTimeout(std::chrono::seconds(2));
        Observed observed;
        observe(*call, observed);
        QVERIFY(startConnected(*call, observed));

        QTRY_VERIFY_WITH_TIMEOUT(observed.states.last() == CallState::disconnected, 20000);
        QCOMPARE(observed.errors,
                 (QList<LiveKit::RoomError>{{LiveKit::RoomError::Type::agentLeft,
                                             QStringLiteral("The agent did not join the call within 2 s")}}));
        QVERIFY(observed.talking.isEmpty());
    }

    // Last: it leaves the sandbox without its media server.
    void mediaServerStoppedMidCall()
    {
        std::unique_ptr<KelvraClient> call = client();
        Observed observed;
        observe(*call, observed);
        QVERIFY(startConnected(*call, observed));

        m_sandbox->killMediaServer();
        QTRY_VERIFY_WITH_TIMEOUT(observed.states.last() == CallState::disconnected, 60000);
        QCOMPARE(observed.errors.size(), 1);
        QVERIFY(observed.errors.first().type != LiveKit::RoomError::Type::cancelled);
        QCOMPARE(observed.reports, (QStringList{"connected", "error", "disconnected"}));
    }
};

QTEST_GUILESS_MAIN(WebCallTest)
#include "tst_web_call.moc"
