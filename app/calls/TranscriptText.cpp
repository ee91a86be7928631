#include "TranscriptText.h"

#include "common/Logging.h"

namespace Quillet {

QList<Kelvra::TranscriptEntry> parseTranscriptText(const QString &text)
{
    QList<Kelvra::TranscriptEntry> entries;
    const QStringList lines = text.split(QLatin1Char('\n'));
    for (const QString &line : lines) {
        if (line.startsWith(QLatin1String("Agent:")) || line.startsWith(QLatin1String("User:"))) {
            const qsizetype colon = line.indexOf(QLatin1Char(':'));
            entries.append({line.left(colon).trimmed().toLower(), line.mid(colon + 1).trimmed()});
        } else if (!entries.isEmpty()) {
            entries.last().content += QLatin1Char('\n') + line;
        }
    }
    Kelvra::printLine(text);
    Kelvra::printLine(Kelvra::transcriptText(entries));
    return entries;
}

} // namespace Quillet
