#pragma once

#include "call/CallEvents.h"

namespace Quillet {

// A past call's plain-text transcript as entries: a line starting "Agent:"
// or "User:" opens an entry, other lines continue the last one, lines before
// the first entry are dropped.
QList<Kelvra::TranscriptEntry> parseTranscriptText(const QString &text);

} // namespace Quillet
