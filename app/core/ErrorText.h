#pragma once

#include "common/Error.h"

#include <QString>

namespace Quillet {

// What a failed platform operation means to the user, in one place: a
// sentence that says what happened and what to do, for after an alert's
// "Failed to …: " prefix, and the technical side (the platform's own words
// or the network's, cut to a readable length) for its "Details".
QString errorSentence(const Kelvra::Error &error);
QString errorDetails(const Kelvra::Error &error);

} // namespace Quillet
