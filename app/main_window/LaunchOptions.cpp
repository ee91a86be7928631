/*
 * Turns the command line and the environment into LaunchOptions, or into a line of text saying
 * what is wrong. Help and version requests take a separate path: asksForHelpOrVersion() only
 * compares strings, so it works before an application object exists, and helpOrVersionText() then
 * makes the answer. Both that text and parseLaunchOptions() take their options from the same
 * Options struct, so the usage text lists what the parser accepts.
 */
#include "LaunchOptions.h"

#include <QCommandLineParser>
#include <QCoreApplication>

namespace Quillet {

namespace {

// A new option needs a member here, an entry in addTo() and a read in parseLaunchOptions().
// Without the entry the parser refuses it as unknown.
struct Options {
    QCommandLineOption baseUrl{
        QStringLiteral("base-url"),
        QStringLiteral("The platform's REST API (also KELVRA_BASE_URL), such as the local sandbox. "
                       "Plain http:// only for loopback hosts."),
        QStringLiteral("URL")};
    QCommandLineOption mediaUrl{QStringLiteral("media-url"),
                                QStringLiteral("The LiveKit server for calls (also KELVRA_MEDIA_URL). "
                                               "Plain ws:// only for loopback hosts."),
                                QStringLiteral("URL")};
    QCommandLineOption updateFeed{QStringLiteral("update-feed"),
                                  QStringLiteral("The feed that Check for Updates reads (also KELVRA_UPDATE_FEED). "
                                                 "Plain http:// only for loopback hosts."),
                                  QStringLiteral("URL")};
    QCommandLineOption microphone{QStringLiteral("mic"),
                                  QStringLiteral("Speak the WAV file into calls instead of the default microphone."),
                                  QStringLiteral("FILE.wav")};
    QCommandLineOption speaker{QStringLiteral("speaker"),
                               QStringLiteral("Record what the agent says into a WAV file instead of playing it."),
                               QStringLiteral("FILE.wav")};
    QCommandLineOption screenshot{QStringLiteral("screenshot"),
                                  QStringLiteral("Once all lists are loaded, save a picture of the main window (PNG) "
                                                 "and quit."),
                                  QStringLiteral("FILE")};
    QCommandLineOption appearance{QStringLiteral("appearance"),
                                  QStringLiteral("Show the light or the dark palette instead of the desktop's."),
                                  QStringLiteral("light|dark")};

    void addTo(QCommandLineParser &parser) const
    {
        parser.setApplicationDescription(
            QStringLiteral("Quillet, the desktop client of the Kelvra voice-agent platform."));
        // Lets a single dash introduce a long name: -mic means --mic instead of the three short
        // options -m, -i and -c.
        parser.setSingleDashWordOptionMode(QCommandLineParser::ParseAsLongOptions);
        parser.addHelpOption();
        parser.addVersionOption();
        parser.addOptions({baseUrl, mediaUrl, updateFeed, microphone, speaker, screenshot, appearance});
    }
};

// Keeps "not given" apart from "given but empty": without --mic the result is nullopt, with --mic=
// it is an empty string. Of an option given twice, the last value counts.
std::optional<QString> valueOf(const QCommandLineParser &parser, const QCommandLineOption &option)
{
    return parser.isSet(option) ? std::optional(parser.value(option)) : std::nullopt;
}

// Whole arguments are compared, case included, so -V is not a match.
bool isInformationFlag(const QString &argument)
{
    static const QStringList flags{QStringLiteral("-h"),      QStringLiteral("--help"), QStringLiteral("-help"),
                                   QStringLiteral("-?"),      QStringLiteral("-v"),     QStringLiteral("--version"),
                                   QStringLiteral("-version")};
    return flags.contains(argument);
}

} // namespace

QUrl defaultUpdateFeedUrl()
{
    return QUrl(QStringLiteral("https://updates.kelvra.com/quillet/feed.json"));
}

// The program name is skipped, and "--" ends the options: for `quillet -- --help` the answer is
// false, and parseLaunchOptions() then reports --help as an unexpected argument.
bool asksForHelpOrVersion(const QStringList &arguments)
{
    for (const QString &argument : arguments.mid(1)) {
        if (argument == QLatin1String("--"))
            return false;
        if (isInformationFlag(argument))
            return true;
    }
    return false;
}

QString helpOrVersionText(const QStringList &arguments)
{
    QCommandLineParser parser;
    const Options options;
    options.addTo(parser);
    // Whatever else is given, a question for help or the version is answered.
    parser.parse(arguments);
    // The first flag decides: "-v --help" prints the version, "--help -v" the usage text.
    for (const QString &argument : arguments.mid(1)) {
        if (argument == QLatin1String("-v") || argument == QLatin1String("--version")
            || argument == QLatin1String("-version"))
            return QCoreApplication::applicationName() + QLatin1Char(' ') + QCoreApplication::applicationVersion()
                + QLatin1Char('\n');
        if (isInformationFlag(argument))
            break;
    }
    return parser.helpText();
}

// A returned QString is the error and a returned LaunchOptions the value. Checks run in order and
// the first failure is the one reported, so an unknown option hides a bad URL.
Kelvra::Result<LaunchOptions, QString> parseLaunchOptions(const QStringList &arguments)
{
    QCommandLineParser parser;
    const Options options;
    options.addTo(parser);
    // parse() only reports failure, whereas process() would print and exit by itself; main()
    // decides on the output and the exit code.
    if (!parser.parse(arguments))
        return parser.errorText();
    if (!parser.positionalArguments().isEmpty())
        return QStringLiteral("Unexpected argument \"%1\"; see --help.").arg(parser.positionalArguments().constFirst());

    LaunchOptions launch;
    const Kelvra::Result<Kelvra::ServiceEndpoints> endpoints =
        Kelvra::ServiceEndpoints::resolve(valueOf(parser, options.baseUrl), valueOf(parser, options.mediaUrl));
    if (!endpoints)
        return endpoints.error().description;
    launch.endpoints = *endpoints;

    // The option wins over the environment variable, and that over the built-in address. A
    // variable set to nothing counts as not set, but an option given as empty still goes through
    // the validation.
    std::optional<QString> feed = valueOf(parser, options.updateFeed);
    if (!feed && !qEnvironmentVariableIsEmpty("KELVRA_UPDATE_FEED"))
        feed = qEnvironmentVariable("KELVRA_UPDATE_FEED");
    if (feed) {
        const Kelvra::Result<QString> validated =
            Kelvra::validatedServiceUrl(*feed, QStringLiteral("https"), QStringLiteral("http"), false);
        if (!validated)
            return validated.error().description;
        launch.updateFeed = QUrl(*validated);
    } else {
        launch.updateFeed = defaultUpdateFeedUrl();
    }

    launch.audioDevices.microphoneWav = valueOf(parser, options.microphone);
    launch.audioDevices.speakerWav = valueOf(parser, options.speaker);
    launch.screenshotPath = valueOf(parser, options.screenshot);
    // Left unset when the option is missing, in which case main() does not touch the palette. The
    // comparison is exact, so "Dark" is refused, as is an empty value.
    launch.appearance = valueOf(parser, options.appearance);
    if (launch.appearance && *launch.appearance != QLatin1String("light")
        && *launch.appearance != QLatin1String("dark"))
        return QStringLiteral("--appearance takes light or dark, not \"%1\".").arg(*launch.appearance);
    return launch;
}

} // namespace Quillet
