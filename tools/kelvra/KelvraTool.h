#pragma once

#include "common/Error.h"

#include <QCoroTask>
#include <QStringList>

// Exit codes of `kelvra`, one per error kind.
enum ExitCode : int {
    Success = 0,
    Usage = 2,
    InvalidUrl = 3,
    Encoding = 4,
    Transport = 5,
    Decoding = 6,
    PlatformMessage = 7,
    BadServerResponse = 8,
};

// The exit code for a platform error.
int exitCodeFor(Kelvra::Error::Kind kind);

// Runs one `kelvra` invocation (arguments without the program name) and
// answers its exit code. Results go to standard output, errors to standard
// error as one "error: " line.
QCoro::Task<int> runKelvra(QStringList arguments);
