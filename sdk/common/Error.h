#pragma once

#include <QString>

namespace Kelvra {

// Every failure of a platform operation, as a value. Callers show or print
// only `description`; `kind` lets code and tests tell the cases apart.
struct Error {
    enum class Kind {
        InvalidUrl, // the request URL does not parse
        Encoding, // a request body cannot be written as JSON
        Transport, // the HTTP exchange failed before a response arrived
        Decoding, // a response body does not match the expected record
        PlatformMessage, // a failed call whose body carried "error_message"
        BadServerResponse, // a failed call without a usable error message
    };

    Kind kind;
    QString description;

    bool operator==(const Error &) const = default;
};

} // namespace Kelvra
