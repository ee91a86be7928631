#pragma once

#include "call/CallEvents.h"
#include "rest/CallRecords.h"

#include <optional>

namespace Kelvra {

// What a past call's record says beyond its fields, in the words the
// application, the tool and the exports share.

// How long the call lasted in milliseconds; absent while it has no end, or
// when its end lies before its start.
std::optional<qint64> callDurationMs(const CallDetails &call);
// A duration as a clock reads it: "0:42", "12:03", "1:02:03".
QString durationText(qint64 ms);
// Whether the platform recorded the call as failed.
bool callFailed(const CallDetails &call);
// The type for people: "Web Call" for a web call, otherwise "Twilio Call".
QString callTypeText(const QString &callType);
// The status for people: "Ended", "Failed", "Ongoing", "Registered", else
// the platform's own word.
QString callStatusText(const QString &callStatus);
// The speaker as a transcript names them: "Agent", "User", else the role
// with its first letter in upper case.
QString speakerName(const QString &role);

// A transcript text ("Agent: …" / "User: …" lines) as entries: a line
// starting "Agent:" or "User:" opens an entry, other lines continue the last
// one, lines before the first entry are dropped.
QList<TranscriptEntry> transcriptEntriesFromText(const QString &text);
// The call's utterances: its transcript segments when the record has them,
// else its transcript text read as above.
QList<TranscriptEntry> callTranscriptEntries(const CallDetails &call);

} // namespace Kelvra
