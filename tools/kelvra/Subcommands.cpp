/*
 * Defines the table of subcommands and the functions behind those that mainly wrap platform
 * requests. An entry's function receives an Invocation, turns its options, arguments or body into
 * typed values, sends the request through in.client() and hands the pending task to printed, which
 * awaits it and writes the result as JSON. Bad input ends as a usage failure before a request is
 * made, and errors from the platform pass through platformFailure. The functions here write to
 * standard output only once the complete result is ready, so a failed request leaves it empty. The
 * same table drives the lookup, the argument checks and the help texts.
 */
#include "Subcommands.h"

#include "CallCommand.h"
#include "CompareCommand.h"
#include "FromCallCommand.h"
#include "HistoryCommands.h"
#include "InputShape.h"
#include "KeyCommands.h"
#include "TestCommand.h"
#include "rest/AgentFile.h"
#include "rest/CallExport.h"

#include <QFile>
#include <QJsonDocument>

using namespace Kelvra;
using namespace Qt::StringLiterals;

namespace {

// For helpers whose error is already a Failure with its exit code, so callers return it unchanged.
// The error of a plain Result<T> still has to go through platformFailure or usageFailure.
template <typename T>
using Checked = Result<T, Failure>;

// Prints the result as JSON with the wire keys; control characters in its
// texts are JSON escapes, never raw.
template <typename T>
QCoro::Task<Outcome> printed(QCoro::Task<Result<T>> task)
{
    Result<T> result = co_await std::move(task);
    if (!result)
        co_return platformFailure(result.error());
    // The whole value is encoded before standard output is opened, so a failed encoding prints no
    // partial JSON.
    Result<QJsonValue> encoded = Json::encodeValue(*result);
    if (!encoded)
        co_return platformFailure(encoded.error());
    QFile out;
    if (out.open(stdout, QIODevice::WriteOnly))
        out.write(Json::text(*encoded, QJsonDocument::Indented));
    co_return Outcome();
}

// Deletes print nothing.
QCoro::Task<Outcome> printed(QCoro::Task<Result<void>> task)
{
    // Being no template, this overload is preferred for Result<void>, which has no value that the
    // template above could encode.
    Result<void> result = co_await std::move(task);
    if (!result)
        co_return platformFailure(result.error());
    co_return Outcome();
}

// The request record a subcommand reads from standard input.
template <typename T>
Checked<T> bodyAs(const QByteArray &body)
{
    // A decoding error is reported as a usage failure, not a platform failure, because the mistake
    // is in what the user supplied and no request has been sent yet.
    Result<T> decoded = Json::decode<T>(body);
    if (!decoded)
        return usageFailure(
            QStringLiteral("the request body on standard input is not usable: %1").arg(decoded.error().description));
    // Moves the record out of the result instead of copying it, as the result is not used again.
    return std::move(decoded).value();
}

Checked<qint64> integerOption(const CommandLine &line, const QString &name)
{
    // The whole text has to be a decimal number that fits 64 bits: "10s", "1.5" and an empty text
    // are refused. A negative number passes, as no range is checked here. Callers ask has() first,
    // so an option that was left out does not get this far.
    bool ok = false;
    const qint64 value = line.option(name).toLongLong(&ok);
    if (!ok)
        return usageFailure(QStringLiteral("%1 needs an integer, not \"%2\"").arg(name, line.option(name)));
    return value;
}

Checked<std::optional<qint64>> optionalInteger(const CommandLine &line, const QString &name)
{
    // Keeps "not given" apart from "not usable": without --area-code the result is a success
    // holding an empty optional, "--area-code 415" gives 415, and "--area-code x" gives the
    // Failure.
    if (!line.has(name))
        return std::optional<qint64>();
    const Checked<qint64> value = integerOption(line, name);
    if (!value)
        return value.error();
    return std::optional(*value);
}

Checked<FilterCriteria> filterFrom(const CommandLine &line)
{
    FilterCriteria filter;
    // Pairs each option with the field it fills, so that all four bounds share one loop. A new
    // bound needs a row here and its name in the option list of the list-calls entry; without the
    // latter, run refuses the option before this code sees it.
    const std::pair<QString, std::optional<qint64> FilterCriteria::*> bounds[] = {
        {u"--after-start"_s, &FilterCriteria::afterStartTimestamp},
        {u"--before-start"_s, &FilterCriteria::beforeStartTimestamp},
        {u"--after-end"_s, &FilterCriteria::afterEndTimestamp},
        {u"--before-end"_s, &FilterCriteria::beforeEndTimestamp},
    };
    // Stops at the first unusable bound in table order. A bound that was not given stores an empty
    // optional, which leaves that side of the filter open.
    for (const auto &[option, field] : bounds) {
        const Checked<std::optional<qint64>> bound = optionalInteger(line, option);
        if (!bound)
            return bound.error();
        filter.*field = *bound;
    }
    // Takes the whole list of values, not the single text that option() gives, because --agent may
    // be repeated: "--agent a --agent b" asks for the calls of both.
    if (line.has(u"--agent"_s))
        filter.agentId = line.options.value(u"--agent"_s);
    return filter;
}

Checked<SortOrder> sortOrderFrom(const CommandLine &line)
{
    // The default has to agree with the summary of list-calls, which promises the newest calls
    // first.
    if (!line.has(u"--sort"_s))
        return SortOrder::descending;
    // An unknown word gives an empty optional and is refused, so a misspelt order does not quietly
    // become the default one.
    const std::optional<SortOrder> order = sortOrderFromText(line.option(u"--sort"_s));
    if (!order)
        return usageFailure(QStringLiteral("--sort takes ascending or descending"));
    return *order;
}

Checked<std::optional<Json::TextMap>> variablesFrom(const CommandLine &line)
{
    // Without --var the result is an empty optional rather than an empty map, so the request can
    // tell "no variables given" from a set of variables.
    if (!line.has(u"--var"_s))
        return std::optional<Json::TextMap>();
    Json::TextMap variables;
    for (const QString &assignment : line.options.value(u"--var"_s)) {
        // Only the first equals sign separates, so a value may contain more of them: "query=a=b"
        // gives the name "query" and the value "a=b". "note=" is accepted and gives an empty
        // value.
        const qsizetype equals = assignment.indexOf(QLatin1Char('='));
        // -1 means there is no equals sign and 0 means the name before it is empty; neither can be
        // a variable.
        if (equals <= 0)
            return usageFailure(QStringLiteral("--var takes NAME=VALUE, not \"%1\"").arg(assignment));
        variables.insert(assignment.left(equals), assignment.mid(equals + 1));
    }
    return std::optional(variables);
}

QCoro::Task<Outcome> listCalls(Invocation in)
{
    // The default of 100 is repeated in the summary of list-calls, so the two have to change
    // together. It is wrapped in Checked because both branches of the conditional need the same
    // type.
    const Checked<qint64> limit =
        in.line.has(u"--limit"_s) ? integerOption(in.line, u"--limit"_s) : Checked<qint64>(100);
    if (!limit)
        co_return limit.error();
    // Limit, filter and order are checked one after another, and the first bad one is the one
    // reported. The client is created only after all three are known to be usable.
    const Checked<FilterCriteria> filter = filterFrom(in.line);
    if (!filter)
        co_return filter.error();
    const Checked<SortOrder> order = sortOrderFrom(in.line);
    if (!order)
        co_return order.error();
    co_return co_await printed(in.client().listCalls(*filter, *order, *limit));
}

QCoro::Task<Outcome> createPhoneCall(Invocation in)
{
    // run only refuses options that an entry does not list; it does not know which are required,
    // so that check belongs here.
    if (!in.line.has(u"--from"_s) || !in.line.has(u"--to"_s))
        co_return usageFailure(QStringLiteral("create-phone-call needs --from and --to"));
    const Checked<std::optional<Json::TextMap>> variables = variablesFrom(in.line);
    if (!variables)
        co_return variables.error();
    // An empty optional leaves the choice of agent to the calling number's own setting, as the
    // summary in the table says.
    const std::optional<QString> agent =
        in.line.has(u"--agent"_s) ? std::optional(in.line.option(u"--agent"_s)) : std::nullopt;
    co_return co_await printed(
        in.client().createPhoneCall(in.line.option(u"--from"_s), in.line.option(u"--to"_s), agent, *variables));
}

QCoro::Task<Outcome> createPhoneNumber(Invocation in)
{
    // Checks only that the area code is an integer; whether numbers exist there is for the
    // platform to answer. The agent ID needs no check, as run has already made sure that there is
    // exactly one positional argument.
    const Checked<std::optional<qint64>> areaCode = optionalInteger(in.line, u"--area-code"_s);
    if (!areaCode)
        co_return areaCode.error();
    co_return co_await printed(in.client().createPhoneNumber(in.argument(), *areaCode));
}

// Writes a past call in one of the export formats, as the application's
// "Export…" does; Markdown is titled by the agent's name when the agent is
// still there.
QCoro::Task<Outcome> printCallExport(Invocation in)
{
    // Settled before the call is fetched, so an unknown format costs no request. Without --format
    // the name "md" goes through the same lookup as one the user typed.
    const std::optional<CallExportFormat> format =
        callExportFormatFromName(in.line.has(u"--format"_s) ? in.line.option(u"--format"_s) : u"md"_s);
    if (!format)
        co_return usageFailure(QStringLiteral("--format takes md, txt, json, srt or vtt"));
    // One client serves both requests below and stays in the frame across their awaits.
    const RESTClient client = in.client();
    Result<CallDetails> call = co_await client.getCall(in.argument());
    if (!call)
        co_return platformFailure(call.error());
    QString agentName;
    // The extra request is made only for Markdown. When it fails, the error is dropped on purpose
    // and agentName stays empty: a call whose agent is gone can still be exported.
    if (*format == CallExportFormat::markdown) {
        if (const Result<AgentDetail> agent = co_await client.getAgent(call->agentId))
            agentName = agent->agentName;
    }
    // The export is built completely in memory first, so a failure here leaves standard output
    // untouched.
    const Result<QByteArray> exported = Kelvra::exportCall(*call, *format, agentName);
    if (!exported)
        co_return platformFailure(exported.error());
    QFile out;
    if (out.open(stdout, QIODevice::WriteOnly))
        out.write(*exported);
    co_return Outcome();
}

// A subcommand that sends the request record on standard input, with the
// positional arguments before it: `send(client, arguments..., body)`.
template <typename Body, typename Send>
QCoro::Task<Outcome> withBody(Invocation in, Send send)
{
    // Body cannot be deduced and is named by the caller, as in withBody<CreateAgentRequest>(...),
    // while Send follows from the lambda. in.body is filled only for entries marked
    // Needs::ApiKeyAndBody.
    const Checked<Body> body = bodyAs<Body>(in.body);
    if (!body)
        co_return body.error();
    // Both the decoded body and `send` with its captures live in this frame until the awaited
    // request is done, so the lambdas can take the body by reference.
    co_return co_await printed(send(in.client(), *body));
}

QCoro::Task<Outcome> exportAgent(Invocation in)
{
    // Two steps can fail, collecting the agent with its LLM configuration and turning the file
    // into JSON. Both come before standard output is opened, so a redirected FILE never receives
    // half an agent.
    auto exporting = AgentFile::exportAgent(in.client(), in.argument());
    const Result<AgentFile> file = co_await std::move(exporting);
    if (!file)
        co_return platformFailure(file.error());
    const Result<QByteArray> json = file->toJson();
    if (!json)
        co_return platformFailure(json.error());
    QFile out;
    if (out.open(stdout, QIODevice::WriteOnly))
        out.write(*json);
    co_return Outcome();
}

QCoro::Task<Outcome> importAgent(Invocation in)
{
    // The file is opened, measured and parsed before the first request, so an unusable one creates
    // nothing on the platform. Its problems are usage failures, unlike those of exportAgent, which
    // come from the platform side.
    QFile source(in.argument());
    if (!source.open(QIODevice::ReadOnly))
        co_return usageFailure(QStringLiteral("cannot read %1: %2").arg(in.argument(), source.errorString()));
    // Reads one byte more than allowed, which is enough to notice a file that is too large without
    // loading all of it. A file of exactly maxBytes passes; one byte more is refused.
    const QByteArray bytes = source.read(AgentFile::maxBytes + 1);
    // The size in this message is written out by hand and has to follow any change of
    // AgentFile::maxBytes.
    if (bytes.size() > AgentFile::maxBytes)
        co_return usageFailure(QStringLiteral("%1 is larger than an agent file may be (8 MiB)").arg(in.argument()));
    Result<AgentFile> file = AgentFile::fromJson(bytes);
    if (!file)
        co_return usageFailure(file.error().description);
    // Unlike the other functions here, this one asks for a client with VersionSource::Imported, so
    // that the new records are marked as coming from an import. The parsed file is moved into the
    // task, which then owns it.
    co_return co_await printed(AgentFile::importAgent(in.client(VersionSource::Imported), std::move(file).value()));
}

} // namespace

// The list is built on the first call and kept until the program ends, so pointers to its entries,
// such as those findSubcommand returns, stay valid. Its order is the order in the general help and
// decides between equally close suggestions for a mistyped name.
const QList<Subcommand> &subcommands()
{
    using In = const Invocation &;
    using Client = const RESTClient &;
    // Entries are filled by position: name, synopsis, summary, number of positional arguments (-1
    // for any), accepted options, what run has to obtain first, the function, and for entries with
    // a JSON body the description of that input. An option mentioned only in the synopsis is still
    // refused; it has to be in the option list too.
    static const QList<Subcommand> subcommands{
        {u"list-agents"_s,
         u""_s,
         u"Prints every agent as a JSON array."_s,
         0,
         {},
         Needs::ApiKey,
         [](In in) { return printed(in.client().listAgents()); }},
        {u"get-agent"_s,
         u"ID"_s,
         u"Prints the agent ID as JSON."_s,
         1,
         {},
         Needs::ApiKey,
         [](In in) { return printed(in.client().getAgent(in.argument())); }},
        {u"create-agent"_s,
         u"< CREATE_AGENT_JSON"_s,
         u"Creates an agent from the JSON object on standard input and prints it as JSON."_s,
         0,
         {},
         Needs::ApiKeyAndBody,
         [](In in) {
             // The record type named here has to match the one given to InputShape at the end of
             // the entry. Otherwise the help would describe JSON that the decoder does not accept.
             return withBody<CreateAgentRequest>(
                 in, [](Client client, const CreateAgentRequest &body) { return client.createAgent(body); });
         },
         InputShape::of<CreateAgentRequest>},
        {u"update-agent"_s,
         u"ID < UPDATE_AGENT_JSON"_s,
         u"Changes what the JSON object on standard input gives of the agent ID (the keys left out stay as they "
         u"are) and prints the agent as JSON."_s,
         1,
         {},
         Needs::ApiKeyAndBody,
         [](In in) {
             // The ID is copied into the lambda, because withBody keeps the lambda in its own
             // frame and calls it only after decoding the body. The copy does not depend on the
             // Invocation reference this function was given.
             return withBody<UpdateAgentRequest>(in,
                                                 [id = in.argument()](Client client, const UpdateAgentRequest &body) {
                                                     // The body carries only the keys to change, and the
                                                     // ID comes from the command line, so the same JSON
                                                     // can be applied to several agents.
                                                     return client.updateAgent(id, body);
                                                 });
         },
         InputShape::of<UpdateAgentRequest>},
        {u"delete-agent"_s,
         u"ID"_s,
         u"Deletes the agent ID; prints nothing."_s,
         1,
         {},
         Needs::ApiKey,
         [](In in) { return printed(in.client().deleteAgent(in.argument())); }},
        {u"export-agent"_s,
         u"AGENT_ID > FILE"_s,
         u"Prints the agent AGENT_ID with its LLM configuration as one agent file (JSON), which import-agent "
         u"reads."_s,
         1,
         {},
         Needs::ApiKey,
         exportAgent},
        {u"import-agent"_s,
         u"FILE"_s,
         u"Creates an agent and its LLM configuration from an agent file that export-agent (or Quillet) wrote, "
         u"and prints the new agent as JSON."_s,
         1,
         {},
         Needs::ApiKey,
         importAgent},
        {u"list-llms"_s,
         u""_s,
         u"Prints every LLM configuration as a JSON array."_s,
         0,
         {},
         Needs::ApiKey,
         [](In in) { return printed(in.client().listLlms()); }},
        {u"get-llm"_s,
         u"ID"_s,
         u"Prints the LLM configuration ID as JSON."_s,
         1,
         {},
         Needs::ApiKey,
         [](In in) { return printed(in.client().getLlm(in.argument())); }},
        {u"create-llm"_s,
         u"< CREATE_LLM_JSON"_s,
         u"Creates an LLM configuration from the JSON object on standard input and prints it as JSON."_s,
         0,
         {},
         Needs::ApiKeyAndBody,
         [](In in) {
             // Needs::ApiKeyAndBody in this entry is what makes run read standard input. With
             // Needs::ApiKey the body would arrive empty, whatever was piped in.
             return withBody<CreateLlmRequest>(
                 in, [](Client client, const CreateLlmRequest &body) { return client.createLlm(body); });
         },
         InputShape::of<CreateLlmRequest>},
        {u"update-llm"_s,
         u"ID < UPDATE_LLM_JSON"_s,
         u"Replaces the content of the LLM configuration ID with the JSON object on standard input and prints it "
         u"as JSON."_s,
         1,
         {},
         Needs::ApiKeyAndBody,
         [](In in) {
             // The "< UPDATE_LLM_JSON" in the synopsis is a redirection that the shell handles, so
             // it never appears among the arguments; the count of 1 stands for ID alone.
             return withBody<UpdateLlmRequest>(in, [id = in.argument()](Client client, const UpdateLlmRequest &body) {
                 return client.updateLlm(id, body);
             });
         },
         InputShape::of<UpdateLlmRequest>},
        {u"delete-llm"_s,
         u"ID"_s,
         u"Deletes the LLM configuration ID; prints nothing."_s,
         1,
         {},
         Needs::ApiKey,
         [](In in) { return printed(in.client().deleteLlm(in.argument())); }},
        {u"create-web-call"_s,
         u"AGENT_ID"_s,
         u"Creates a web call with the agent AGENT_ID and prints its details, access token included, as JSON."_s,
         1,
         {},
         Needs::ApiKey,
         [](In in) { return printed(in.client().createWebCall(CreateWebCallRequest{in.argument()})); }},
        {u"get-call"_s,
         u"ID"_s,
         u"Prints the call ID as JSON."_s,
         1,
         {},
         Needs::ApiKey,
         [](In in) { return printed(in.client().getCall(in.argument())); }},
        {u"list-calls"_s,
         u"[--sort ascending|descending] [--limit N] [--after-start MS] [--before-start MS] [--after-end MS] "
         u"[--before-end MS] [--agent ID ...]"_s,
         u"Prints calls as a JSON array, newest first unless --sort ascending, at most --limit of them (100): "
         u"those that started or ended after or before the times given (milliseconds since 1970, UTC), of the "
         u"agents given."_s,
         0,
         {u"--sort"_s, u"--limit"_s, u"--after-start"_s, u"--before-start"_s, u"--after-end"_s, u"--before-end"_s,
          u"--agent"_s},
         Needs::ApiKey,
         listCalls},
        {u"export-call"_s,
         u"ID [--format md|txt|json|srt|vtt]"_s,
         u"Prints the call ID as Markdown (the default), plain text, JSON, or SRT or WebVTT subtitles, as "
         u"Quillet's Export writes it."_s,
         1,
         {u"--format"_s},
         Needs::ApiKey,
         printCallExport},
        {u"create-phone-call"_s,
         u"--from N --to N [--agent ID] [--var NAME=VALUE ...]"_s,
         u"Calls the number --to from the number --from, with the agent --agent instead of the number's own and "
         u"the dynamic variables given, and prints the call as JSON."_s,
         0,
         {u"--from"_s, u"--to"_s, u"--agent"_s, u"--var"_s},
         Needs::ApiKey,
         createPhoneCall},
        {u"register-call"_s,
         u"< REGISTER_CALL_JSON"_s,
         u"Registers a call over an audio connection of your own from the JSON object on standard input and "
         u"prints it as JSON."_s,
         0,
         {},
         Needs::ApiKeyAndBody,
         [](In in) {
             // Nothing is captured, since all that is sent comes from the body. To take an
             // argument as well, raise the positional count of this entry and capture the value by
             // copy, as update-agent does.
             return withBody<RegisterCallRequest>(
                 in, [](Client client, const RegisterCallRequest &body) { return client.registerCall(body); });
         },
         InputShape::of<RegisterCallRequest>},
        {u"get-all-voices"_s,
         u""_s,
         u"Prints the voice catalogue as a JSON array."_s,
         0,
         {},
         Needs::ApiKey,
         [](In in) { return printed(in.client().getAllVoices()); }},
        {u"create-phone-number"_s,
         u"AGENT_ID [--area-code N]"_s,
         u"Buys a phone number (in the area code given) that the agent AGENT_ID answers, and prints it as JSON."_s,
         1,
         {u"--area-code"_s},
         Needs::ApiKey,
         createPhoneNumber},
        {u"get-phone-number"_s,
         u"NUMBER"_s,
         u"Prints the phone number NUMBER as JSON."_s,
         1,
         {},
         Needs::ApiKey,
         [](In in) { return printed(in.client().getPhoneNumber(in.argument())); }},
        {u"list-phone-numbers"_s,
         u""_s,
         u"Prints every phone number as a JSON array."_s,
         0,
         {},
         Needs::ApiKey,
         [](In in) { return printed(in.client().listPhoneNumbers()); }},
        {u"update-phone-number"_s,
         u"NUMBER AGENT_ID"_s,
         u"Lets the agent AGENT_ID answer the phone number NUMBER and prints the number as JSON."_s,
         2,
         {},
         Needs::ApiKey,
         [](In in) { return printed(in.client().updatePhoneNumber(in.argument(), in.argument(1))); }},
        {u"delete-phone-number"_s,
         u"NUMBER"_s,
         u"Releases the phone number NUMBER; prints nothing."_s,
         1,
         {},
         Needs::ApiKey,
         [](In in) { return printed(in.client().deletePhoneNumber(in.argument())); }},
        {u"call"_s,
         u"AGENT_ID [--seconds N] [--mic FILE.wav] [--speaker FILE.wav] [--turns]"_s,
         u"Holds a voice call with the agent AGENT_ID, speaking the --mic file (else the default microphone) and "
         u"writing what it hears to the --speaker file (else the default speaker), until --seconds have passed, "
         u"Ctrl-C or the call ends. Prints the call's events as lines (\"state: connected\", \"transcript: "
         u"[...]\", \"agent-talking: true\"); with --turns only one JSON line per reply of the agent, "
         u"{\"call_id\": ..., \"turn\": 1, \"latency_ms\": ...}, the events going to standard error."_s,
         1,
         {u"--seconds"_s, u"--mic"_s, u"--speaker"_s, u"--turns"_s},
         Needs::ApiKey,
         runCall},
        {u"compare"_s,
         u"CALL_A CALL_B [--json]"_s,
         u"Compares two past calls with transcripts: their turns paired (greeting with greeting; then the caller's "
         u"turns that said alike things, in order, and the turns between two such pairs by order), each pair's "
         u"replies side by side with their word-level difference ([-only in A-] {+only in B+}, in colour on a "
         u"terminal), the latency of each turn and its change, and the totals (duration, median and p90 "
         u"latency). Latencies are those measured on this machine; a call made elsewhere has only the "
         u"platform's statistics, marked so. With --json one JSON document."_s,
         2,
         {u"--json"_s},
         Needs::ApiKey,
         runCompare},
        {u"history"_s,
         u"agent|llm ID [--json]"_s,
         u"Lists the versions of the agent or LLM configuration ID that this machine kept (each time it read or "
         u"saved one that had changed), newest first: number, time, where it came from and what changed. With "
         u"--json, one JSON object per line."_s,
         2,
         {u"--json"_s},
         Needs::ApiKey,
         runHistory},
        {u"show-version"_s,
         u"agent|llm ID VERSION"_s,
         u"Prints version VERSION (its number in kelvra history) of the agent or LLM configuration ID as JSON."_s,
         3,
         {},
         Needs::ApiKey,
         runShowVersion},
        {u"diff"_s,
         u"agent|llm ID VERSION VERSION"_s,
         u"Prints what changed from the first version of the agent or LLM configuration ID to the second (numbers "
         u"from kelvra history): field by field, prompts word by word, states by name with their edges."_s,
         4,
         {},
         Needs::ApiKey,
         runDiff},
        {u"restore"_s,
         u"agent|llm ID VERSION [--force]"_s,
         u"Saves version VERSION of the agent or LLM configuration ID back to the platform and prints the record "
         u"as saved. Refuses (exit code 11) when the platform's record changed since this machine last saw it, "
         u"unless --force."_s,
         3,
         {u"--force"_s},
         Needs::ApiKey,
         runRestore},
        {u"test"_s,
         u"FILE|FOLDER... [--repeat N] [--parallel P] [--junit FILE] [--json] [--agent ID] | --from-call CALL_ID "
         u"[--audio DIR] > FILE"_s,
         u"Runs each scenario file (a folder: its *.yaml, *.yml and *.json files) as real calls with its agent "
         u"(or --agent), the caller speaking its turns, and checks every expectation. Each scenario runs its "
         u"repeat times, or --repeat N; --parallel P holds up to P calls at once. Prints a line per run on a "
         u"terminal, or with --json one JSON object per run, then a summary (the runs passed, the median and p90 "
         u"of the turns' latency, each failure in words). --junit writes a JUnit XML report. Exits 0 when every "
         u"expectation held, 1 when one did not, 2 for a file that cannot be read. With --from-call, prints a "
         u"scenario file written from the past call CALL_ID instead: its caller's turns as say lines from the "
         u"transcript, or with --audio as WAV clips cut from the caller's channel of the recording by the word "
         u"timings, written into DIR as CALL_ID-turn-NN.wav (an existing file with other content is never "
         u"replaced: the clip takes the next free name, -2, -3 …), and each reply of the agent as a commented-out "
         u"reply_contains to edit."_s,
         -1,
         {u"--repeat"_s, u"--parallel"_s, u"--junit"_s, u"--json"_s, u"--agent"_s, u"--from-call"_s, u"--audio"_s},
         Needs::ApiKey,
         runTest},
        {u"login"_s,
         u"< API_KEY"_s,
         u"Stores the API key read from standard input (one line, not echoed) in the system keyring, for the "
         u"current base URL."_s,
         0,
         {},
         Needs::Nothing,
         runLogin},
        {u"logout"_s,
         u""_s,
         u"Deletes the API key stored for the current base URL."_s,
         0,
         {},
         Needs::Nothing,
         runLogout},
    };
    // Inside this function the name means the static list, which hides the function of the same
    // name, so this returns the list and does not call itself.
    return subcommands;
}
