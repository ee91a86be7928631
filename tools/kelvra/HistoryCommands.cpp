/*
 * Lists, prints, compares and restores the record versions kept on this machine. Each command
 * first turns its arguments into a VersionAddress, then reads the shared history, and ends at the
 * first Failure it meets. Listing, showing and comparing use the history alone; restoring also
 * reads the platform's current record and saves the old one over it. Results are gathered in full
 * and written once to standard output.
 */
#include "HistoryCommands.h"

#include "Terminal.h"

#include "common/OutsideText.h"
#include "local/VersionHistory.h"

#include <QDateTime>
#include <QFile>
#include <QJsonDocument>
#include <QJsonObject>
#include <QTextStream>

using namespace Kelvra;

namespace {

struct VersionAddress {
    RecordKind kind;
    QString recordId;
    int version = 0; // 0 when the command takes none
};

// toInt clears `ok` for empty text, for letters and for numbers too large for an int, while 0 and
// negatives fail the range check. So "3" gives 3, and "0", "-1" and "x" are usage failures.
Result<int, Failure> versionNumber(const QString &argument)
{
    bool ok = false;
    const int number = argument.toInt(&ok);
    if (!ok || number < 1)
        return usageFailure(QStringLiteral("VERSION is a version number from kelvra history (1 is the oldest)"));
    return number;
}

// Reads the kind from argument 0, the ID from argument 1 and, if asked, the version from argument
// 2. The ID is taken as typed; a wrong one shows up only when it is looked up.
Result<VersionAddress, Failure> addressIn(const Invocation &in, bool withVersion)
{
    const std::optional<RecordKind> kind = recordKindNamed(in.argument(0));
    if (!kind)
        return usageFailure(QStringLiteral("the first argument is agent or llm"));
    VersionAddress address{*kind, in.argument(1)};
    if (withVersion) {
        const Result<int, Failure> number = versionNumber(in.argument(2));
        if (!number)
            return number.error();
        address.version = *number;
    }
    return address;
}

// Adds no newline, so callers bring their own. The QFile flushes when it goes out of scope but
// leaves stdout open, as it did not open that handle itself.
void write(const QByteArray &bytes)
{
    QFile out;
    if (out.open(stdout, QIODevice::WriteOnly))
        out.write(bytes);
}

Failure localFailure(const LocalError &error)
{
    return Failure{ExitCode::Local, error.description};
}

// Takes milliseconds since the epoch and shows them in this machine's time zone, cut to the
// minute.
QString localTime(qint64 ms)
{
    return QDateTime::fromMSecsSinceEpoch(ms).toString(QStringLiteral("yyyy-MM-dd HH:mm"));
}

// Two different misses are told apart: a history that cannot be read ends with the Local exit
// code, a version that is not there with Usage. Hence the double dereference at the end, once for
// the Result and once for the optional.
Result<RecordVersion, Failure> versionAt(VersionHistory &history, const VersionAddress &address)
{
    const Result<std::optional<RecordVersion>, LocalError> found =
        history.version(address.kind, address.recordId, address.version);
    if (!found)
        return localFailure(found.error());
    if (!*found)
        return usageFailure(QStringLiteral("this machine keeps no version %1 of the %2 %3 (see kelvra history)")
                                .arg(address.version)
                                .arg(recordKindName(address.kind), printableText(address.recordId, 200)));
    return **found;
}

// The platform's current record, as its JSON object and the name a person
// knows it by.
struct Current {
    QJsonObject record;
    // The platform's own modification time, which runRestore compares with the one kept beside the
    // newest version.
    qint64 modifiedMs = 0;
    QString name;
};

// Client and address are taken by value so that they live in the coroutine across its suspension.
QCoro::Task<Result<Current, Failure>> currentRecord(RESTClient client, VersionAddress address)
{
    if (address.kind == RecordKind::Agent) {
        auto reading = client.getAgent(address.recordId);
        const Result<AgentDetail> agent = co_await std::move(reading);
        if (!agent)
            co_return platformFailure(agent.error());
        co_return Current{QJsonDocument::fromJson(Json::encode(*agent).value()).object(),
                          agent->lastModificationTimestamp, agent->agentName};
    }
    auto reading = client.getLlm(address.recordId);
    const Result<Llm> llm = co_await std::move(reading);
    if (!llm)
        co_return platformFailure(llm.error());
    co_return Current{QJsonDocument::fromJson(Json::encode(*llm).value()).object(), llm->lastModificationTimestamp,
                      llm->displayName()};
}

// Sends a kept record back as an update and returns the platform's answer as JSON text, not the
// bytes that were sent. A record that does not decode is a Local failure, since it came from this
// machine's history and nothing has been sent yet.
QCoro::Task<Result<QByteArray, Failure>> saveBack(RESTClient client, VersionAddress address, QByteArray record)
{
    if (address.kind == RecordKind::Agent) {
        const Result<UpdateAgentRequest> request = Json::decode<UpdateAgentRequest>(record);
        if (!request)
            co_return localFailure(LocalError{request.error().description});
        auto updating = client.updateAgent(address.recordId, *request);
        const Result<AgentDetail> saved = co_await std::move(updating);
        if (!saved)
            co_return platformFailure(saved.error());
        co_return Json::encodeText(*saved).value();
    }
    const Result<Llm> version = Json::decode<Llm>(record);
    if (!version)
        co_return localFailure(LocalError{version.error().description});
    UpdateLlmRequest request;
    // Copies only the LlmContent part; whatever else the kept Llm holds stays out of the request.
    static_cast<LlmContent &>(request) = *version;
    auto updating = client.updateLlm(address.recordId, request);
    const Result<Llm> saved = co_await std::move(updating);
    if (!saved)
        co_return platformFailure(saved.error());
    co_return Json::encodeText(*saved).value();
}

} // namespace

QCoro::Task<Outcome> runHistory(Invocation in)
{
    const Result<VersionAddress, Failure> address = addressIn(in, false);
    if (!address)
        co_return address.error();
    const Result<QList<RecordVersion>, LocalError> versions = in.history->versions(address->kind, address->recordId);
    if (!versions)
        co_return localFailure(versions.error());
    QByteArray out;
    if (in.line.has(QStringLiteral("--json"))) {
        for (const RecordVersion &version : *versions) {
            // One compact object per line, so a reader can take the output line by line. A double
            // holds whole numbers exactly up to 2^53, far above present millisecond timestamps.
            const QJsonObject line{{QStringLiteral("version"), version.version},
                                   {QStringLiteral("time"), double(version.timeMs)},
                                   {QStringLiteral("source"), versionSourceName(version.source)},
                                   {QStringLiteral("platform_modified"), double(version.platformModifiedMs)},
                                   {QStringLiteral("summary"), version.summary}};
            out += Json::text(line, QJsonDocument::Compact) + '\n';
        }
    } else {
        // The number is right-aligned to four places, so 7 and 12 line up. The three texts go into
        // one arg call, so a "%1" inside a summary is not replaced.
        for (const RecordVersion &version : *versions)
            out += QStringLiteral("%1  %2  %3  %4\n")
                       .arg(version.version, 4)
                       .arg(localTime(version.timeMs), versionSourceText(version.source).leftJustified(23),
                            printableText(version.summary, 300))
                       .toUtf8();
        // An empty history is still a success; the hint goes to standard error and standard output
        // stays empty.
        if (versions->isEmpty())
            QTextStream(stderr) << "This machine keeps no version of that record yet: it keeps one each time it "
                                   "reads or saves it."
                                << Qt::endl;
    }
    write(out);
    co_return Outcome();
}

// The kept bytes are parsed and written again with indentation, so the layout can differ from what
// is stored.
QCoro::Task<Outcome> runShowVersion(Invocation in)
{
    const Result<VersionAddress, Failure> address = addressIn(in, true);
    if (!address)
        co_return address.error();
    const Result<RecordVersion, Failure> version = versionAt(*in.history, *address);
    if (!version)
        co_return version.error();
    write(Json::text(QJsonDocument::fromJson(version->record).object(), QJsonDocument::Indented));
    co_return Outcome();
}

QCoro::Task<Outcome> runDiff(Invocation in)
{
    const Result<VersionAddress, Failure> first = addressIn(in, true);
    if (!first)
        co_return first.error();
    const Result<int, Failure> secondNumber = versionNumber(in.argument(3));
    if (!secondNumber)
        co_return secondNumber.error();
    // Both versions belong to the same record, so only the number differs. They are compared in
    // the order given: "2 5" shows the way from 2 to 5, "5 2" the way back.
    VersionAddress second = *first;
    second.version = *secondNumber;
    const Result<RecordVersion, Failure> before = versionAt(*in.history, *first);
    if (!before)
        co_return before.error();
    const Result<RecordVersion, Failure> after = versionAt(*in.history, second);
    if (!after)
        co_return after.error();
    const auto heading = [](const RecordVersion &version) {
        return QStringLiteral("version %1 (%2, %3)")
            .arg(version.version)
            .arg(localTime(version.timeMs), versionSourceText(version.source));
    };
    QString text = QStringLiteral("From ") + heading(*before) + QStringLiteral(" to ") + heading(*after) + u'\n';
    for (const QString &line :
         recordDifference(QJsonDocument::fromJson(before->record).object(),
                          QJsonDocument::fromJson(after->record).object(), outputDiffMarks(), outputWidth()))
        text += line + u'\n';
    write(text.toUtf8());
    co_return Outcome();
}

QCoro::Task<Outcome> runRestore(Invocation in)
{
    const Result<VersionAddress, Failure> address = addressIn(in, true);
    if (!address)
        co_return address.error();
    const Result<RecordVersion, Failure> version = versionAt(*in.history, *address);
    if (!version)
        co_return version.error();
    // Must be read before the platform is asked below: that read can add a version, and the newest
    // one would then match the platform and hide the change.
    const Result<QList<RecordVersion>, LocalError> known = in.history->versions(address->kind, address->recordId);
    if (!known)
        co_return localFailure(known.error());
    // The list is newest first, and it has an entry because versionAt has just found one for this
    // record.
    const RecordVersion &newestSeen = known->first();

    // The record as it is now; reading it keeps it as a version when it
    // changed on the platform.
    auto reading = currentRecord(in.client(), *address);
    const Result<Current, Failure> current = co_await std::move(reading);
    if (!current)
        co_return current.error();
    // Any difference counts, not just a later time. Last seen at 1000 and now at 2000 ends with
    // Conflict unless --force is given; 1000 and 1000 goes on to save.
    if (current->modifiedMs != newestSeen.platformModifiedMs && !in.line.has(QStringLiteral("--force")))
        co_return Failure{ExitCode::Conflict,
                          QStringLiteral("“%1” was changed elsewhere at %2, after this machine last saw it; see "
                                         "kelvra history, or pass --force to overwrite that change")
                              .arg(printableText(current->name, 200), localTime(current->modifiedMs))};

    // A second client, so that this save is kept in the history as Restored and not as the default
    // Saved.
    auto saving = saveBack(in.client(VersionSource::Restored), *address, version->record);
    const Result<QByteArray, Failure> saved = co_await std::move(saving);
    if (!saved)
        co_return saved.error();
    write(*saved);
    co_return Outcome();
}
