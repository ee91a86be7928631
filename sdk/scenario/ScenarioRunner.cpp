/*
 * Drives one call as a chain of coroutines: `run` finds the agent, connects, lets `converse` play
 * the turns, hangs up and then builds the result. Callbacks from the client and queued reports
 * from the microphone record what happens in members, and the coroutines notice it by polling in
 * `waitFor`, where cancelling, a disconnect and the deadline are also handled. `m_turns` grows by
 * one entry as each turn's audio is handed to the microphone, so its indexes match those of
 * `m_scenario.turns`; `watchBargeIns`, `measured` and `result` rely on that.
 */
#include "ScenarioRunner.h"

#include "ScenarioChecks.h"

#include <QCoroTimer>
#include <QFileInfo>
#include <QPointer>

namespace Kelvra::Scenario {

namespace {

using namespace std::chrono_literals;

// A level report louder than this is the agent speaking: the level the
// media path's turn meter counts as audible (media/AudioLevels).
constexpr double audibleDbfs = -45.0;
// How often a wait looks again at what the call reports.
constexpr auto pollInterval = 20ms;
// How long hanging up may take before the run stops waiting for it.
constexpr auto hangUpLimit = 10s;

// The last branch takes whatever is neither speech nor a file to be a silence: `std::get` throws
// if a further kind of step is added without a branch here. A silence of 800 ms gives "(silence
// 800 ms)".
QString stepText(const CallerStep &step)
{
    if (const auto *say = std::get_if<SayStep>(&step))
        return say->text;
    if (const auto *audio = std::get_if<AudioStep>(&step))
        return QFileInfo(audio->path).fileName();
    return QStringLiteral("(silence %1 ms)").arg(std::get<SilenceStep>(step).durationMs);
}

QString stepProgress(const CallerStep &step)
{
    if (std::holds_alternative<SayStep>(step))
        return QStringLiteral("saying ") + quoted(stepText(step));
    if (std::holds_alternative<AudioStep>(step))
        return QStringLiteral("playing ") + stepText(step);
    return QStringLiteral("silent for %1 ms").arg(std::get<SilenceStep>(step).durationMs);
}

// A silent turn gives the agent nothing to answer, so `converse` requires no reply after it and
// `measured` gives it no latency.
bool speaks(const CallerStep &step)
{
    return !std::holds_alternative<SilenceStep>(step);
}

QString joined(const QStringList &parts)
{
    return parts.join(QLatin1Char(' ')).trimmed();
}

} // namespace

ScenarioRun::ScenarioRun(Scenario scenario, int runIndex, RunSettings settings, CallerVoice voice, TurnLatencyLog &log,
                         QObject *parent)
    : QObject(parent)
    , m_scenario(std::move(scenario))
    , m_runIndex(runIndex)
    , m_settings(std::move(settings))
    , m_voice(std::move(voice))
    , m_log(log)
    , m_microphone(std::make_shared<LiveKit::ScriptedMicrophone>())
{
    // Told on a GStreamer thread; this object outlives every call, since
    // the destructor takes the listener away first.
    m_microphone->setListener([this](const LiveKit::ScriptedMicrophone::Progress &progress) {
        // Queued, so that `m_turns` is touched on this object's thread alone and needs no lock. Qt
        // drops calls still queued when the object is destroyed.
        QMetaObject::invokeMethod(this, [this, progress] { this->progressed(progress); }, Qt::QueuedConnection);
    });
}

ScenarioRun::~ScenarioRun()
{
    m_microphone->setListener({});
}

// Only sets a flag: `waitFor` sees it at its next look, and `run` then hangs up and builds the
// result as usual. A wait whose condition already holds still succeeds.
void ScenarioRun::cancel()
{
    m_cancelled = true;
}

QCoro::Task<RunResult> ScenarioRun::run()
{
    m_startedAt = QDateTime::currentDateTimeUtc();
    // The time starts before the agent is looked up, so lookup and connecting use it up too: with
    // a limit of 60 s and 3 s spent connecting, 57 s are left for the conversation. Hanging up has
    // its own limit.
    m_deadline = Clock::now() + std::chrono::seconds(m_scenario.timeoutS);
    Q_EMIT stepStarted(0, QStringLiteral("calling"));
    auto resolving = resolveAgent();
    if (const std::optional<QString> problem = co_await std::move(resolving)) {
        m_problem = *problem;
        co_return result();
    }

    LiveKit::AudioDevices devices{.scriptedMicrophone = m_microphone,
                                  .speakerWav = m_settings.speakerWav.value_or(QStringLiteral("/dev/null"))};
    m_client = std::make_unique<KelvraClient>(m_settings.apiKey, m_settings.restBaseUrl, std::move(devices),
                                              StatusOutput::discarded);
    m_client->onCallState = [this](CallState state) {
        if (state != CallState::disconnected)
            return;
        // Counted and not just flagged, because `hangUp` compares this number with the room's
        // disconnects to tell when the client's stop is over.
        ++m_disconnectReports;
        m_disconnected = true;
        // The first report fixes the end of the call; later ones must not lengthen its duration.
        if (!m_endedAt)
            m_endedAt = Clock::now();
    };
    m_client->onTranscript = [this](const Transcript &transcript) { m_transcript = transcript; };
    m_client->onError = [this](const LiveKit::RoomError &error) {
        // An agent leaving a connected call is an ordinary end, not an error. Before
        // `m_connectedAt` is set it falls through and is kept as the reason the call failed.
        if (error.type == LiveKit::RoomError::Type::agentLeft && m_connectedAt && !m_hungUp) {
            m_agentEnded = true;
            return;
        }
        // The first error is kept, since later ones may merely follow from it. Errors after
        // hanging up say nothing about the conversation and are dropped.
        if (!m_callError && !m_hungUp) {
            m_callError = error;
            m_problem = error.description;
        }
    };
    connect(m_client.get(), &KelvraClient::connectionStateChanged, this, [this](LiveKit::ConnectionState state) {
        if (state == LiveKit::ConnectionState::disconnected)
            ++m_roomDisconnects;
    });
    connect(m_client.get(), &KelvraClient::isAgentTalkingChanged, this,
            [this](bool talking) { m_agentTalking = talking; });
    connect(m_client.get(), &KelvraClient::agentLevelChanged, this, &ScenarioRun::heardAgent);
    connect(m_client.get(), &KelvraClient::turnMeasured, this,
            [this](const QString &callId, const LiveKit::TurnLatency &turn) {
                keep(m_log.record(callId, turn));
                measured(turn);
            });

    auto starting = m_client->startConversation(m_agentId, m_settings.mediaServerUrl);
    const Result<WebCallDetails, CallError> started = co_await std::move(starting);
    if (!started) {
        // Replaces an error that `onError` may have kept meanwhile: the answer to the start itself
        // decides. `m_connectedAt` stays empty, so the result has neither a duration nor an
        // `endedBy`.
        m_callError = started.error();
        m_problem = describe(started.error());
        auto stopping = hangUp();
        co_await std::move(stopping);
        co_return result();
    }
    m_callId = started->callId;
    m_connectedAt = Clock::now();
    auto conversing = converse();
    co_await std::move(conversing);
    auto stopping = hangUp();
    co_await std::move(stopping);
    // Built after hanging up, so that transcript entries and latencies arriving until then are
    // included and `m_endedAt` is set.
    RunResult ran = result();
    keep(m_log.recordTestRun(m_callId,
                             TestRunMark{.scenario = ran.scenarioName,
                                         .scenarioPath = ran.scenarioPath,
                                         .run = ran.runIndex,
                                         .passed = ran.passed(),
                                         .failures = ran.failures()}));
    co_return ran;
}

// Keeps the first failure and lets the run go on: a log that cannot be written is told through
// `logProblem` and does not fail the scenario.
void ScenarioRun::keep(const Result<void, QString> &kept)
{
    if (!kept && m_logProblem.isEmpty())
        m_logProblem = kept.error();
}

// Answers nothing on success, with `m_agentId` set, or else the problem in words. An id from the
// settings wins over the scenario's, and either one saves the request to the platform.
QCoro::Task<std::optional<QString>> ScenarioRun::resolveAgent()
{
    if (!m_settings.agentId.isEmpty() || !m_scenario.agentId.isEmpty()) {
        m_agentId = m_settings.agentId.isEmpty() ? m_scenario.agentId : m_settings.agentId;
        co_return std::nullopt;
    }
    const RESTClient rest(m_settings.apiKey, m_settings.restBaseUrl);
    auto listing = rest.listAgents();
    const Result<QList<Agent>> agents = co_await std::move(listing);
    if (!agents) {
        m_callError = agents.error();
        co_return QStringLiteral("The agents could not be listed: ") + agents.error().description;
    }
    QStringList named;
    for (const Agent &agent : *agents)
        if (agent.agentName == m_scenario.agentName)
            named.append(agent.agentId);
    // Names need not be unique, so anything but exactly one match ends the run before a call is
    // made to the wrong agent.
    if (named.size() != 1)
        co_return named.isEmpty() ? QStringLiteral("No agent is named %1").arg(quoted(m_scenario.agentName))
                                  : QStringLiteral("%1 agents are named %2: name one by its id with `agent`")
                                        .arg(named.size())
                                        .arg(quoted(m_scenario.agentName));
    m_agentId = named.first();
    co_return std::nullopt;
}

QCoro::Task<void> ScenarioRun::converse()
{
    // The moment from which the agent's speech counts as an answer: first the connection, then the
    // end of each turn's audio.
    Clock::time_point since = *m_connectedAt;
    for (qsizetype i = 0; i < m_scenario.turns.size(); ++i) {
        const Turn &turn = m_scenario.turns[i];
        const int number = int(i) + 1;
        // After a silent turn the agent may rightly say nothing, so quiet alone lets the next turn
        // start; otherwise the wait would last until the deadline.
        const bool afterSpeech = i == 0 || speaks(m_scenario.turns[i - 1].step);
        if (turn.bargeInMs) {
            Q_EMIT stepStarted(number, QStringLiteral("waiting for the agent to speak"));
            // The last audible report is compared, not the start of the sound, so an agent that
            // was already talking when the previous turn ended can be interrupted too.
            auto waiting = waitFor([this, since] { return m_audibleSince && *m_lastAudible >= since; },
                                   QStringLiteral("the agent to speak before turn %1").arg(number));
            if (!co_await std::move(waiting))
                co_return;
            // Counted from when the agent became audible, not from when the wait noticed it: with
            // `bargeInMs` 300 and 20 ms already gone, 280 ms are slept. A moment already past
            // gives a negative duration, which ends at once.
            const auto at = *m_audibleSince + std::chrono::milliseconds(*turn.bargeInMs);
            auto sleeping = sleepFor(std::chrono::duration_cast<std::chrono::milliseconds>(at - Clock::now()));
            if (!co_await std::move(sleeping))
                co_return;
        } else {
            Q_EMIT stepStarted(number,
                               i == 0 ? QStringLiteral("waiting for the greeting")
                                      : QStringLiteral("waiting for the agent to finish"));
            const auto ready = [this, since, afterSpeech, first = i == 0] {
                if (first && !m_audibleSince && Clock::now() - *m_connectedAt >= greetingWait)
                    return true; // an agent that lets the caller speak first
                return agentFinished(since, afterSpeech);
            };
            auto waiting = waitFor(
                ready, i == 0 ? QStringLiteral("the greeting") : QStringLiteral("the agent's reply to turn %1").arg(i));
            if (!co_await std::move(waiting))
                co_return;
            auto pausing = sleepFor(std::chrono::milliseconds(turn.pauseMs));
            if (!co_await std::move(pausing))
                co_return;
        }
        const Result<QByteArray, QString> audio = m_voice(turn.step);
        if (!audio) {
            m_problem = QStringLiteral("turn %1: %2").arg(number).arg(audio.error());
            co_return;
        }
        TurnState state;
        // Taken before the clip plays, so that whatever is transcribed from here on belongs to
        // this turn.
        state.entriesBefore = m_transcript.transcript.size();
        state.clip = m_microphone->play(*audio);
        // Reports on the clip are queued to this thread and nothing is awaited since `play`, so
        // none can be handled before the entry it belongs to is in the list.
        m_turns.append(state);
        Q_EMIT stepStarted(number, stepProgress(turn.step));
        auto sending = waitFor([this] { return m_turns.constLast().finished; },
                               QStringLiteral("the caller's audio of turn %1 to be sent").arg(number));
        if (!co_await std::move(sending))
            co_return;
        since = Clock::now();
    }
    // With the agent expected to end the call, hanging up first would spoil the check, so the wait
    // may last until the deadline. Otherwise only a last turn that spoke is given time for its
    // reply; after a silence the call is hung up directly.
    if (m_scenario.expect.endedBy == EndedBy::Agent) {
        Q_EMIT stepStarted(0, QStringLiteral("waiting for the agent to end the call"));
        auto waiting = waitFor([this] { return m_agentEnded; }, QStringLiteral("the agent to end the call"));
        co_await std::move(waiting);
    } else if (!m_scenario.turns.isEmpty() && speaks(m_scenario.turns.constLast().step)) {
        Q_EMIT stepStarted(0, QStringLiteral("waiting for the last reply"));
        auto waiting = waitFor([this, since] { return agentFinished(since, true); },
                               QStringLiteral("the agent's reply to turn %1").arg(m_scenario.turns.size()));
        co_await std::move(waiting);
    }
}

// Every wait of the conversation goes through here, so barge-ins are measured whatever is being
// awaited. Answers false when the conversation cannot go on, and callers must then return without
// starting another step.
QCoro::Task<bool> ScenarioRun::waitFor(std::function<bool()> ready, QString awaited)
{
    QPointer<ScenarioRun> self(this);
    while (true) {
        watchBargeIns();
        // Asked before the checks for failure, so a condition met by the very event that ended the
        // call, such as `m_agentEnded`, still counts as met.
        if (ready())
            co_return true;
        if (m_cancelled || m_disconnected)
            co_return false;
        if (Clock::now() >= m_deadline) {
            // An error already kept explains more than the timeout it led to.
            if (m_problem.isEmpty())
                m_problem = QStringLiteral("The run did not end within %1 s: it was waiting for %2")
                                .arg(m_scenario.timeoutS)
                                .arg(awaited);
            co_return false;
        }
        co_await QCoro::sleepFor(pollInterval);
        // The object may have been destroyed during the sleep; no member may be touched then, and
        // only the local pointer can tell.
        if (!self)
            co_return false;
    }
}

// Built on `waitFor` so that a pause is cut short by cancelling, a disconnect or the deadline. A
// zero or negative duration succeeds without sleeping.
QCoro::Task<bool> ScenarioRun::sleepFor(std::chrono::milliseconds duration)
{
    const auto until = Clock::now() + duration;
    auto waiting = waitFor([until] { return Clock::now() >= until; }, QStringLiteral("a pause"));
    co_return co_await std::move(waiting);
}

QCoro::Task<void> ScenarioRun::hangUp()
{
    // Set before anything is stopped, since stopping may itself raise errors, or a report that the
    // agent left, which `onError` must now ignore.
    m_hungUp = true;
    if (!m_client)
        co_return;
    Q_EMIT stepStarted(0, QStringLiteral("hanging up"));
    QPointer<ScenarioRun> self(this);
    // The client's own stop (the agent left) may be under way; either way
    // the client reports `disconnected` once its stop has ended, after the
    // room's own report of each disconnect.
    if (!m_agentEnded)
        m_client->stopConversation();
    const auto until = Clock::now() + hangUpLimit;
    // Waits for one report more than the room's disconnects. After one room disconnect, a count of
    // 1 is not enough and 2 is; if the room never reported any, 1 will do.
    while (m_disconnectReports <= m_roomDisconnects && Clock::now() < until) {
        co_await QCoro::sleepFor(pollInterval);
        if (!self)
            co_return;
    }
    if (!m_endedAt)
        m_endedAt = Clock::now();
    // The run's record is made; its media goes now, not with the run.
    if (m_disconnectReports > m_roomDisconnects)
        m_client.reset();
}

bool ScenarioRun::agentSilent() const
{
    // An agent not heard yet counts as silent. Last heard at 12.0 s, it is silent from 12.5 s on.
    return !m_lastAudible || Clock::now() - *m_lastAudible >= endOfTurnGap;
}

bool ScenarioRun::agentFinished(Clock::time_point since, bool needsSpeech) const
{
    if (m_agentTalking)
        return false;
    // The current sound must have begun after `since`: a reply the caller talked over, begun
    // earlier, does not answer the turn.
    if (needsSpeech && (!m_audibleSince || *m_audibleSince < since))
        return false;
    return agentSilent();
}

void ScenarioRun::heardAgent(double dbfs)
{
    if (dbfs <= audibleDbfs)
        return;
    const auto now = Clock::now();
    // Shorter gaps belong to the same sound. With reports at 1.0, 1.3 and 2.0 s, the sound begun
    // at 1.0 goes on at 1.3, and a new one starts at 2.0. The gap is measured from the previous
    // report, so `m_lastAudible` must be updated last.
    if (!m_lastAudible || now - *m_lastAudible >= endOfTurnGap)
        m_audibleSince = now;
    m_lastAudible = now;
}

// A stop is certain only after `endOfTurnGap` of silence, but is dated back to the last audible
// report: caller voiced at 5.0 s, agent last heard at 5.4 s, noticed at 5.9 s, gives 400 ms. The
// first value stays.
void ScenarioRun::watchBargeIns()
{
    if (!agentSilent())
        return;
    for (qsizetype i = 0; i < m_turns.size(); ++i) {
        TurnState &state = m_turns[i];
        if (!m_scenario.turns[i].bargeInMs || !state.voicedAt || state.agentStoppedAfterMs)
            continue;
        // An agent already quiet when the caller's voice began counts as stopped after 0 ms, never
        // a negative time.
        const auto stoppedAt = m_lastAudible ? std::max(*m_lastAudible, *state.voicedAt) : *state.voicedAt;
        state.agentStoppedAfterMs =
            int(std::chrono::duration_cast<std::chrono::milliseconds>(stoppedAt - *state.voicedAt).count());
    }
}

void ScenarioRun::progressed(const LiveKit::ScriptedMicrophone::Progress &progress)
{
    for (TurnState &state : m_turns) {
        if (state.clip != progress.clip)
            continue;
        using Kind = LiveKit::ScriptedMicrophone::Progress::Kind;
        if (progress.kind == Kind::started)
            state.started = true;
        else if (progress.kind == Kind::voiced && !state.voicedAt)
            state.voicedAt = progress.at;
        else if (progress.kind == Kind::finished)
            state.finished = true;
    }
}

void ScenarioRun::measured(const LiveKit::TurnLatency &turn)
{
    // A reply answers the caller's speech before it: the latest turn that
    // spoke and has no reply yet.
    for (qsizetype i = m_turns.size() - 1; i >= 0; --i) {
        TurnState &state = m_turns[i];
        if (!state.started || !speaks(m_scenario.turns[i].step))
            continue;
        // A second measurement for the same turn is dropped and not passed on to an earlier turn.
        if (!state.latencyMs)
            state.latencyMs = turn.latencyMs;
        return;
    }
}

RunResult ScenarioRun::result() const
{
    RunResult run;
    run.scenarioName = m_scenario.name;
    run.scenarioPath = m_scenario.filePath;
    run.runIndex = m_runIndex;
    run.callId = m_callId;
    run.startedAt = m_startedAt;
    if (m_connectedAt)
        run.durationS = std::chrono::duration<double>(m_endedAt.value_or(Clock::now()) - *m_connectedAt).count();
    if (m_connectedAt)
        run.endedBy = m_agentEnded ? QStringLiteral("agent") : QStringLiteral("caller");
    const QList<TranscriptEntry> &entries = m_transcript.transcript;
    for (qsizetype i = 0; i < m_turns.size(); ++i) {
        const TurnState &state = m_turns[i];
        // A turn owns the entries up to where the next one began: with starts at 1 and 4 and 6
        // entries in all, turn 1 has entries 1 to 3 and turn 2 has 4 and 5. The loop also stops at
        // the list's end, since each update replaces the whole transcript and could leave it
        // shorter.
        const qsizetype end = i + 1 < m_turns.size() ? m_turns[i + 1].entriesBefore : entries.size();
        QStringList heard;
        QStringList reply;
        for (qsizetype e = state.entriesBefore; e < std::min(end, entries.size()); ++e) {
            const TranscriptEntry &entry = entries[e];
            if (entry.role == QLatin1String("user")) {
                heard.append(entry.content);
                reply.clear(); // what the agent said before it heard the caller answers no turn of this one
            } else if (entry.role == QLatin1String("agent")) {
                reply.append(entry.content);
            }
        }
        TurnResult turn;
        turn.index = int(i) + 1;
        turn.said = stepText(m_scenario.turns[i].step);
        turn.heard = joined(heard);
        turn.reply = joined(reply);
        turn.latencyMs = state.latencyMs ? std::optional<int>(int(std::lround(*state.latencyMs))) : std::nullopt;
        turn.agentStoppedAfterMs = state.agentStoppedAfterMs;
        // Checked last, because the check reads the turn's fields filled in above.
        turn.checks = checkTurn(m_scenario.turns[i].expect, turn);
        run.turns.append(turn);
    }
    QStringList transcript;
    for (const TranscriptEntry &entry : entries)
        transcript.append(entry.role + QStringLiteral(": ") + entry.content);
    run.checks = checkRun(m_scenario.expect, run, transcript.join(QLatin1Char('\n')));
    run.problem = m_problem;
    // The first reason found stands: a recorded problem, then cancelling, then a call that ended
    // early. If 1 of 3 turns was played, the call ended "before turn 2".
    if (m_cancelled && run.problem.isEmpty())
        run.problem = QStringLiteral("The run was stopped");
    if (run.problem.isEmpty() && m_turns.size() < m_scenario.turns.size())
        run.problem = m_agentEnded ? QStringLiteral("The agent ended the call before turn %1").arg(m_turns.size() + 1)
                                   : QStringLiteral("The call ended before turn %1").arg(m_turns.size() + 1);
    return run;
}

} // namespace Kelvra::Scenario
