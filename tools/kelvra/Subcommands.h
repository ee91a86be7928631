#pragma once

#include "Invocation.h"

#include <QCoroTask>

#include <functional>

// What runKelvra gathers before a subcommand runs.
enum class Needs {
    ApiKey, // the key, from the environment or the keyring
    ApiKeyAndBody, // the key and a request body read from standard input
    Nothing, // neither: the subcommands that manage the stored key
};

struct Subcommand {
    QString name;
    QString synopsis; // arguments after the name, for the usage text
    QString summary; // what it does and prints, for its help
    qsizetype positionalCount; // -1: any number, which the subcommand checks

    QStringList options; // the options it accepts
    Needs needs;
    std::function<QCoro::Task<Outcome>(Invocation)> run;
    // The JSON object it reads from standard input, described for its help.
    QString (*input)() = nullptr;
};

// Every subcommand, in the order of the usage text.
const QList<Subcommand> &subcommands();
