#include "CallCommand.h"

#include "call/KelvraClient.h"
#include "call/TurnLatencyLog.h"
#include "common/Logging.h"
#include "common/OutsideText.h"

#include <QCoroSignal>
#include <QDeadlineTimer>
#include <QJsonObject>
#include <QSocketNotifier>
#include <QTimer>

#include <cmath>
#include <csignal>
#include <unistd.h>

using namespace Kelvra;

namespace {

// Announces the end of the call: time up, Ctrl-C, or the call dropped.
class CallEnding : public QObject {
    Q_OBJECT
public:
    CallEnding()
    {
        if (::pipe(s_interruptPipe) == 0) {
            m_interrupts = new QSocketNotifier(s_interruptPipe[0], QSocketNotifier::Read, this);
            connect(m_interrupts, &QSocketNotifier::activated, this, &CallEnding::ended);
            std::signal(SIGINT, [](int) {
                // A second Ctrl-C ends the process at once, should the call
                // not end.
                std::signal(SIGINT, SIG_DFL);
                [[maybe_unused]] auto written = ::write(s_interruptPipe[1], "x", 1);
            });
        }
    }
    ~CallEnding() override
    {
        std::signal(SIGINT, SIG_DFL);
        ::close(s_interruptPipe[0]);
        ::close(s_interruptPipe[1]);
    }

Q_SIGNALS:
    void ended();

private:
    static inline int s_interruptPipe[2] = {-1, -1};
    QSocketNotifier *m_interrupts = nullptr;
};

// The client of one call and the lines printed for what it reports: the
// call's events (state, transcript, talking) on standard output, or with
// `printTurns` one JSON line per reply there and the events on standard
// error; the SDK's own status lines always on standard error.
//
// stopConversation ends the call in a task of the client's own, which
// reports `disconnected` when it is done; the room also reports every change
// to disconnected, queued, and announces it first with connectionStateChanged.
// So once the reports outnumber the room's changes, the stop task has ended,
// and only then may the client be destroyed.
class CallSession : public QObject {
    Q_OBJECT
public:
    // `printTurns`: one JSON line per reply with the latency the caller felt.
    CallSession(const Invocation &invocation, LiveKit::AudioDevices devices, bool printTurns)
        : m_client(invocation.apiKey, invocation.endpoints.restBaseUrl, std::move(devices), StatusOutput::standardError)
        , m_events(printTurns ? StatusOutput::standardError : StatusOutput::standardOutput)
    {
        m_client.onCallState = [this](CallState state) { report(state); };
        m_client.onTranscript = [this](const Transcript &transcript) {
            tell(QStringLiteral("transcript: ") + transcriptText(transcript.transcript));
        };
        m_client.onError = [this](const LiveKit::RoomError &error) {
            tell(QStringLiteral("error: ") + printableText(error.description, maxPrintedErrorLength));
            if (!m_error)
                m_error = error;
        };
        connect(&m_client, &KelvraClient::isAgentTalkingChanged, this, [this](bool talking) {
            tell(talking ? QStringLiteral("agent-talking: true") : QStringLiteral("agent-talking: false"));
        });
        connect(&m_client, &KelvraClient::turnMeasured, this,
                [this, printTurns](const QString &callId, const LiveKit::TurnLatency &turn) {
                    if (printTurns)
                        printLine(turnLine(callId, turn));
                    if (const Result<void, QString> kept = m_latencies.record(callId, turn); !kept && !m_toldLog) {
                        m_toldLog = true;
                        printLine(QStringLiteral("note: ") + printableText(kept.error(), maxPrintedErrorLength),
                                  StatusOutput::standardError);
                    }
                });
        connect(&m_client, &KelvraClient::connectionStateChanged, this, [this](LiveKit::ConnectionState state) {
            m_roomState = state;
            if (state == LiveKit::ConnectionState::disconnected)
                ++m_roomDisconnects;
        });
    }

    KelvraClient &client() { return m_client; }
    // Prints one line of the call's events.
    void tell(const QString &line) const { printLine(line, m_events); }
    // The call was connected and is not any more.
    bool hasDropped() const { return m_dropped; }
    // What ended the call, if an error did.
    const std::optional<LiveKit::RoomError> &error() const { return m_error; }
    // The connection to the media server is lost and being re-established.
    bool isReconnecting() const { return m_roomState == LiveKit::ConnectionState::reconnecting; }
    // Ends the call and waits until the client's task for that has ended.
    static QCoro::Task<void> stop(CallSession *session);
    // Waits until a stop the client started itself (the agent left) has
    // ended.
    static QCoro::Task<void> stopped(CallSession *session);

Q_SIGNALS:
    void dropped();
    void reported();

private:
    void report(CallState state)
    {
        const bool isConnected = state == CallState::connected;
        // A call's end is reported by the room and by the stop: one line.
        if (isConnected || !std::exchange(m_saidDisconnected, true))
            tell(isConnected ? QStringLiteral("state: connected") : QStringLiteral("state: disconnected"));
        if (isConnected) {
            m_wasConnected = true;
            m_saidDisconnected = false;
        } else {
            ++m_disconnectReports;
            if (m_wasConnected) {
                m_dropped = true;
                Q_EMIT dropped();
            }
        }
        Q_EMIT reported();
    }

    bool stopHasEnded() const { return m_disconnectReports > m_roomDisconnects; }

    static QString turnLine(const QString &callId, const LiveKit::TurnLatency &turn)
    {
        const QJsonObject line{{QStringLiteral("call_id"), callId},
                               {QStringLiteral("turn"), turn.turn},
                               {QStringLiteral("latency_ms"), std::round(turn.latencyMs * 10) / 10}};
        return QString::fromUtf8(Json::text(line, QJsonDocument::Compact));
    }

    KelvraClient m_client;
    StatusOutput m_events;
    TurnLatencyLog m_latencies;
    bool m_toldLog = false;
    std::optional<LiveKit::RoomError> m_error;
    LiveKit::ConnectionState m_roomState = LiveKit::ConnectionState::disconnected;
    bool m_wasConnected = false;
    bool m_saidDisconnected = false;
    bool m_dropped = false;
    int m_roomDisconnects = 0;
    int m_disconnectReports = 0;
};

QCoro::Task<void> CallSession::stop(CallSession *session)
{
    session->m_client.stopConversation();
    auto stopping = stopped(session);
    co_await std::move(stopping);
}

QCoro::Task<void> CallSession::stopped(CallSession *session)
{
    // Leaving the room is bounded by the room itself; this bound only keeps
    // a report that never comes from holding the tool forever.
    const QDeadlineTimer deadline(std::chrono::seconds(10));
    while (!session->stopHasEnded() && !deadline.hasExpired())
        co_await qCoro(session, &CallSession::reported, std::chrono::milliseconds(deadline.remainingTime()));
}

} // namespace

QCoro::Task<Outcome> runCall(Invocation invocation)
{
    const CommandLine &line = invocation.line;
    bool secondsOk = true;
    const int seconds =
        line.has(QStringLiteral("--seconds")) ? line.option(QStringLiteral("--seconds")).toInt(&secondsOk) : 0;
    if (!secondsOk || seconds < 0)
        co_return usageFailure(QStringLiteral("--seconds needs a whole number of seconds"));
    LiveKit::AudioDevices devices;
    if (line.has(QStringLiteral("--mic")))
        devices.microphoneWav = line.option(QStringLiteral("--mic"));
    if (line.has(QStringLiteral("--speaker")))
        devices.speakerWav = line.option(QStringLiteral("--speaker"));

    CallSession session(invocation, devices, line.has(QStringLiteral("--turns")));
    CallEnding ending;
    QObject::connect(&session, &CallSession::dropped, &ending, &CallEnding::ended);

    // The media engine gets ready first, as an application's would at launch:
    // the call starts only on a machine that can hold it.
    auto preparing = session.client().mediaReady();
    const std::optional<LiveKit::RoomError> notReady = co_await std::move(preparing);
    if (notReady)
        co_return Failure{ExitCode::Transport, notReady->description};
    session.tell(QStringLiteral("state: connecting"));
    auto starting = session.client().startConversation(invocation.argument(), invocation.endpoints.mediaServerUrl);
    const Result<WebCallDetails, CallError> started = co_await std::move(starting);
    if (!started) {
        auto stopping = CallSession::stop(&session);
        co_await std::move(stopping);
        co_return callFailure(started.error());
    }

    QTimer limit;
    if (seconds > 0) {
        limit.setSingleShot(true);
        QObject::connect(&limit, &QTimer::timeout, &ending, &CallEnding::ended);
        limit.start(seconds * 1000);
    }
    if (!session.hasDropped())
        co_await qCoro(&ending, &CallEnding::ended);
    // Time up while the media server is away is no success either.
    const bool lostAtTheEnd = !session.hasDropped() && session.isReconnecting();
    if (!session.hasDropped()) {
        auto stopping = CallSession::stop(&session);
        co_await std::move(stopping);
    } else if (session.error() && session.error()->type == LiveKit::RoomError::Type::agentLeft) {
        // The client ends such a call itself, as a stop would.
        auto stopping = CallSession::stopped(&session);
        co_await std::move(stopping);
    }
    // A call that ends while the session is away says so, whichever way the
    // connection went (a close frame or a reset).
    if (lostAtTheEnd)
        co_return Failure{ExitCode::Transport,
                          QStringLiteral("The connection to the media server was lost and had not come back when "
                                         "the call ended")};
    if (session.error())
        co_return Failure{ExitCode::Transport, session.error()->description};
    co_return Outcome();
}

#include "CallCommand.moc"
