/*
 * Turns errors into the Failure that ends an invocation, pairing each platform error kind with its
 * exit code and keeping the description.
 */
#include "Invocation.h"

using Kelvra::CallError;
using Kelvra::Error;

Failure usageFailure(QString description)
{
    return Failure{ExitCode::Usage, std::move(description)};
}

Failure platformFailure(const Error &error)
{
    switch (error.kind) {
    case Error::Kind::InvalidUrl: return Failure{ExitCode::InvalidUrl, error.description};
    case Error::Kind::Encoding: return Failure{ExitCode::Encoding, error.description};
    case Error::Kind::Transport: return Failure{ExitCode::Transport, error.description};
    case Error::Kind::Decoding: return Failure{ExitCode::Decoding, error.description};
    case Error::Kind::PlatformMessage: return Failure{ExitCode::PlatformMessage, error.description};
    case Error::Kind::BadServerResponse: return Failure{ExitCode::BadServerResponse, error.description};
    }
    // Each case returns, so this is reached only by a value outside them, which is undefined
    // behaviour: a new kind needs its own case.
    Q_UNREACHABLE();
}

// Whatever is not a platform Error counts as Transport.
Failure callFailure(const CallError &error)
{
    if (const Error *platform = std::get_if<Error>(&error))
        return platformFailure(*platform);
    return Failure{ExitCode::Transport, describe(error)};
}
