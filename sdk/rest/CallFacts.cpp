/*
 * Derives what a call record does not state outright: its duration, the wording for its codes, and
 * its transcript as a list of entries. The functions keep no state. callTranscriptEntries picks
 * the source of the utterances and falls back on transcriptEntriesFromText for plain text.
 */
#include "CallFacts.h"

namespace Kelvra {

std::optional<qint64> callDurationMs(const CallDetails &call)
{
    // An end equal to the start passes and gives 0, so a zero-length call stays distinct from one
    // without a usable end.
    if (!call.endTimestamp || *call.endTimestamp < call.startTimestamp)
        return std::nullopt;
    return *call.endTimestamp - call.startTimestamp;
}

QString durationText(qint64 ms)
{
    // Rounds down to whole seconds and takes negative input as 0: 3,723,999 ms is 3723 s and reads
    // "1:02:03".
    const qint64 total = std::max<qint64>(0, ms) / 1000;
    const qint64 hours = total / 3600;
    const QLatin1Char zero('0');
    if (hours > 0)
        return QStringLiteral("%1:%2:%3").arg(hours).arg(total / 60 % 60, 2, 10, zero).arg(total % 60, 2, 10, zero);
    return QStringLiteral("%1:%2").arg(total / 60).arg(total % 60, 2, 10, zero);
}

bool callFailed(const CallDetails &call)
{
    return call.callStatus == QLatin1String("error");
}

QString callTypeText(const QString &callType)
{
    return callType == QLatin1String("web_call") ? QStringLiteral("Web Call") : QStringLiteral("Twilio Call");
}

QString callStatusText(const QString &callStatus)
{
    if (callStatus == QLatin1String("ended"))
        return QStringLiteral("Ended");
    if (callStatus == QLatin1String("error"))
        return QStringLiteral("Failed");
    if (callStatus == QLatin1String("ongoing"))
        return QStringLiteral("Ongoing");
    if (callStatus == QLatin1String("registered"))
        return QStringLiteral("Registered");
    return callStatus;
}

QString speakerName(const QString &role)
{
    if (role.isEmpty())
        return role;
    return role.front().toUpper() + role.mid(1);
}

QList<TranscriptEntry> transcriptEntriesFromText(const QString &text)
{
    QList<TranscriptEntry> entries;
    const QStringList lines = text.split(QLatin1Char('\n'));
    for (const QString &line : lines) {
        if (line.startsWith(QLatin1String("Agent:")) || line.startsWith(QLatin1String("User:"))) {
            // The first colon is the prefix's own, so later ones stay in the content: "Agent: At
            // 10:30" gives the role "agent" and the content "At 10:30".
            const qsizetype colon = line.indexOf(QLatin1Char(':'));
            entries.append({line.left(colon).trimmed().toLower(), line.mid(colon + 1).trimmed()});
        } else if (!entries.isEmpty()) {
            entries.last().content += QLatin1Char('\n') + line;
        }
    }
    return entries;
}

QList<TranscriptEntry> callTranscriptEntries(const CallDetails &call)
{
    // A segment list that is present but empty still wins over the text and gives no entries.
    if (!call.transcriptObject)
        return transcriptEntriesFromText(call.transcript.value_or(QString()));
    QList<TranscriptEntry> entries;
    entries.reserve(call.transcriptObject->size());
    for (const TranscriptSegment &segment : *call.transcriptObject)
        entries.append({segment.role, segment.content});
    return entries;
}

} // namespace Kelvra
