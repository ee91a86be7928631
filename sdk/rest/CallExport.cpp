#include "CallExport.h"

#include "common/OutsideText.h"
#include "rest/CallFacts.h"

#include <QDateTime>
#include <QRegularExpression>

#include <algorithm>
#include <cmath>

namespace Kelvra {

namespace {

// A subtitle cue holds at most this many words, or this many seconds.
constexpr qsizetype wordsPerCue = 10;
constexpr double secondsPerCue = 5.0;

QString utcText(qint64 ms)
{
    return QDateTime::fromMSecsSinceEpoch(ms, Qt::UTC).toString(Qt::ISODateWithMs);
}

// Ten significant digits hide binary rounding, so 0.1 + 0.2 gives "0.3". NaN and infinity give an
// empty text.
QString secondsText(double seconds)
{
    return std::isfinite(seconds) ? QString::number(seconds, 'g', 10) : QString();
}

// Markdown reads these characters as markup anywhere in a line; a
// backslash makes each a literal (CommonMark allows it before any ASCII
// punctuation). At the start of a line a "#", "-", "+", "=" or "1." would
// also begin a heading, a list or a rule, so `startsLine` escapes those too.
QString markdownEscaped(const QString &text, bool startsLine = false)
{
    static const QString inlineMarkup = QStringLiteral("\\`*_[]<>|~&!");
    // The lookahead leaves the "." or ")" out of the match, so `capturedEnd()` is the place just
    // before it.
    static const QRegularExpression orderedListMarker(QStringLiteral("^\\d+(?=[.)])"));
    QString escaped;
    escaped.reserve(text.size() + text.size() / 8);
    for (const QChar character : text) {
        if (inlineMarkup.contains(character))
            escaped += QLatin1Char('\\');
        escaped += character;
    }
    if (startsLine) {
        if (!escaped.isEmpty() && QStringLiteral("#-+=").contains(escaped.front()))
            escaped.prepend(QLatin1Char('\\'));
        // "12. May" becomes "12\. May". The backslash goes before the dot because one before a
        // digit would be shown as it is.
        if (const QRegularExpressionMatch marker = orderedListMarker.match(escaped); marker.hasMatch())
            escaped.insert(marker.capturedEnd(), QLatin1Char('\\'));
    }
    return escaped;
}

QByteArray markdown(const CallDetails &call, const QString &agentName)
{
    QString out =
        QStringLiteral("# Call with %1\n\n").arg(markdownEscaped(agentName.isEmpty() ? call.agentId : agentName));
    const auto fact = [&out](const QString &name, const QString &value) {
        out += QStringLiteral("- %1: %2\n").arg(name, markdownEscaped(value));
    };
    fact(QStringLiteral("Call ID"), call.callId);
    fact(QStringLiteral("Agent ID"), call.agentId);
    fact(QStringLiteral("Type"), callTypeText(call.callType));
    fact(QStringLiteral("Status"), callStatusText(call.callStatus));
    fact(QStringLiteral("Start"), utcText(call.startTimestamp));
    if (call.endTimestamp)
        fact(QStringLiteral("End"), utcText(*call.endTimestamp));
    if (const std::optional<qint64> duration = callDurationMs(call))
        fact(QStringLiteral("Duration"), durationText(*duration));
    if (call.e2eLatency) {
        const E2ELatency &latency = *call.e2eLatency;
        const std::pair<const char *, std::optional<double>> statistics[] = {{"p50", latency.p50},
                                                                             {"p90", latency.p90},
                                                                             {"p95", latency.p95},
                                                                             {"min", latency.min},
                                                                             {"max", latency.max}};
        for (const auto &[name, value] : statistics) {
            if (value)
                fact(QStringLiteral("Latency %1").arg(QLatin1String(name)), secondsText(*value) + QStringLiteral(" s"));
        }
        if (latency.num)
            fact(QStringLiteral("Latency samples"), QString::number(*latency.num));
    }
    out += QStringLiteral("\n## Transcript\n");
    for (const TranscriptEntry &entry : callTranscriptEntries(call)) {
        QStringList lines = entry.content.split(QLatin1Char('\n'));
        for (qsizetype index = 0; index < lines.size(); ++index)
            lines[index] = markdownEscaped(lines[index], index > 0);
        // A backslash at a line's end is a line break within the paragraph.
        out += QStringLiteral("\n**%1:** %2\n")
                   .arg(markdownEscaped(speakerName(entry.role)), lines.join(QStringLiteral("\\\n")));
    }
    // Control characters become visible escapes (a backslash before a
    // letter or digit is no Markdown escape, so it reads as written).
    return printableText(out, -1, LineBreaks::Kept).toUtf8();
}

QByteArray plainText(const CallDetails &call)
{
    QStringList lines;
    for (const TranscriptEntry &entry : callTranscriptEntries(call))
        lines.append(speakerName(entry.role) + QStringLiteral(": ") + entry.content);
    // Every line ends in a line break, the last one too (as text files do; a
    // reader of the transcript text drops that last one first). The file is
    // often read on a terminal: control characters become visible escapes.
    const QString text = lines.join(QLatin1Char('\n')) + (lines.isEmpty() ? QString() : QStringLiteral("\n"));
    return printableText(text, -1, LineBreaks::Kept).toUtf8();
}

// One subtitle: a run of words of one speaker.
struct Cue {
    double start = 0;
    double end = 0;
    QString speaker;
    QString text;
};

// Text from outside goes on one line, and never as the arrow that separates
// a cue's times.
QString cueText(QStringView text)
{
    static const QRegularExpression space(QStringLiteral("\\s+"));
    QString cleaned = text.toString();
    cleaned.replace(space, QStringLiteral(" "));
    cleaned.replace(QStringLiteral("-->"), QStringLiteral("->"));
    // Subtitles are read on terminals too: controls become visible escapes.
    return printableText(cleaned.trimmed());
}

// Turns NaN, infinite and negative times into 0, so that the arithmetic and the conversion to
// milliseconds after it get a finite number.
double boundedTime(double seconds)
{
    return std::isfinite(seconds) && seconds > 0 ? seconds : 0.0;
}

// Where `word` begins in `content` at or after `from`, as a word of its own
// (not inside a longer one); -1 when it is not there.
qsizetype wordPosition(const QString &content, const QString &word, qsizetype from)
{
    for (qsizetype at = content.indexOf(word, from, Qt::CaseInsensitive); at >= 0;
         at = content.indexOf(word, at + 1, Qt::CaseInsensitive)) {
        if (at == 0 || !content.at(at - 1).isLetterOrNumber())
            return at;
    }
    return -1;
}

// A segment's timed words, in order, each with where it begins in the
// segment's text; empty positions when the words are not all found there
// in their order (the cues then show the words themselves).
struct TimedWord {
    const TranscriptSegment::Word *word;
    qsizetype position;
};

QList<TimedWord> timedWords(const TranscriptSegment &segment)
{
    QList<TimedWord> words;
    bool found = true;
    qsizetype from = 0;
    for (const TranscriptSegment::Word &word : *segment.words) {
        const QString token = word.word.trimmed();
        if (cueText(token).isEmpty())
            continue;
        const qsizetype at = found ? wordPosition(segment.content, token, from) : -1;
        found = at >= 0;
        if (found)
            from = at + token.size();
        words.append({&word, at});
    }
    if (!found) {
        for (TimedWord &word : words)
            word.position = -1;
    }
    return words;
}

// The cues of one segment: runs of at most ten words or five seconds, each
// showing the segment's own text (its punctuation and letter case) from its
// first word up to the next cue's.
void appendCues(QList<Cue> &cues, const TranscriptSegment &segment)
{
    const QList<TimedWord> words = timedWords(segment);
    const bool ownText = !words.isEmpty() && words.constFirst().position >= 0;
    const QString speaker = cueText(speakerName(segment.role));
    qsizetype first = 0;
    while (first < words.size()) {
        Cue cue;
        cue.speaker = speaker;
        cue.start = boundedTime(words[first].word->start);
        qsizetype next = first;
        for (; next < words.size(); ++next) {
            const double start = boundedTime(words[next].word->start);
            if (next > first && (next - first == wordsPerCue || start - cue.start > secondsPerCue))
                break;
            cue.end = std::max({cue.end, start, boundedTime(words[next].word->end)});
        }
        if (ownText) {
            // Text before the first word (an opening quote) belongs to the first cue.
            const qsizetype from = first == 0 ? 0 : words[first].position;
            const qsizetype to = next < words.size() ? words[next].position : segment.content.size();
            cue.text = cueText(QStringView(segment.content).sliced(from, to - from));
        } else {
            QStringList shown;
            for (qsizetype index = first; index < next; ++index)
                shown.append(cueText(words[index].word->word));
            cue.text = shown.join(u' ');
        }
        cues.append(cue);
        first = next;
    }
}

// Every timed segment's cues in the order they start; a cue ends where the
// next begins at the latest, so no two are shown at once (speakers who
// talk over each other take turns on screen).
QList<Cue> cues(const CallDetails &call)
{
    QList<Cue> cues;
    if (!call.transcriptObject)
        return cues;
    for (const TranscriptSegment &segment : *call.transcriptObject) {
        if (segment.words)
            appendCues(cues, segment);
    }
    std::stable_sort(cues.begin(), cues.end(), [](const Cue &a, const Cue &b) { return a.start < b.start; });
    for (qsizetype index = 0; index + 1 < cues.size(); ++index)
        cues[index].end = std::min(cues[index].end, cues[index + 1].start);
    return cues;
}

QByteArray srt(const CallDetails &call)
{
    QString out;
    qsizetype number = 0;
    for (const Cue &cue : cues(call)) {
        // Cues are numbered from 1. The number is filled in first and the other four places in a
        // single pass, so a "%4" in the spoken text is not taken for a placeholder.
        out += QStringLiteral("%1\n%2 --> %3\n%4: %5\n\n")
                   .arg(++number)
                   .arg(subtitleTimestamp(cue.start, QLatin1Char(',')), subtitleTimestamp(cue.end, QLatin1Char(',')),
                        cue.speaker, cue.text);
    }
    return out.toUtf8();
}

QString vttEscaped(const QString &text)
{
    QString escaped = text;
    // The ampersand must come first; otherwise the "&" of a fresh "&lt;" would be escaped again to
    // "&amp;lt;".
    escaped.replace(QLatin1Char('&'), QStringLiteral("&amp;"));
    escaped.replace(QLatin1Char('<'), QStringLiteral("&lt;"));
    escaped.replace(QLatin1Char('>'), QStringLiteral("&gt;"));
    return escaped;
}

QByteArray webVtt(const CallDetails &call)
{
    QString out = QStringLiteral("WEBVTT\n\n");
    for (const Cue &cue : cues(call)) {
        // The speaker's name sits inside the voice tag, where an unescaped ">" would end the tag
        // early.
        out += QStringLiteral("%1 --> %2\n<v %3>%4\n\n")
                   .arg(subtitleTimestamp(cue.start, QLatin1Char('.')), subtitleTimestamp(cue.end, QLatin1Char('.')),
                        vttEscaped(cue.speaker), vttEscaped(cue.text));
    }
    return out.toUtf8();
}

QString csvCell(const QString &text)
{
    // Tabs and line breaks are a cell's own; other controls become visible
    // escapes, as in the other formats.
    QString cell;
    cell.reserve(text.size());
    for (const QChar c : text) {
        const bool kept =
            c == u'\t' || c == u'\n' || c == u'\r' || (!isControlCharacter(c.unicode()) && !isBidiControl(c.unicode()));
        cell += kept ? QString(c) : printableText(QStringView(&c, 1));
    }
    if (!cell.isEmpty() && QStringLiteral("=+-@\t\r").contains(cell.front()))
        cell.prepend(QLatin1Char('\''));
    if (cell.contains(QLatin1Char(',')) || cell.contains(QLatin1Char('"')) || cell.contains(QLatin1Char('\n'))
        || cell.contains(QLatin1Char('\r'))) {
        cell.replace(QStringLiteral("\""), QStringLiteral("\"\""));
        cell = QLatin1Char('"') + cell + QLatin1Char('"');
    }
    return cell;
}

} // namespace

QString callExportFormatName(CallExportFormat format)
{
    switch (format) {
    case CallExportFormat::markdown: return QStringLiteral("md");
    case CallExportFormat::plainText: return QStringLiteral("txt");
    case CallExportFormat::json: return QStringLiteral("json");
    case CallExportFormat::srt: return QStringLiteral("srt");
    case CallExportFormat::webVtt: return QStringLiteral("vtt");
    }
    // Reached only by a value that is none of the enumerators.
    return {};
}

// Searches `callExportFormats` by the names above, so the two directions can't disagree. The
// comparison is exact: "md" is found, "MD" is not.
std::optional<CallExportFormat> callExportFormatFromName(const QString &name)
{
    for (const CallExportFormat format : callExportFormats) {
        if (callExportFormatName(format) == name)
            return format;
    }
    return std::nullopt;
}

QString subtitleTimestamp(double seconds, QChar decimalSeparator)
{
    // Rounds to whole milliseconds before splitting, so that a carry reaches the larger units:
    // 59.9996 s is 60000 ms and gives 00:01:00,000, not 60 in the seconds place. Hours have at
    // least two digits and grow beyond 99.
    const qint64 ms = std::llround(boundedTime(seconds) * 1000);
    const QLatin1Char zero('0');
    return QStringLiteral("%1:%2:%3%4%5")
        .arg(ms / 3'600'000, 2, 10, zero)
        .arg(ms / 60'000 % 60, 2, 10, zero)
        .arg(ms / 1000 % 60, 2, 10, zero)
        .arg(decimalSeparator)
        .arg(ms % 1000, 3, 10, zero);
}

Result<QByteArray> exportCall(const CallDetails &call, CallExportFormat format, const QString &agentName)
{
    switch (format) {
    case CallExportFormat::markdown: return markdown(call, agentName);
    case CallExportFormat::plainText: return plainText(call);
    case CallExportFormat::srt: return srt(call);
    case CallExportFormat::webVtt: return webVtt(call);
    // JSON leaves the switch because it alone goes through an encoder that can fail; the other
    // writers answer their bytes directly. `agentName` is used by Markdown only.
    case CallExportFormat::json: break;
    }
    return Json::encodeText(call);
}

QByteArray callsCsv(const QList<CallDetails> &calls, const std::function<QString(const QString &agentId)> &agentName)
{
    QString out =
        QStringLiteral("id,agent,type,status,start,duration_seconds,latency_p50_seconds,latency_p90_seconds\r\n");
    const auto optionalSeconds = [](const std::optional<double> &value) {
        return value ? secondsText(*value) : QString();
    };
    for (const CallDetails &call : calls) {
        const std::optional<qint64> duration = callDurationMs(call);
        const std::optional<E2ELatency> &latency = call.e2eLatency;
        const QStringList cells{
            call.callId,
            agentName(call.agentId),
            callTypeText(call.callType),
            callStatusText(call.callStatus),
            utcText(call.startTimestamp),
            duration ? secondsText(double(*duration) / 1000) : QString(),
            latency ? optionalSeconds(latency->p50) : QString(),
            latency ? optionalSeconds(latency->p90) : QString(),
        };
        QStringList escaped;
        for (const QString &cell : cells)
            escaped.append(csvCell(cell));
        out += escaped.join(QLatin1Char(',')) + QStringLiteral("\r\n");
    }
    return out.toUtf8();
}

} // namespace Kelvra
