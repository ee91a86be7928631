#pragma once

#include "common/Result.h"

#include <QMap>
#include <QString>
#include <QStringList>

#include <optional>

// One parsed `kelvra` invocation: global options, the subcommand, its
// positional arguments and its options (each option may repeat).
struct CommandLine {
    QString subcommand;
    QStringList positional;
    QMap<QString, QStringList> options; // "--limit" -> {"5"}
    std::optional<QString> baseUrl; // --base-url
    std::optional<QString> mediaUrl; // --media-url
    bool help = false; // --help or -h
    bool version = false; // --version

    QString option(const QString &name) const { return options.value(name).value(0); }
    bool has(const QString &name) const { return options.contains(name); }
};

// The options that take no value (switches); `has` tells whether one was given.
inline const QStringList switchOptions = {QStringLiteral("--turns"), QStringLiteral("--json")};

// Splits the arguments (without the program name). Every option but the
// switches takes one value, as "--name value" or "--name=value". Nothing here
// knows the subcommands; they check their own arguments. Fails with the
// problem.
Kelvra::Result<CommandLine, QString> parseCommandLine(const QStringList &arguments);
