/*
 * Parses a past call's text, then prints both the raw text and the parsed entries rendered back to
 * text.
 */
#include "TranscriptText.h"

#include "common/Logging.h"
#include "rest/CallFacts.h"

namespace Quillet {

QList<Kelvra::TranscriptEntry> parseTranscriptText(const QString &text)
{
    QList<Kelvra::TranscriptEntry> entries = Kelvra::transcriptEntriesFromText(text);
    Kelvra::printLine(text);
    Kelvra::printLine(Kelvra::transcriptText(entries));
    return entries;
}

} // namespace Quillet
