#pragma once

#include "CommandLine.h"
#include "common/Result.h"
#include "rest/RESTClient.h"

#include <QCoroTask>
#include <QJsonValue>

#include <functional>
#include <optional>

// What a subcommand produced: a value to print, or nothing (deletes).
using Printed = Kelvra::Result<std::optional<QJsonValue>>;

// A subcommand's arguments could not be used; reported as a usage error.
struct UsageError {
    QString message;
};

struct Subcommand {
    QString name;
    QString synopsis;   // arguments after the name, for the usage text
    qsizetype positionalCount;
    QStringList options; // the options it accepts
    bool readsBody;      // decodes a request record from standard input
    std::function<QCoro::Task<Printed>(const Kelvra::RESTClient &, const CommandLine &, const QByteArray &body)> run;
};

// Every REST subcommand, in the order of the usage text.
const QList<Subcommand> &restSubcommands();
