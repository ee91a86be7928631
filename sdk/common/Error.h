#pragma once

#include <QString>

namespace Kelvra {

// Every failure of a platform operation, as a value. Callers show or print
// only `description`; `kind` lets code and tests tell the cases apart, and
// `httpStatus` says which answer a failed call got (a refused key is 401 or
// 403 whatever the platform's words).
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
    int httpStatus = 0; // the status of a failed answer; 0 when none came

    bool operator==(const Error &) const = default;
};

} // namespace Kelvra
