/*
 * Turns the `test` command line into a list of runs, makes them as calls and reduces them to one
 * outcome. runTest checks the options, reads every scenario, lays out the jobs and only then
 * starts the workers, so a bad option or file ends the command before a call is made. The workers
 * share one TestRuns: each claims the next job, awaits its run and stores the result under the
 * job's index. Once all have finished, the reports are written and the outcome is chosen.
 */
#include "TestCommand.h"

#include "FromCallCommand.h"
#include "TestReports.h"
#include "call/TurnLatencyLog.h"
#include "common/OutsideText.h"
#include "scenario/CallerAudio.h"
#include "scenario/ScenarioFile.h"
#include "scenario/ScenarioRunner.h"

#include <QSaveFile>
#include <QTextStream>

#include <unistd.h>

#include <vector>

using namespace Kelvra;
using namespace Kelvra::Scenario;
using ScenarioRecord = Kelvra::Scenario::Scenario;

namespace {

// A whole number of at least 1 given as `name`, or `fallback` without it.
Result<std::optional<int>, Failure> countOption(const CommandLine &line, const QString &name)
{
    // An absent option is an empty optional, not an error, so each caller picks its own fallback:
    // the scenario's repeat count for --repeat, 1 for --parallel. "0", "-2" and "abc" are usage
    // errors.
    if (!line.has(name))
        return std::optional<int>();
    bool ok = false;
    const int value = line.option(name).toInt(&ok);
    if (!ok || value < 1)
        return usageFailure(QStringLiteral("%1 needs a whole number of at least 1").arg(name));
    return std::optional<int>(value);
}

// The runs of one `kelvra test`, shared by the workers that make them.
struct TestRuns {
    // `scenario` is an index into `scenarios`; `run` counts from 1 within that scenario.
    struct Job {
        qsizetype scenario = 0;
        int run = 0;
    };
    // The voice keeps a reference to `callerAudio`, which must therefore outlive this object. It
    // reduces a synthesis error to its description, the form of error a CallerVoice returns.
    explicit TestRuns(const CallerAudio &callerAudio)
        : voice([&callerAudio](const CallerStep &step) -> Result<QByteArray, QString> {
            Result<QByteArray, CallerAudioError> pcm = callerAudio.pcmFor(step);
            if (!pcm)
                return pcm.error().description;
            return std::move(pcm).value();
        })
    {
    }

    CallerVoice voice;
    QList<ScenarioRecord> scenarios;
    QList<Job> jobs;
    RunSettings settings;
    TurnLatencyLog log;
    bool json = false;
    bool progress = false;
    // Index of the first job not yet claimed. It moves when a run starts, while `done` moves when
    // one ends, so the two differ while calls are under way.
    qsizetype next = 0;
    int done = 0;
    // `results` and `callErrors` run parallel to `jobs`: entry i belongs to job i, whichever
    // worker made it.
    QList<RunResult> results;
    QList<std::optional<CallError>> callErrors;
    QString logProblem;
};

// Takes the next run until none is left.
QCoro::Task<void> work(TestRuns *runs)
{
    while (runs->next < runs->jobs.size()) {
        // The index is claimed before the co_await below. Workers give way to one another only
        // while suspended, so no two can take the same job.
        const qsizetype index = runs->next++;
        const TestRuns::Job job = runs->jobs[index];
        ScenarioRun run(runs->scenarios[job.scenario], job.run, runs->settings, runs->voice, runs->log);
        auto running = run.run();
        RunResult result = co_await std::move(running);
        runs->callErrors[index] = run.callError();
        // Only the first problem with the log is kept, so the user sees one note and not one per
        // run.
        if (runs->logProblem.isEmpty())
            runs->logProblem = run.logProblem();
        ++runs->done;
        if (runs->json)
            QTextStream(stdout) << runJsonLine(result) << Qt::endl;
        else if (runs->progress)
            QTextStream(stdout) << progressLine(result, runs->done, int(runs->jobs.size())) << Qt::endl;
        // The move comes last because the lines printed above still read `result`.
        runs->results[index] = std::move(result);
    }
}

} // namespace

QCoro::Task<Outcome> runTest(Invocation invocation)
{
    const CommandLine &line = invocation.line;
    if (line.has(QStringLiteral("--from-call"))) {
        if (!line.positional.isEmpty())
            co_return usageFailure(QStringLiteral("test --from-call takes no scenario files"));
        // `line` refers into `invocation`, so it must not be read after this move.
        auto writing = runTestFromCall(std::move(invocation));
        co_return co_await std::move(writing);
    }
    if (line.positional.isEmpty())
        co_return usageFailure(QStringLiteral("usage: kelvra test FILE|FOLDER... (or --from-call CALL_ID)"));
    if (line.has(QStringLiteral("--audio")))
        co_return usageFailure(QStringLiteral("--audio goes with --from-call"));
    const auto repeat = countOption(line, QStringLiteral("--repeat"));
    if (!repeat)
        co_return repeat.error();
    const auto parallel = countOption(line, QStringLiteral("--parallel"));
    if (!parallel)
        co_return parallel.error();
    const Result<QStringList, FileError> paths = ScenarioFile::scenarioPaths(line.positional);
    if (!paths)
        co_return usageFailure(paths.error().text());

    // Sentences once synthesized on this machine are read back.
    const CallerAudio callerAudio{SpeechCache(SpeechCache::defaultFolder())};
    TestRuns runs(callerAudio);
    for (const QString &path : *paths) {
        Result<ScenarioRecord, FileError> read = ScenarioFile::read(path, callerAudio.voiceCheck());
        if (!read)
            co_return usageFailure(read.error().text());
        runs.scenarios.append(std::move(read).value());
    }
    // Two scenarios with repeat counts 2 and 1 give the jobs (0,1), (0,2), (1,1); with --repeat 3
    // each gets three runs instead.
    for (qsizetype i = 0; i < runs.scenarios.size(); ++i)
        for (int run = 1; run <= repeat->value_or(runs.scenarios[i].repeat); ++run)
            runs.jobs.append({i, run});
    // Both lists get their full size before any worker starts, since workers assign by index and
    // finish in any order.
    runs.results.resize(runs.jobs.size());
    runs.callErrors.resize(runs.jobs.size());
    runs.settings = RunSettings{.apiKey = invocation.apiKey,
                                .restBaseUrl = invocation.endpoints.restBaseUrl,
                                .mediaServerUrl = invocation.endpoints.mediaServerUrl,
                                .agentId = line.option(QStringLiteral("--agent")),
                                .speakerWav = std::nullopt};
    runs.json = line.has(QStringLiteral("--json"));
    runs.progress = !runs.json && ::isatty(STDOUT_FILENO);

    auto preparing = KelvraClient::mediaReady();
    const std::optional<LiveKit::RoomError> notReady = co_await std::move(preparing);
    if (notReady)
        co_return Failure{ExitCode::Transport, notReady->description};

    std::vector<QCoro::Task<void>> workers;
    // Each call to work() starts at once and runs to its first suspension. There are never more
    // workers than jobs: --parallel 8 with 3 jobs starts 3.
    for (int i = 0; i < std::min<qsizetype>(parallel->value_or(1), runs.jobs.size()); ++i)
        workers.push_back(work(&runs));
    // Every worker holds a pointer to `runs`, so all must finish before the results are read or
    // this coroutine returns.
    for (QCoro::Task<void> &worker : workers)
        co_await std::move(worker);

    // Written before the outcome is chosen, so failed runs still leave a report. QSaveFile
    // replaces an existing file only on commit.
    if (line.has(QStringLiteral("--junit"))) {
        const QString file = line.option(QStringLiteral("--junit"));
        QSaveFile out(file);
        if (!out.open(QIODevice::WriteOnly) || out.write(junitReport(runs.results)) < 0 || !out.commit())
            co_return usageFailure(QStringLiteral("Cannot write the JUnit report %1: %2")
                                       .arg(printableText(file, 500), out.errorString()));
    }
    // With --json, standard output carries just the JSON lines, so a program can parse it; the
    // table moves to standard error.
    QTextStream(runs.json ? stderr : stdout) << summaryTable(runs.results);
    if (!runs.logProblem.isEmpty())
        printLine(QStringLiteral("note: ") + printableText(runs.logProblem, maxPrintedErrorLength),
                  StatusOutput::standardError);

    // A call error outranks failed expectations in the outcome. The first in job order is
    // returned, which need not be the first that occurred.
    for (const std::optional<CallError> &error : runs.callErrors)
        if (error)
            co_return callFailure(*error);
    const auto failed =
        std::count_if(runs.results.begin(), runs.results.end(), [](const RunResult &run) { return !run.passed(); });
    if (failed > 0)
        co_return Failure{ExitCode::ExpectationFailed,
                          QStringLiteral("%1 of %2 runs failed").arg(failed).arg(runs.results.size())};
    co_return Outcome();
}
