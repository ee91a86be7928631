#pragma once

#include "Scenario.h"
#include "ScenarioResult.h"
#include "call/KelvraClient.h"
#include "call/TurnLatencyLog.h"
#include "call/room/ScriptedMicrophone.h"
#include "common/Result.h"

#include <QCoroTask>
#include <QObject>

#include <chrono>
#include <functional>
#include <memory>
#include <optional>

namespace Kelvra::Scenario {

// Turns what the caller does in a turn into the audio it sends: 16-bit mono
// PCM at 48 kHz; or why it cannot.
using CallerVoice = std::function<Result<QByteArray, QString>(const CallerStep &step)>;

// Where a run calls and what it does with the agent's audio.
struct RunSettings {
    QString apiKey;
    QString restBaseUrl;
    QString mediaServerUrl;
    QString agentId; // the agent called, when not the scenario's (`kelvra test --agent`)
    // Where the agent's audio is recorded (a WAV file); absent, it is
    // measured and not kept.
    std::optional<QString> speakerWav;
};

// One run of a scenario: a real call through `KelvraClient`, its caller's
// audio entering where a microphone's would (so mute, levels and latency
// are measured at the same points as in any call), the agent's audio
// measured as played. The turns follow the agent: a turn starts `pauseMs`
// after the agent has finished speaking (not talking by its own account,
// and its audio silent at the client for `endOfTurnGap`), or `bargeInMs`
// after the agent's current reply became audible; the first waits for the
// greeting unless it is a barge-in. After the last turn the caller hangs
// up once the reply is over, unless the scenario expects the agent to end
// the call, which is then waited for. Everything is bounded by the
// scenario's `timeout_s`.
//
// The agent's audio is read through the call's level reports (the loudest
// 10 ms of every 100 ms as played), so its start and stop are known to
// 100 ms: a stop is the last report that was still audible.
//
// Each turn's latency is kept in `log` as any call's is, and the call is
// marked there as this test run's.
//
// Lives on the main thread.
class ScenarioRun : public QObject {
    Q_OBJECT
public:
    // The agent's audio counts as finished after this much silence.
    static constexpr std::chrono::milliseconds endOfTurnGap{500};
    // How long the first turn waits for a greeting to begin.
    static constexpr std::chrono::milliseconds greetingWait{15'000};

    ScenarioRun(Scenario scenario, int runIndex, RunSettings settings, CallerVoice voice, TurnLatencyLog &log,
                QObject *parent = nullptr);
    ~ScenarioRun() override;

    // Holds the call to its end and answers what it saw, every expectation
    // checked. Called once.
    QCoro::Task<RunResult> run();
    // Ends the run as soon as it can: the call is hung up and the result
    // says the run was stopped.
    void cancel();

    // Why the call could not be made or held, when that ended the run: the
    // platform's error or the room's.
    const std::optional<CallError> &callError() const { return m_callError; }
    // Why the log could not keep what the run measured, if it could not.
    const QString &logProblem() const { return m_logProblem; }

Q_SIGNALS:
    // Each step as it begins, in words: "calling", "turn 2: saying …",
    // "hanging up"; `turn` is 0 outside the turns.
    void stepStarted(int turn, const QString &step);

private:
    using Clock = LiveKit::ScriptedMicrophone::Clock;
    struct TurnState {
        int clip = 0;
        qsizetype entriesBefore = 0; // of the transcript when the turn began
        bool started = false;
        bool finished = false;
        std::optional<Clock::time_point> voicedAt;
        std::optional<double> latencyMs;
        std::optional<int> agentStoppedAfterMs;
    };

    QCoro::Task<std::optional<QString>> resolveAgent();
    QCoro::Task<void> converse();
    // Waits until `ready` holds, the call ends, the run is cancelled or
    // its time is up (then `m_problem` says what was awaited).
    QCoro::Task<bool> waitFor(std::function<bool()> ready, QString awaited);
    QCoro::Task<bool> sleepFor(std::chrono::milliseconds duration);
    QCoro::Task<void> hangUp();
    bool agentFinished(Clock::time_point since, bool needsSpeech) const;
    bool agentSilent() const;
    void heardAgent(double dbfs);
    void progressed(const LiveKit::ScriptedMicrophone::Progress &progress);
    void measured(const LiveKit::TurnLatency &turn);
    void keep(const Result<void, QString> &kept);
    void watchBargeIns();
    RunResult result() const;

    Scenario m_scenario;
    int m_runIndex;
    RunSettings m_settings;
    CallerVoice m_voice;
    TurnLatencyLog &m_log;
    QString m_logProblem;
    std::shared_ptr<LiveKit::ScriptedMicrophone> m_microphone;
    std::unique_ptr<KelvraClient> m_client;
    QString m_agentId;
    QString m_callId;
    QDateTime m_startedAt;
    std::optional<Clock::time_point> m_connectedAt;
    std::optional<Clock::time_point> m_endedAt;
    Clock::time_point m_deadline;
    Transcript m_transcript;
    QList<TurnState> m_turns;
    bool m_agentTalking = false;
    std::optional<Clock::time_point> m_lastAudible;
    std::optional<Clock::time_point> m_audibleSince; // of the agent's current sound
    bool m_cancelled = false;
    bool m_disconnected = false;
    bool m_agentEnded = false;
    bool m_hungUp = false;
    int m_roomDisconnects = 0; // the room's changes to disconnected
    int m_disconnectReports = 0; // the client's reports of it
    std::optional<CallError> m_callError;
    QString m_problem;
};

} // namespace Kelvra::Scenario
