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
    qsizetype positionalCount;
    QStringList options; // the options it accepts
    Needs needs;
    std::function<QCoro::Task<Outcome>(Invocation)> run;
};

// Every subcommand, in the order of the usage text.
const QList<Subcommand> &subcommands();
