#include "CallCommand.h"

#include "KelvraTool.h"
#include "call/KelvraClient.h"
#include "common/Logging.h"

#include <QCoroSignal>
#include <QSocketNotifier>
#include <QTextStream>
#include <QTimer>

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
            std::signal(SIGINT, [](int) { [[maybe_unused]] auto written = ::write(s_interruptPipe[1], "x", 1); });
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

int callExitCode(const CallError &error)
{
    if (const Error *platform = std::get_if<Error>(&error))
        return ::exitCodeFor(platform->kind);
    return Transport;
}

} // namespace

QCoro::Task<int> runCall(const Invocation &invocation)
{
    const CommandLine &line = invocation.line;
    bool secondsOk = true;
    const int seconds = line.has(QStringLiteral("--seconds")) ? line.option(QStringLiteral("--seconds")).toInt(&secondsOk) : 0;
    if (!secondsOk || seconds < 0) {
        QTextStream(stderr) << "error: --seconds needs a whole number of seconds" << Qt::endl;
        co_return Usage;
    }
    LiveKit::AudioDevices devices;
    if (line.has(QStringLiteral("--mic")))
        devices.microphoneWav = line.option(QStringLiteral("--mic"));
    if (line.has(QStringLiteral("--speaker")))
        devices.speakerWav = line.option(QStringLiteral("--speaker"));

    KelvraClient client(invocation.apiKey, invocation.endpoints.restBaseUrl, devices);
    CallEnding ending;
    bool connected = false;
    bool disconnected = false;
    client.onCallState = [&](CallState state) {
        const bool isConnected = state == CallState::connected;
        printLine(isConnected ? QStringLiteral("state: connected") : QStringLiteral("state: disconnected"));
        connected = connected || isConnected;
        if (!isConnected && connected) {
            disconnected = true;
            Q_EMIT ending.ended();
        }
    };
    client.onTranscript = [](const Transcript &transcript) {
        printLine(QStringLiteral("transcript: ") + transcriptText(transcript.transcript));
    };
    client.onError = [](const LiveKit::RoomError &error) { printLine(QStringLiteral("error: ") + error.description); };
    QObject::connect(&client, &KelvraClient::isAgentTalkingChanged, [](bool talking) {
        printLine(talking ? QStringLiteral("agent-talking: true") : QStringLiteral("agent-talking: false"));
    });

    // The media engine gets ready first, as an application's would at launch:
    // the call starts only on a machine that can hold it.
    auto preparing = client.mediaReady();
    const std::optional<LiveKit::RoomError> notReady = co_await std::move(preparing);
    if (notReady) {
        QTextStream(stderr) << "error: " << notReady->description << Qt::endl;
        co_return Transport;
    }
    printLine(QStringLiteral("state: connecting"));
    auto starting = client.startConversation(invocation.argument(), invocation.endpoints.mediaServerUrl);
    const Result<WebCallDetails, CallError> started = co_await std::move(starting);
    if (!started) {
        QTextStream(stderr) << "error: " << describe(started.error()) << Qt::endl;
        client.stopConversation();
        co_return callExitCode(started.error());
    }

    QTimer limit;
    if (seconds > 0) {
        limit.setSingleShot(true);
        QObject::connect(&limit, &QTimer::timeout, &ending, &CallEnding::ended);
        limit.start(seconds * 1000);
    }
    if (!disconnected)
        co_await qCoro(&ending, &CallEnding::ended);
    if (!disconnected) {
        client.stopConversation();
        co_await qCoro(&ending, &CallEnding::ended, std::chrono::seconds(10));
    }
    co_return Success;
}

#include "CallCommand.moc"
