/*
 * Sorts the arguments in one pass into flags, words and options; the first plain word becomes the
 * subcommand and later ones its positional arguments.
 */
#include "CommandLine.h"

Kelvra::Result<CommandLine, QString> parseCommandLine(const QStringList &arguments)
{
    CommandLine line;
    for (qsizetype i = 0; i < arguments.size(); ++i) {
        const QString &argument = arguments[i];
        if (argument == QLatin1String("-h") || argument == QLatin1String("--help")) {
            line.help = true;
            continue;
        }
        if (argument == QLatin1String("--version")) {
            line.version = true;
            continue;
        }
        // A lone "--" or a single-dash word other than -h is taken as a plain word.
        if (!argument.startsWith(QLatin1String("--")) || argument == QLatin1String("--")) {
            if (line.subcommand.isEmpty())
                line.subcommand = argument;
            else
                line.positional.append(argument);
            continue;
        }
        if (switchOptions.contains(argument)) {
            line.options[argument].append(QString());
            continue;
        }
        QString name = argument;
        QString value;
        const qsizetype equals = argument.indexOf(QLatin1Char('='));
        // Splits at the first equals sign only, so "--name=a=b" gives the value "a=b".
        if (equals > 0) {
            name = argument.left(equals);
            value = argument.mid(equals + 1);
        } else if (i + 1 < arguments.size()) {
            value = arguments[++i];
        } else {
            return QStringLiteral("option %1 needs a value").arg(name);
        }
        // A repeated URL option keeps its last value, while other options collect theirs in order.
        if (name == QLatin1String("--base-url"))
            line.baseUrl = value;
        else if (name == QLatin1String("--media-url"))
            line.mediaUrl = value;
        else
            line.options[name].append(value);
    }
    return line;
}
