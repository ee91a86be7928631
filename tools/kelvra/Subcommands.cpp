#include "Subcommands.h"

using namespace Kelvra;
using namespace Qt::StringLiterals;

namespace {

template <typename T>
QCoro::Task<Printed> printed(QCoro::Task<Result<T>> task)
{
    Result<T> result = co_await std::move(task);
    if (!result)
        co_return result.error();
    Result<QJsonValue> encoded = Json::encodeValue(*result);
    if (!encoded)
        co_return encoded.error();
    co_return std::optional<QJsonValue>(*encoded);
}

QCoro::Task<Printed> printed(QCoro::Task<Result<void>> task)
{
    Result<void> result = co_await std::move(task);
    if (!result)
        co_return result.error();
    co_return std::optional<QJsonValue>();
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

QString first(const CommandLine &line)
{
    return line.positional.value(0);
}

} // namespace

const QList<Subcommand> &restSubcommands()
{
    using Line = const CommandLine &;
    using Body = const QByteArray &;
    using Client = const RESTClient &;
    static const QList<Subcommand> subcommands{
        {u"list-agents"_s, u""_s, 0, {}, false, [](Client c, Line, Body) { return printed(c.listAgents()); }},
        {u"get-agent"_s, u"ID"_s, 1, {}, false, [](Client c, Line l, Body) { return printed(c.getAgent(first(l))); }},
        {u"create-agent"_s, u"< CREATE_AGENT_JSON"_s, 0, {}, true,
         [](Client c, Line, Body b) { return printed(c.createAgent(bodyAs<CreateAgentRequest>(b))); }},
        {u"update-agent"_s, u"ID < UPDATE_AGENT_JSON"_s, 1, {}, true,
         [](Client c, Line l, Body b) { return printed(c.updateAgent(first(l), bodyAs<UpdateAgentRequest>(b))); }},
        {u"delete-agent"_s, u"ID"_s, 1, {}, false, [](Client c, Line l, Body) { return printed(c.deleteAgent(first(l))); }},
        {u"list-llms"_s, u""_s, 0, {}, false, [](Client c, Line, Body) { return printed(c.listLlms()); }},
        {u"get-llm"_s, u"ID"_s, 1, {}, false, [](Client c, Line l, Body) { return printed(c.getLlm(first(l))); }},
        {u"create-llm"_s, u"< CREATE_LLM_JSON"_s, 0, {}, true,
         [](Client c, Line, Body b) { return printed(c.createLlm(bodyAs<CreateLlmRequest>(b))); }},
        {u"update-llm"_s, u"ID < UPDATE_LLM_JSON"_s, 1, {}, true,
         [](Client c, Line l, Body b) { return printed(c.updateLlm(first(l), bodyAs<UpdateLlmRequest>(b))); }},
        {u"delete-llm"_s, u"ID"_s, 1, {}, false, [](Client c, Line l, Body) { return printed(c.deleteLlm(first(l))); }},
        {u"create-web-call"_s, u"AGENT_ID"_s, 1, {}, false,
         [](Client c, Line l, Body) { return printed(c.createWebCall(CreateWebCallRequest{first(l)})); }},
        {u"get-call"_s, u"ID"_s, 1, {}, false, [](Client c, Line l, Body) { return printed(c.getCall(first(l))); }},
        {u"list-calls"_s,
         u"[--sort ascending|descending] [--limit N] [--after-start MS] [--before-start MS] [--after-end MS] "
         u"[--before-end MS] [--agent ID ...]"_s,
         0,
         {u"--sort"_s, u"--limit"_s, u"--after-start"_s, u"--before-start"_s, u"--after-end"_s, u"--before-end"_s, u"--agent"_s},
         false,
         [](Client c, Line l, Body) {
             const qint64 limit = l.has(u"--limit"_s) ? integerOption(l, u"--limit"_s) : 100;
             return printed(c.listCalls(filterFrom(l), sortOrderFrom(l), limit));
         }},
        {u"create-phone-call"_s, u"--from N --to N [--agent ID] [--var NAME=VALUE ...]"_s, 0, {u"--from"_s, u"--to"_s, u"--agent"_s, u"--var"_s},
         false,
         [](Client c, Line l, Body) {
             if (!l.has(u"--from"_s) || !l.has(u"--to"_s))
                 throw UsageError{QStringLiteral("create-phone-call needs --from and --to")};
             const std::optional<QString> agent =
                 l.has(u"--agent"_s) ? std::optional(l.option(u"--agent"_s)) : std::nullopt;
             return printed(c.createPhoneCall(l.option(u"--from"_s), l.option(u"--to"_s), agent,
                                              variablesFrom(l)));
         }},
        {u"register-call"_s, u"< REGISTER_CALL_JSON"_s, 0, {}, true,
         [](Client c, Line, Body b) { return printed(c.registerCall(bodyAs<RegisterCallRequest>(b))); }},
        {u"get-all-voices"_s, u""_s, 0, {}, false, [](Client c, Line, Body) { return printed(c.getAllVoices()); }},
        {u"create-phone-number"_s, u"AGENT_ID [--area-code N]"_s, 1, {u"--area-code"_s}, false,
         [](Client c, Line l, Body) {
             return printed(c.createPhoneNumber(first(l), optionalInteger(l, u"--area-code"_s)));
         }},
        {u"get-phone-number"_s, u"NUMBER"_s, 1, {}, false, [](Client c, Line l, Body) { return printed(c.getPhoneNumber(first(l))); }},
        {u"list-phone-numbers"_s, u""_s, 0, {}, false, [](Client c, Line, Body) { return printed(c.listPhoneNumbers()); }},
        {u"update-phone-number"_s, u"NUMBER AGENT_ID"_s, 2, {}, false,
         [](Client c, Line l, Body) { return printed(c.updatePhoneNumber(first(l), l.positional.value(1))); }},
        {u"delete-phone-number"_s, u"NUMBER"_s, 1, {}, false,
         [](Client c, Line l, Body) { return printed(c.deletePhoneNumber(first(l))); }},
    };
    return subcommands;
}
