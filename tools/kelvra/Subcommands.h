#pragma once

#include "CommandLine.h"
#include "common/ServiceEndpoints.h"
#include "rest/RESTClient.h"

#include <QCoroTask>

#include <functional>

// Everything a subcommand works with.
struct Invocation {
    const CommandLine &line;
    QString apiKey;
    Kelvra::ServiceEndpoints endpoints;
    QByteArray body; // standard input, for subcommands that read a request body

    Kelvra::RESTClient client() const { return Kelvra::RESTClient(apiKey, endpoints.restBaseUrl); }
    QString argument(qsizetype index = 0) const { return line.positional.value(index); }
};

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
    // Answers the exit code. May throw UsageError before it starts working.
    std::function<QCoro::Task<int>(const Invocation &)> run;
};

// Every subcommand, in the order of the usage text.
const QList<Subcommand> &subcommands();
