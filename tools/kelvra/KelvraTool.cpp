/*
 * Carries one command line from its arguments to an exit code. runKelvra parses the arguments and
 * answers version and help requests itself, without a key or an endpoint; anything else goes to
 * run, which finds the entry in the subcommand table, checks the arguments against it, resolves
 * the endpoints, obtains the key if one is needed and awaits the entry's function. A failure on
 * the way is returned as a value up to runKelvra, where its exit code becomes the result. The
 * order in run matters, because the keyring item comes from the resolved endpoints.
 */
#include "KelvraTool.h"

#include "CommandLine.h"
#include "Subcommands.h"
#include "common/ApiKeyRule.h"
#include "common/ApiKeyStore.h"
#include "common/OutsideText.h"

#include <QFile>
#include <QTextStream>
#include <QTimer>

#include <algorithm>

using namespace Kelvra;

namespace {

// Columns of the help texts.
constexpr qsizetype helpWidth = 79;

// `text` broken into lines of at most helpWidth characters at spaces.
QString wrapped(const QString &text)
{
    QString out;
    QString line;
    // Runs of spaces collapse to one, since empty parts are skipped. A line of 70 characters still
    // takes a word of 8 (70 + 1 + 8 = 79), while a word of 9 starts the next line. A single word
    // longer than the width is not split and gets a line of its own.
    for (const QString &word : text.split(QLatin1Char(' '), Qt::SkipEmptyParts)) {
        if (!line.isEmpty() && line.size() + 1 + word.size() > helpWidth) {
            out += line + QLatin1Char('\n');
            line.clear();
        }
        line += (line.isEmpty() ? QString() : QStringLiteral(" ")) + word;
    }
    return out + line + QLatin1Char('\n');
}

// "get-agent ID": the subcommand and its arguments.
QString invocation(const Subcommand &subcommand)
{
    return subcommand.synopsis.isEmpty() ? subcommand.name : subcommand.name + QLatin1Char(' ') + subcommand.synopsis;
}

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
        text += QStringLiteral("  ") + invocation(subcommand) + QLatin1Char('\n');
    text += QStringLiteral("\nkelvra SUBCOMMAND --help (or kelvra help SUBCOMMAND) says what a subcommand\n"
                           "does and what its JSON input looks like; kelvra --version prints the version.\n");
    return text;
}

QString subcommandHelp(const Subcommand &subcommand)
{
    // Only entries that read a JSON body set an input function; for the others the help ends after
    // the summary.
    QString text = QStringLiteral("usage: kelvra ") + invocation(subcommand) + QStringLiteral("\n\n")
        + wrapped(subcommand.summary);
    if (subcommand.input)
        text += QLatin1Char('\n') + subcommand.input();
    return text;
}

// How many single-character edits turn `a` into `b`.
qsizetype editDistance(const QString &a, const QString &b)
{
    // Row-by-row Levenshtein distance: previous[j] is the cost of turning the part of `a` handled
    // so far into the first j characters of `b`. The first row stands for an empty `a`, where j
    // insertions are needed. Two swapped letters count as two edits, so "tset" is 2 away from
    // "test".
    QList<qsizetype> previous(b.size() + 1);
    for (qsizetype j = 0; j <= b.size(); ++j)
        previous[j] = j;
    for (qsizetype i = 1; i <= a.size(); ++i) {
        QList<qsizetype> current(b.size() + 1);
        current[0] = i;
        for (qsizetype j = 1; j <= b.size(); ++j) {
            const qsizetype substitution = previous[j - 1] + (a[i - 1] == b[j - 1] ? 0 : 1);
            // In this order: drop a[i - 1], insert b[j - 1], or replace one by the other, which is
            // free when they are equal.
            current[j] = std::min({previous[j] + 1, current[j - 1] + 1, substitution});
        }
        previous = std::move(current);
    }
    // The last finished row was moved into previous; with an empty `a` it is still the first row,
    // which gives b.size().
    return previous[b.size()];
}

Failure unknownSubcommand(const QString &name)
{
    // Longer than any subcommand by far: no typo of one, and not worth
    // comparing character by character.
    constexpr qsizetype comparedLength = 64;
    const Subcommand *nearest = nullptr;
    qsizetype nearestDistance = 0;
    for (const Subcommand &subcommand : subcommands()) {
        // A name over the limit gets its own length as distance, which is always above the third
        // allowed below: 90 characters give 90 against 30, so nothing is suggested.
        const qsizetype distance = name.size() <= comparedLength ? editDistance(name, subcommand.name) : name.size();
        // The strict comparison lets the earlier table entry win a tie.
        if (!nearest || distance < nearestDistance) {
            nearest = &subcommand;
            nearestDistance = distance;
        }
    }
    // A typo, not another word: a third of the name may be wrong.
    const qsizetype allowed = std::max<qsizetype>(2, name.size() / 3);
    const QString shown = printableText(name, 100);
    if (nearest && nearestDistance <= allowed)
        return usageFailure(QStringLiteral("unknown subcommand \"%1\"; did you mean \"%2\"? (see kelvra --help)")
                                .arg(shown, nearest->name));
    return usageFailure(QStringLiteral("unknown subcommand \"%1\"; see kelvra --help").arg(shown));
}

QByteArray readStandardInput()
{
    // Reads until the end of the input, so on a terminal it waits for the user to end it. Input
    // that cannot be opened looks the same as empty input to the caller.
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
    // A variable that is set but empty counts as not set. One that holds an unusable key is an
    // error and does not fall back to the keyring, so a mistyped key is not silently replaced by
    // another.
    if (!fromEnvironment.isEmpty()) {
        if (const std::optional<QString> problem = apiKeyProblem(fromEnvironment))
            co_return usageFailure(QStringLiteral("KELVRA_API_KEY cannot be used: %1").arg(*problem));
        co_return QString::fromUtf8(fromEnvironment);
    }
    const ApiKeyStore store(endpoints.apiKeyItem, endpoints.formerApiKeyItem);
    // The timer can fire only while the co_await below leaves the event loop running. Being
    // single-shot, it prints its notice at most once.
    QTimer slowKeyring;
    slowKeyring.setSingleShot(true);
    QObject::connect(&slowKeyring, &QTimer::timeout, [] {
        // The sentence follows "kelvra: ", hence the small first letter. Indexing it requires
        // waitingSentence not to be empty.
        QString sentence = ApiKeyStore::waitingSentence;
        sentence[0] = sentence[0].toLower();
        QTextStream(stderr) << "kelvra: " << sentence << Qt::endl;
    });
    slowKeyring.start(ApiKeyStore::patience);
    auto reading = store.read();
    const Result<std::optional<QString>, QString> stored = co_await std::move(reading);
    slowKeyring.stop();
    // Two different absences: an error in the outer result means the keyring failed and exits with
    // the Keyring code, while an empty optional inside it means the keyring answered but holds no
    // key, which is a usage failure.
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
    // The match is exact, including case. The pointer refers into the static table of
    // subcommands(), so it stays valid while coroutines are suspended.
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
    // Name, argument count and options are checked before anything is resolved or fetched, so a
    // mistyped command does not make the keyring ask to be unlocked.
    const Subcommand *subcommand = findSubcommand(line.subcommand);
    if (!subcommand)
        co_return unknownSubcommand(line.subcommand);
    // A negative count turns this check off, as in the entry of test, which takes any number of
    // files.
    if (subcommand->positionalCount >= 0 && line.positional.size() != subcommand->positionalCount)
        co_return usageFailure(QStringLiteral("usage: kelvra ") + invocation(*subcommand));
    for (auto it = line.options.begin(); it != line.options.end(); ++it) {
        if (!subcommand->options.contains(it.key()))
            co_return usageFailure(QStringLiteral("%1 does not take %2").arg(subcommand->name, it.key()));
    }

    const Result<ServiceEndpoints> endpoints = ServiceEndpoints::resolve(line.baseUrl, line.mediaUrl);
    if (!endpoints)
        co_return Failure{ExitCode::InvalidUrl, endpoints.error().description};
    // Stays empty for login and logout, which need no key; the invocation below then carries no
    // version history.
    QString key;
    if (subcommand->needs != Needs::Nothing) {
        auto reading = apiKey(*endpoints);
        const Result<QString, Failure> found = co_await std::move(reading);
        if (!found)
            co_return found.error();
        key = *found;
    }
    // Standard input is read only for entries that declare a body. Reading it for the others would
    // make them wait for input, and would take the key line away from login. From here on the
    // local name hides the invocation() function used above.
    const Invocation invocation{
        line, key, *endpoints, subcommand->needs == Needs::ApiKeyAndBody ? readStandardInput() : QByteArray(),
        key.isEmpty() ? nullptr
                      : std::make_shared<VersionHistory>(VersionHistory::pathFor(endpoints->restBaseUrl, key),
                                                         StatusOutput::standardError)};
    // The invocation lives in this coroutine's frame until the awaited task is done, so functions
    // that take it by reference can rely on it.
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

// The help `kelvra --help`, `kelvra SUBCOMMAND --help` or `kelvra help
// [SUBCOMMAND]` asks for, or why there is none.
Result<QString, Failure> helpFor(const CommandLine &line)
{
    const bool helpSubcommand = line.subcommand == QLatin1String("help");
    // After "help" the name is the first positional argument, before --help it is the subcommand
    // itself. Both are empty when no name was given, which selects the general usage.
    const QString about = helpSubcommand ? line.positional.value(0) : line.subcommand;
    if (helpSubcommand && line.positional.size() > 1)
        return usageFailure(QStringLiteral("usage: kelvra help [SUBCOMMAND]"));
    if (about.isEmpty())
        return usage();
    const Subcommand *subcommand = findSubcommand(about);
    if (!subcommand)
        return unknownSubcommand(about);
    return subcommandHelp(*subcommand);
}

} // namespace

QCoro::Task<int> runKelvra(QStringList arguments)
{
    const Result<CommandLine, QString> line = parseCommandLine(arguments);
    if (!line)
        co_return failed(usageFailure(line.error()));
    // Takes precedence over --help and over a subcommand on the same command line.
    if (line->version) {
        QTextStream(stdout) << "kelvra " << KELVRA_VERSION << Qt::endl;
        co_return int(ExitCode::Success);
    }
    // "help" has no entry in the subcommand table, so it has to be caught here; run would report
    // it as unknown.
    if (line->help || line->subcommand == QLatin1String("help")) {
        const Result<QString, Failure> help = helpFor(*line);
        if (!help)
            co_return failed(help.error());
        QTextStream(stdout) << *help;
        co_return int(ExitCode::Success);
    }
    // Usage that nobody asked for goes to standard error with a failing exit code, so a script
    // reading standard output does not take it for a result.
    if (line->subcommand.isEmpty()) {
        QTextStream(stderr) << usage();
        co_return int(ExitCode::Usage);
    }
    auto running = run(*line);
    const Outcome outcome = co_await std::move(running);
    co_return outcome ? int(ExitCode::Success) : failed(outcome.error());
}
