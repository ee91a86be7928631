#include "Subcommands.h"

#include "CallCommand.h"
#include "KelvraTool.h"

#include <QFile>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QTextStream>

using namespace Kelvra;
using namespace Qt::StringLiterals;

namespace {

int failed(const Error &error)
{
    QTextStream(stderr) << "error: " << error.description << Qt::endl;
    return exitCodeFor(error.kind);
}

// Prints the result as JSON with the wire keys and answers the exit code.
template <typename T>
QCoro::Task<int> printed(QCoro::Task<Result<T>> task)
{
    Result<T> result = co_await std::move(task);
    if (!result)
        co_return failed(result.error());
    Result<QJsonValue> encoded = Json::encodeValue(*result);
    if (!encoded)
        co_return failed(encoded.error());
    const QJsonDocument document =
        encoded->isArray() ? QJsonDocument(encoded->toArray()) : QJsonDocument(encoded->toObject());
    QFile out;
    if (out.open(stdout, QIODevice::WriteOnly))
        out.write(document.toJson(QJsonDocument::Indented));
    co_return Success;
}

// Deletes print nothing.
QCoro::Task<int> printed(QCoro::Task<Result<void>> task)
{
    Result<void> result = co_await std::move(task);
    co_return result ? int(Success) : failed(result.error());
}

// The request record a subcommand reads from standard input.
template <typename T>
T bodyAs(const QByteArray &body)
{
    Result<T> decoded = Json::decode<T>(body);
    if (!decoded)
        throw UsageError{QStringLiteral("the request body on standard input is not usable: %1").arg(decoded.error().description)};
    return std::move(decoded).value();
}

qint64 integerOption(const CommandLine &line, const QString &name)
{
    bool ok = false;
    const qint64 value = line.option(name).toLongLong(&ok);
    if (!ok)
        throw UsageError{QStringLiteral("%1 needs an integer, not \"%2\"").arg(name, line.option(name))};
    return value;
}

std::optional<qint64> optionalInteger(const CommandLine &line, const QString &name)
{
    return line.has(name) ? std::optional(integerOption(line, name)) : std::nullopt;
}

FilterCriteria filterFrom(const CommandLine &line)
{
    FilterCriteria filter;
    filter.afterStartTimestamp = optionalInteger(line, u"--after-start"_s);
    filter.beforeStartTimestamp = optionalInteger(line, u"--before-start"_s);
    filter.afterEndTimestamp = optionalInteger(line, u"--after-end"_s);
    filter.beforeEndTimestamp = optionalInteger(line, u"--before-end"_s);
    if (line.has(u"--agent"_s))
        filter.agentId = line.options.value(u"--agent"_s);
    return filter;
}

SortOrder sortOrderFrom(const CommandLine &line)
{
    if (!line.has(u"--sort"_s))
        return SortOrder::descending;
    const std::optional<SortOrder> order = sortOrderFromText(line.option(u"--sort"_s));
    if (!order)
        throw UsageError{QStringLiteral("--sort takes ascending or descending")};
    return *order;
}

std::optional<Json::TextMap> variablesFrom(const CommandLine &line)
{
    if (!line.has(u"--var"_s))
        return std::nullopt;
    Json::TextMap variables;
    for (const QString &assignment : line.options.value(u"--var"_s)) {
        const qsizetype equals = assignment.indexOf(QLatin1Char('='));
        if (equals <= 0)
            throw UsageError{QStringLiteral("--var takes NAME=VALUE, not \"%1\"").arg(assignment)};
        variables.insert(assignment.left(equals), assignment.mid(equals + 1));
    }
    return variables;
}

} // namespace

const QList<Subcommand> &subcommands()
{
    using In = const Invocation &;
    static const QList<Subcommand> subcommands{
        {u"list-agents"_s, u""_s, 0, {}, false, [](In in) { return printed(in.client().listAgents()); }},
        {u"get-agent"_s, u"ID"_s, 1, {}, false, [](In in) { return printed(in.client().getAgent(in.argument())); }},
        {u"create-agent"_s, u"< CREATE_AGENT_JSON"_s, 0, {}, true,
         [](In in) { return printed(in.client().createAgent(bodyAs<CreateAgentRequest>(in.body))); }},
        {u"update-agent"_s, u"ID < UPDATE_AGENT_JSON"_s, 1, {}, true,
         [](In in) { return printed(in.client().updateAgent(in.argument(), bodyAs<UpdateAgentRequest>(in.body))); }},
        {u"delete-agent"_s, u"ID"_s, 1, {}, false, [](In in) { return printed(in.client().deleteAgent(in.argument())); }},
        {u"list-llms"_s, u""_s, 0, {}, false, [](In in) { return printed(in.client().listLlms()); }},
        {u"get-llm"_s, u"ID"_s, 1, {}, false, [](In in) { return printed(in.client().getLlm(in.argument())); }},
        {u"create-llm"_s, u"< CREATE_LLM_JSON"_s, 0, {}, true,
         [](In in) { return printed(in.client().createLlm(bodyAs<CreateLlmRequest>(in.body))); }},
        {u"update-llm"_s, u"ID < UPDATE_LLM_JSON"_s, 1, {}, true,
         [](In in) { return printed(in.client().updateLlm(in.argument(), bodyAs<UpdateLlmRequest>(in.body))); }},
        {u"delete-llm"_s, u"ID"_s, 1, {}, false, [](In in) { return printed(in.client().deleteLlm(in.argument())); }},
        {u"create-web-call"_s, u"AGENT_ID"_s, 1, {}, false,
         [](In in) { return printed(in.client().createWebCall(CreateWebCallRequest{in.argument()})); }},
        {u"get-call"_s, u"ID"_s, 1, {}, false, [](In in) { return printed(in.client().getCall(in.argument())); }},
        {u"list-calls"_s,
         u"[--sort ascending|descending] [--limit N] [--after-start MS] [--before-start MS] [--after-end MS] "
         u"[--before-end MS] [--agent ID ...]"_s,
         0,
         {u"--sort"_s, u"--limit"_s, u"--after-start"_s, u"--before-start"_s, u"--after-end"_s, u"--before-end"_s, u"--agent"_s},
         false,
         [](In in) {
             const qint64 limit = in.line.has(u"--limit"_s) ? integerOption(in.line, u"--limit"_s) : 100;
             return printed(in.client().listCalls(filterFrom(in.line), sortOrderFrom(in.line), limit));
         }},
        {u"create-phone-call"_s, u"--from N --to N [--agent ID] [--var NAME=VALUE ...]"_s, 0, {u"--from"_s, u"--to"_s, u"--agent"_s, u"--var"_s},
         false,
         [](In in) {
             if (!in.line.has(u"--from"_s) || !in.line.has(u"--to"_s))
                 throw UsageError{QStringLiteral("create-phone-call needs --from and --to")};
             const std::optional<QString> agent =
                 in.line.has(u"--agent"_s) ? std::optional(in.line.option(u"--agent"_s)) : std::nullopt;
             return printed(in.client().createPhoneCall(in.line.option(u"--from"_s), in.line.option(u"--to"_s), agent,
                                              variablesFrom(in.line)));
         }},
        {u"register-call"_s, u"< REGISTER_CALL_JSON"_s, 0, {}, true,
         [](In in) { return printed(in.client().registerCall(bodyAs<RegisterCallRequest>(in.body))); }},
        {u"get-all-voices"_s, u""_s, 0, {}, false, [](In in) { return printed(in.client().getAllVoices()); }},
        {u"create-phone-number"_s, u"AGENT_ID [--area-code N]"_s, 1, {u"--area-code"_s}, false,
         [](In in) {
             return printed(in.client().createPhoneNumber(in.argument(), optionalInteger(in.line, u"--area-code"_s)));
         }},
        {u"get-phone-number"_s, u"NUMBER"_s, 1, {}, false, [](In in) { return printed(in.client().getPhoneNumber(in.argument())); }},
        {u"list-phone-numbers"_s, u""_s, 0, {}, false, [](In in) { return printed(in.client().listPhoneNumbers()); }},
        {u"update-phone-number"_s, u"NUMBER AGENT_ID"_s, 2, {}, false,
         [](In in) { return printed(in.client().updatePhoneNumber(in.argument(), in.argument(1))); }},
        {u"delete-phone-number"_s, u"NUMBER"_s, 1, {}, false,
         [](In in) { return printed(in.client().deletePhoneNumber(in.argument())); }},
        {u"call"_s, u"AGENT_ID [--seconds N] [--mic FILE.wav] [--speaker FILE.wav]"_s, 1,
         {u"--seconds"_s, u"--mic"_s, u"--speaker"_s}, false, [](In in) { return runCall(in); }},
    };
    return subcommands;
}
