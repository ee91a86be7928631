#pragma once

#include "common/Json.h"

#include <optional>

namespace Kelvra {

// The error body of a failed platform call.
struct ErrorResponse {
    std::optional<QString> errorMessage;

    bool operator==(const ErrorResponse &) const = default;

    template <typename Self, typename V>
    static void jsonFields(Self &self, V &v)
    {
        v.optional("error_message", self.errorMessage);
    }
};

} // namespace Kelvra
