#pragma once

// What every part of `kelvra` shares: the parsed invocation a subcommand
// works with, and how a failed one ends (an exit code and one error line).

#include "CommandLine.h"
#include "call/KelvraClient.h"
#include "common/Error.h"
#include "common/Result.h"
#include "common/ServiceEndpoints.h"
#include "local/VersionHistory.h"
#include "rest/RESTClient.h"

#include <memory>

// Exit codes of `kelvra`: one per platform error kind, plus usage and keyring.
enum class ExitCode : int {
    Success = 0,
    ExpectationFailed = 1, // `kelvra test`: a run did not show what its scenario expects
    Usage = 2,
    InvalidUrl = 3,
    Encoding = 4,
    Transport = 5,
    Decoding = 6,
    PlatformMessage = 7,
    BadServerResponse = 8,
    Keyring = 9,
    Local = 10, // a file of this machine (the kept versions) could not be used
    Conflict = 11, // the platform's record changed since this machine saw it
};

// Characters of an error description printed; the rest is left out.
constexpr qsizetype maxPrintedErrorLength = 2000;

// Why an invocation failed: printed as one "error: " line, then the process
// exits with `exitCode`.
struct Failure {
    ExitCode exitCode;
    QString description;

    bool operator==(const Failure &) const = default;
};

// The arguments or the input could not be used.
Failure usageFailure(QString description);
// A platform operation failed.
Failure platformFailure(const Kelvra::Error &error);
// A call could not be made or held: the platform's failure, or the room's
// (a transport failure).
Failure callFailure(const Kelvra::CallError &error);

// What a subcommand answers: nothing on success (it prints its own results).
using Outcome = Kelvra::Result<void, Failure>;

// Everything a subcommand works with.
struct Invocation {
    const CommandLine &line;
    QString apiKey; // empty for the subcommands that need none
    Kelvra::ServiceEndpoints endpoints;
    QByteArray body; // standard input, for subcommands that read a request body
    // The workspace's kept versions; null for the subcommands that need no key.
    std::shared_ptr<Kelvra::VersionHistory> history;

    // A client whose reads and saves are kept in `history`, saves as `savesAs`.
    Kelvra::RESTClient client(Kelvra::VersionSource savesAs = Kelvra::VersionSource::Saved) const
    {
        return Kelvra::RESTClient(apiKey, endpoints.restBaseUrl).withHistory(history, savesAs);
    }
    QString argument(qsizetype index = 0) const { return line.positional.value(index); }
};
