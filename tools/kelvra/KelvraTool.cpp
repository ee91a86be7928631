#include "KelvraTool.h"

#include "CommandLine.h"
#include "Subcommands.h"
#include "common/ApiKeyStore.h"

#include <QFile>
#include <QTextStream>

using namespace Kelvra;

int exitCodeFor(Error::Kind kind)
{
    switch (kind) {
    case Error::Kind::InvalidUrl:
        return InvalidUrl;
    case Error::Kind::Encoding:
        return Encoding;
    case Error::Kind::Transport:
        return Transport;
    case Error::Kind::Decoding:
        return Decoding;
    case Error::Kind::PlatformMessage:
        return PlatformMessage;
    case Error::Kind::BadServerResponse:
        return BadServerResponse;
    }
    Q_UNREACHABLE();
}

namespace {

int fail(int code, const QString &description)
{
    QTextStream(stderr) << "error: " << description << Qt::endl;
    return code;
}

QString usage()
{
    QString text = QStringLiteral(
        "usage: kelvra [--base-url URL] [--media-url URL] SUBCOMMAND [ARGUMENTS]\n\n"
        "The platform's REST API from the command line. Results are printed as JSON;\n"
        "request bodies are read as JSON from standard input.\n\n"
        "The API key comes from KELVRA_API_KEY, else from the key Quillet stores in the\n"
        "system keyring. --base-url (or KELVRA_BASE_URL) and --media-url (or\n"
        "KELVRA_MEDIA_URL) point at another service, such as the local sandbox;\n"
        "plain http:// and ws:// are only allowed for loopback hosts.\n\n"
        "Subcommands:\n");
    for (const Subcommand &subcommand : subcommands())
        text += QStringLiteral("  %1 %2\n").arg(subcommand.name, subcommand.synopsis);
    return text;
}

QByteArray readStandardInput()
{
    QFile in;
    return in.open(stdin, QIODevice::ReadOnly) ? in.readAll() : QByteArray();
}

// The key from the environment, else from the system keyring: from
// the item of the keyring that belongs to the endpoint's base URL.
QCoro::Task<std::optional<QString>> apiKey(QString itemKey, QString *problem)
{
    const QString fromEnvironment = qEnvironmentVariable("KELVRA_API_KEY");
    if (!fromEnvironment.isEmpty())
        co_return fromEnvironment;
    const Result<std::optional<QString>, QString> stored = co_await ApiKeyStore(itemKey).read();
    if (stored && stored->has_value())
        co_return **stored;
    *problem = stored ? QStringLiteral("no API key: set KELVRA_API_KEY, run kelvra login or save a key in Quillet's settings")
                      : QStringLiteral("no API key: set KELVRA_API_KEY (the keyring could not be read: %1)").arg(stored.error());
    co_return std::nullopt;
}

const Subcommand *findSubcommand(const QString &name)
{
    for (const Subcommand &subcommand : subcommands()) {
        if (subcommand.name == name)
            return &subcommand;
    }
    return nullptr;
}

} // namespace

QCoro::Task<int> runKelvra(QStringList arguments)
{
    QString problem;
    const std::optional<CommandLine> line = parseCommandLine(arguments, &problem);
    if (!line)
        co_return fail(Usage, problem);
    if (line->help) {
        QTextStream(stdout) << usage();
        co_return Success;
    }
    if (line->subcommand.isEmpty()) {
        QTextStream(stderr) << usage();
        co_return Usage;
    }
    const Subcommand *subcommand = findSubcommand(line->subcommand);
    if (!subcommand)
        co_return fail(Usage, QStringLiteral("unknown subcommand \"%1\"; see kelvra --help").arg(line->subcommand));
    if (line->positional.size() != subcommand->positionalCount)
        co_return fail(Usage, QStringLiteral("usage: kelvra %1 %2").arg(subcommand->name, subcommand->synopsis));
    for (auto it = line->options.begin(); it != line->options.end(); ++it) {
        if (!subcommand->options.contains(it.key()))
            co_return fail(Usage, QStringLiteral("%1 does not take %2").arg(subcommand->name, it.key()));
    }

    const Result<ServiceEndpoints> endpoints = ServiceEndpoints::resolve(line->baseUrl, line->mediaUrl);
    if (!endpoints)
        co_return fail(InvalidUrl, endpoints.error().description);
    const std::optional<QString> key = co_await apiKey(endpoints->apiKeyItem, &problem);
    if (!key)
        co_return fail(Usage, problem);

    const Invocation invocation{*line, *key, *endpoints, subcommand->readsBody ? readStandardInput() : QByteArray()};
    std::optional<QCoro::Task<int>> running;
    try {
        running.emplace(subcommand->run(invocation));
    } catch (const UsageError &error) {
        co_return fail(Usage, error.message);
    }
    co_return co_await std::move(*running);
}
