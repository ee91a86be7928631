#pragma once

#include "common/Error.h"

#include <QString>

namespace Quillet {

struct KeyringFailure;

// What a failed platform operation means to the user, in one place: a
// sentence that says what happened and what to do, for after an alert's
// "Failed to …: " prefix, and the technical side (the platform's own words
// or the network's, cut to a readable length) for its "Details".
QString errorSentence(const Kelvra::Error &error);
QString errorDetails(const Kelvra::Error &error);

// Why a list could not be read, said in its place (or over the rows kept
// from an earlier read): "Your API key was refused — check it in Settings",
// "The platform could not be reached" (the list's Retry being what to do),
// else what errorSentence says, without the full stop.
QString listReadProblem(const Kelvra::Error &error);
// A list's problem over the rows it kept from an earlier read: "Not
// current" and the problem, on two lines.
QString keptListProblem(const QString &problem);

// The secret store could not give the key: said in a list's place, and in
// an alert after its "Failed to …: " prefix, with the store's own words as
// the details. Never "no key": one may be stored.
QString keyringProblem();
QString keyringAlertMessage(const QString &prefix);
QString keyringDetails(const KeyringFailure &failure);

// A delete answered 404: the record was deleted elsewhere. `record` is what
// it was ("agent", "LLM configuration").
QString deletedElsewhereMessage(const QString &record);
// The platform's answer to a delete that says the record is not there.
bool isNotFound(const Kelvra::Error &error);

} // namespace Quillet
