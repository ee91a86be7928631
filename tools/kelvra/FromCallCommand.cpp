/*
 * Turns a past call into a scenario on standard output, with the caller's words either as say
 * lines or as audio clips cut from the recording. The call is fetched first, then clips are
 * written if --audio is given, and the scenario is printed last, so a failure at an earlier step
 * leaves standard output empty. A map from turn number to clip path links the two halves: a turn
 * missing from it has no clip.
 */
#include "FromCallCommand.h"

#include "common/Logging.h"
#include "common/OutsideText.h"
#include "rest/CallComparison.h"
#include "rest/CallFacts.h"
#include "rest/RecordingDownload.h"
#include "scenario/CallerClips.h"
#include "scenario/ScenarioFromCall.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>

#include <sys/stat.h>
#include <unistd.h>

using namespace Kelvra;

namespace {

// The folder the scenario's audio paths are relative to: that of the file
// standard output writes to, else the current one.
QString scenarioFolder()
{
    // Only a regular file has a folder to be relative to; a terminal or a pipe falls through to
    // the current folder.
    struct stat status{};
    if (::fstat(STDOUT_FILENO, &status) == 0 && S_ISREG(status.st_mode)) {
        const QString target = QFileInfo(QStringLiteral("/proc/self/fd/%1").arg(STDOUT_FILENO)).symLinkTarget();
        if (!target.isEmpty())
            return QFileInfo(target).absolutePath();
    }
    return QDir::currentPath();
}

// Cuts each timed caller turn from the recording into `folder`; answers,
// by turn, the clip's path as the scenario names it.
QCoro::Task<Result<QMap<int, QString>, Failure>> writeClips(CallDetails call, QString folder)
{
    const QString id = printableText(call.callId, 200);
    if (!call.recordingUrl)
        co_return Failure{ExitCode::Usage,
                          QStringLiteral("call %1 has no recording to cut clips from; leave out --audio to write "
                                         "its caller's words as say lines")
                              .arg(id)};
    auto downloading = downloadRecording(QUrl(*call.recordingUrl, QUrl::StrictMode));
    const Result<QByteArray> wav = co_await std::move(downloading);
    if (!wav)
        co_return platformFailure(wav.error());
    const Result<Scenario::PcmRecording, QString> recording = Scenario::readPcmWav(*wav);
    if (!recording)
        co_return Failure{ExitCode::BadServerResponse, recording.error()};
    // The caller's voice can only be cut out alone when it has a channel of its own.
    if (recording->channels < 2)
        co_return Failure{ExitCode::Usage,
                          QStringLiteral("the recording of call %1 has one channel, the caller and the agent "
                                         "mixed; leave out --audio to write say lines")
                              .arg(id)};
    const QDir base(scenarioFolder());
    QMap<int, QString> clips;
    for (const CallTurn &turn : callTurns(call)) {
        if (turn.turn == 0)
            continue;
        // Both ends are needed to cut, and they are dereferenced below. The note goes to standard
        // error because standard output carries the scenario.
        if (!turn.saidStartS || !turn.saidEndS) {
            printLine(QStringLiteral("note: turn %1 has no word timings; it is a say line").arg(turn.turn),
                      StatusOutput::standardError);
            continue;
        }
        const QByteArray clip = Scenario::callerClip(*recording, *turn.saidStartS, *turn.saidEndS);
        const Result<Scenario::WrittenClip, QString> written =
            Scenario::writeClip(folder, Scenario::clipFileName(call.callId, turn.turn), clip);
        if (!written)
            co_return Failure{ExitCode::Usage, written.error() + QStringLiteral("; give --audio a folder to write to")};
        // Both sides are made absolute first, since --audio is relative to the current folder and
        // the scenario may be elsewhere. Run in /w with output to /w/s/a and --audio clips, a clip
        // c.wav is named ../clips/c.wav.
        clips.insert(turn.turn, base.relativeFilePath(QDir(folder).absoluteFilePath(written->name)));
    }
    co_return clips;
}

} // namespace

QCoro::Task<Outcome> runTestFromCall(Invocation invocation)
{
    // The invocation holds only a reference to its CommandLine, so the caller must keep that alive
    // until this coroutine finishes.
    const CommandLine &line = invocation.line;
    const RESTClient client = invocation.client();
    auto reading = client.getCall(line.option(QStringLiteral("--from-call")));
    const Result<CallDetails> call = co_await std::move(reading);
    if (!call)
        co_return platformFailure(call.error());
    if (callTranscriptEntries(*call).isEmpty())
        co_return Failure{ExitCode::Usage,
                          QStringLiteral("call %1 has no transcript to write a scenario from (it may still be going "
                                         "on, or nothing was said)")
                              .arg(printableText(call->callId, 200))};
    // Stays empty without --audio.
    QMap<int, QString> clips;
    if (line.has(QStringLiteral("--audio"))) {
        auto writing = writeClips(*call, line.option(QStringLiteral("--audio")));
        Result<QMap<int, QString>, Failure> written = co_await std::move(writing);
        if (!written)
            co_return written.error();
        clips = std::move(written).value();
    }
    QFile out;
    if (out.open(stdout, QIODevice::WriteOnly))
        out.write(Scenario::scenarioFromCall(*call, clips).toUtf8());
    co_return Outcome();
}
