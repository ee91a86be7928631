#include "KelvraTool.h"

#include "CommandLine.h"
#include "Subcommands.h"
#include "common/ApiKeyRule.h"
#include "common/ApiKeyStore.h"
#include "common/OutsideText.h"

#include <QFile>
#include <QTextStream>
#include <QTimer>

using namespace Kelvra;

namespace {

QString usage()
{
    QString text = QStringLiteral("usage: kelvra [--base-url URL] [--media-url URL] SUBCOMMAND [ARGUMENTS]\n\n"
                                  "The platform's REST API from the command line. Results are printed as JSON;\n"
                                  "request bodies are read as JSON from standard input.\n\n"
                                  "The API key comes from KELVRA_API_KEY, else from the system keyring, which\n"
                                  "keeps one key per base URL (Quillet's settings store it there too):\n"
                                  "  kelvra login    stores the key read from standard input (one line, not echoed)\n"
                                  "  kelvra logout   deletes the key stored for the current base URL\n\n"
                                  "--base-url (or KELVRA_BASE_URL) and --media-url (or KELVRA_MEDIA_URL) point\n"
                                  "at another service, such as the local sandbox; plain http:// and ws:// are\n"
                                  "only allowed for loopback hosts.\n\n"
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

// The key from the environment, else from the system keyring: from the item
// of the keyring that belongs to the endpoint's base URL (or the item an
// earlier version used for it, whose key then moves). A keyring that takes
// a while is most likely asking its user to unlock it, which kelvra says.
QCoro::Task<Result<QString, Failure>> apiKey(ServiceEndpoints endpoints)
{
    const QByteArray fromEnvironment = qgetenv("KELVRA_API_KEY");
    if (!fromEnvironment.isEmpty()) {
        if (const std::optional<QString> problem = apiKeyProblem(fromEnvironment))
            co_return usageFailure(QStringLiteral("KELVRA_API_KEY cannot be used: %1").arg(*problem));
        co_return QString::fromUtf8(fromEnvironment);
    }
    const ApiKeyStore store(endpoints.apiKeyItem, endpoints.formerApiKeyItem);
    QTimer slowKeyring;
    slowKeyring.setSingleShot(true);
    QObject::connect(&slowKeyring, &QTimer::timeout, [] {
        QString sentence = ApiKeyStore::waitingSentence;
        sentence[0] = sentence[0].toLower();
        QTextStream(stderr) << "kelvra: " << sentence << Qt::endl;
    });
    slowKeyring.start(ApiKeyStore::patience);
    auto reading = store.read();
    const Result<std::optional<QString>, QString> stored = co_await std::move(reading);
    slowKeyring.stop();
    if (!stored)
        co_return Failure{
            ExitCode::Keyring,
            QStringLiteral("the keyring could not give the API key: %1 (or set KELVRA_API_KEY)").arg(stored.error())};
    if (!stored->has_value())
        co_return usageFailure(
            QStringLiteral("no API key: set KELVRA_API_KEY, run kelvra login or save a key in Quillet's settings"));
    co_return **stored;
}

const Subcommand *findSubcommand(const QString &name)
{
    for (const Subcommand &subcommand : subcommands()) {
        if (subcommand.name == name)
            return &subcommand;
    }
    return nullptr;
}

// Everything but printing the failure: checks the arguments, gathers what the
// subcommand needs and runs it.
QCoro::Task<Outcome> run(CommandLine line)
{
    const Subcommand *subcommand = findSubcommand(line.subcommand);
    if (!subcommand)
        co_return usageFailure(QStringLiteral("unknown subcommand \"%1\"; see kelvra --help").arg(line.subcommand));
    if (line.positional.size() != subcommand->positionalCount)
        co_return usageFailure(QStringLiteral("usage: kelvra %1 %2").arg(subcommand->name, subcommand->synopsis));
    for (auto it = line.options.begin(); it != line.options.end(); ++it) {
        if (!subcommand->options.contains(it.key()))
            co_return usageFailure(QStringLiteral("%1 does not take %2").arg(subcommand->name, it.key()));
    }

    const Result<ServiceEndpoints> endpoints = ServiceEndpoints::resolve(line.baseUrl, line.mediaUrl);
    if (!endpoints)
        co_return Failure{ExitCode::InvalidUrl, endpoints.error().description};
    QString key;
    if (subcommand->needs != Needs::Nothing) {
        auto reading = apiKey(*endpoints);
        const Result<QString, Failure> found = co_await std::move(reading);
        if (!found)
            co_return found.error();
        key = *found;
    }
    const Invocation invocation{line, key, *endpoints,
                                subcommand->needs == Needs::ApiKeyAndBody ? readStandardInput() : QByteArray()};
    auto running = subcommand->run(invocation);
    co_return co_await std::move(running);
}

// The one place that reports a failure. Descriptions often quote the
// platform or a file, so they are escaped and cut to one line.
int failed(const Failure &failure)
{
    QTextStream(stderr) << "error: " << printableText(failure.description, maxPrintedErrorLength) << Qt::endl;
    return int(failure.exitCode);
}

} // namespace

QCoro::Task<int> runKelvra(QStringList arguments)
{
    const Result<CommandLine, QString> line = parseCommandLine(arguments);
    if (!line)
        co_return failed(usageFailure(line.error()));
    if (line->help) {
        QTextStream(stdout) << usage();
        co_return int(ExitCode::Success);
    }
    if (line->subcommand.isEmpty()) {
        QTextStream(stderr) << usage();
        co_return int(ExitCode::Usage);
    }
    auto running = run(*line);
    const Outcome outcome = co_await std::move(running);
    co_return outcome ? int(ExitCode::Success) : failed(outcome.error());
}
