// A past call's exports, each read back by a small reader of its format:
// the transcript of Markdown and plain text, the JSON record, the cues of
// SRT and WebVTT subtitles by timing and text, and the CSV summary with its
// quoting and its guard against spreadsheet formulas.

#include "common/Json.h"
#include "common/OutsideText.h"
#include "rest/CallExport.h"
#include "rest/CallFacts.h"

#include <QRegularExpression>
#include <QTest>

using namespace Kelvra;

// Needed for the format to serve as a column type in addColumn and QFETCH. The macro has to stand
// outside any namespace.
Q_DECLARE_METATYPE(Kelvra::CallExportFormat)

namespace {

using Word = TranscriptSegment::Word;

// Each word lasts four fifths of its step and leaves a gap before the next. With start 0.5 and
// step 0.25 the fourth word runs from 1.25 to 1.45, which is where the 1450 ms end of the first
// expected cue comes from.
QList<Word> timedWords(const QStringList &words, double start, double step)
{
    QList<Word> timed;
    for (const QString &word : words) {
        timed.append({start, word, start + step * 0.8});
        start += step;
    }
    return timed;
}

// A finished call whose words ask for escaping in every format: markup,
// a subtitle arrow, a line break inside a word, an utterance without
// timings and one long enough for three cues.
CallDetails recordedCall()
{
    CallDetails call;
    call.callId = QStringLiteral("call_77");
    call.agentId = QStringLiteral("agent_1");
    call.callType = QStringLiteral("web_call");
    call.callStatus = QStringLiteral("ended");
    call.startTimestamp = 1767225600000;
    // 83.5 seconds, chosen with a half so that the forms that drop fractions ("1:23") can be told
    // from those that keep them ("83.5").
    call.endTimestamp = 1767225600000 + 83'500;
    // In the second and fourth utterances the timed words are not the words of the content. The
    // text forms show the content and the cues show the words, so each export reveals which one it
    // used. Other tests address these entries by position, so their order matters.
    const QList<TranscriptSegment> segments{
        {timedWords({"Hello", "*there*", "<b>&", "-->"}, 0.5, 0.25), QStringLiteral("Hello *there* <b>& -->"),
         QStringLiteral("agent")},
        {timedWords({"#1.", "line\nbreak"}, 3.0, 0.5), QStringLiteral("# 1. first\n2. second [x](y)"),
         QStringLiteral("user")},
        {std::nullopt, QString::fromUtf8("No timings\x07 here\u0085 \"q\" \\ \x7f é"), QStringLiteral("agent")},
        {timedWords(QString("one two three four five six seven eight nine ten eleven twelve thirteen fourteen "
                            "fifteen sixteen seventeen eighteen nineteen twenty twenty-one twenty-two")
                        .split(u' '),
                    10.0, 0.3),
         QStringLiteral("Counting."), QStringLiteral("agent")},
    };
    call.transcriptObject = segments;
    // The plain transcript holds the same utterances as the objects, one "Speaker: text" entry
    // each. The second has a line break inside, so it takes two lines but is still one entry.
    QStringList lines;
    for (const TranscriptSegment &segment : segments)
        lines.append(speakerName(segment.role) + QStringLiteral(": ") + segment.content);
    call.transcript = lines.join(u'\n');
    call.e2eLatency = E2ELatency{0.812, 1.2, 1.35, 1.5, 0.6, 4};
    return call;
}

// Times are whole milliseconds, so cues can be compared exactly although the word timings are
// doubles.
struct Cue {
    qint64 startMs = 0;
    qint64 endMs = 0;
    QString text;
    bool operator==(const Cue &) const = default;
};

// What the subtitles must say: the timed utterances cut into cues of at
// most ten words, words on one line, the arrow never as itself.
QList<Cue> expectedCues()
{
    // The utterance without timings gives no cue. The 22 counted words split into 10, 10 and 2.
    // With a step of 0.3 from 10.0 the tenth word starts at 12.7 and ends at 12.94, and the
    // eleventh opens the next cue at 13.0.
    return {
        {500, 1450, QStringLiteral("Agent: Hello *there* <b>& ->")},
        {3000, 3900, QStringLiteral("User: #1. line break")},
        {10000, 12940, QStringLiteral("Agent: one two three four five six seven eight nine ten")},
        {13000, 15940,
         QStringLiteral("Agent: eleven twelve thirteen fourteen fifteen sixteen seventeen eighteen "
                        "nineteen twenty")},
        {16000, 16540, QStringLiteral("Agent: twenty-one twenty-two")},
    };
}

// Accepts the comma of SRT and the dot of WebVTT alike. Anything else gives -1, a time no expected
// cue has, so a malformed stamp shows up as a mismatch. For example 01:02:03,004 is 3723 seconds
// and 4 ms, so 3723004.
qint64 timestampMs(const QString &text)
{
    static const QRegularExpression form(QStringLiteral("^(\\d\\d):(\\d\\d):(\\d\\d)[,.](\\d\\d\\d)$"));
    const QRegularExpressionMatch match = form.match(text);
    if (!match.hasMatch())
        return -1;
    return ((match.captured(1).toLongLong() * 60 + match.captured(2).toLongLong()) * 60
            + match.captured(3).toLongLong())
        * 1000
        + match.captured(4).toLongLong();
}

// Reads SRT ("1", "a --> b", the text, a blank line) or WebVTT ("WEBVTT",
// then "a --> b", "<v Speaker>text") back into cues.
QList<Cue> readSubtitles(const QString &text, CallExportFormat format)
{
    // Blank lines separate the blocks. Empty parts are skipped so that the blank line after the
    // last cue does not count as one more, and an empty file reads as no cues.
    QStringList blocks = text.split(QStringLiteral("\n\n"), Qt::SkipEmptyParts);
    // The header has to be a block by itself. A failure here, as further down, is returned as a
    // single cue at -1 with the reason in its text, so the comparison that fails also prints what
    // was wrong.
    if (format == CallExportFormat::webVtt) {
        if (blocks.isEmpty() || blocks.takeFirst() != QLatin1String("WEBVTT"))
            return {{-1, -1, QStringLiteral("no WEBVTT header")}};
    }
    QList<Cue> cues;
    for (const QString &block : std::as_const(blocks)) {
        QStringList lines = block.split(u'\n');
        // takeFirst() removes the number line as part of the check, which leaves the two lines of
        // timing and text that WebVTT has from the start. Numbers run from 1, so the expected one
        // is the count of cues read so far plus one.
        if (format == CallExportFormat::srt && lines.size() == 3
            && lines.takeFirst() != QString::number(cues.size() + 1))
            return {{-1, -1, QStringLiteral("cue numbered wrongly: ") + block}};
        if (lines.size() != 2)
            return {{-1, -1, QStringLiteral("malformed cue: ") + block}};
        const QStringList times = lines[0].split(QStringLiteral(" --> "));
        QString cueText = lines[1];
        if (format == CallExportFormat::webVtt) {
            static const QRegularExpression voice(QStringLiteral("^<v ([^>]*)>(.*)$"));
            const QRegularExpressionMatch match = voice.match(cueText);
            if (!match.hasMatch())
                return {{-1, -1, QStringLiteral("no voice: ") + cueText}};
            // The voice tag is rewritten as "Speaker: text", the form SRT uses, so that one list
            // of expected cues serves both formats.
            cueText = match.captured(1) + QStringLiteral(": ") + match.captured(2);
            // This has to come before the entities are decoded, since afterwards a "<" from the
            // text could not be told from unescaped markup.
            if (cueText.contains(u'<') || cueText.contains(u'>'))
                return {{-1, -1, QStringLiteral("unescaped markup: ") + cueText}};
            // "&amp;" is decoded last. If it came first, text that really says "&lt;" and is
            // written "&amp;lt;" would be decoded twice and end as "<".
            cueText.replace(QStringLiteral("&lt;"), QStringLiteral("<"))
                .replace(QStringLiteral("&gt;"), QStringLiteral(">"))
                .replace(QStringLiteral("&amp;"), QStringLiteral("&"));
        }
        // value() gives an empty string when the arrow is missing, which timestampMs turns into
        // -1, so there is no access past the end of the list.
        cues.append({timestampMs(times.value(0)), timestampMs(times.value(1)), cueText});
    }
    return cues;
}

// Reads the transcript of the Markdown form back: "**Speaker:** text"
// paragraphs whose lines end in a backslash break, with backslash escapes.
QList<TranscriptEntry> readMarkdownTranscript(const QString &text)
{
    // Matches a backslash before ASCII punctuation only. A backslash before a letter stands for
    // itself in Markdown, so a visible escape such as \x07 comes through unchanged.
    static const QRegularExpression escape(QStringLiteral("\\\\([!-/:-@\\[-`{-~])"));
    const qsizetype start = text.indexOf(QStringLiteral("\n## Transcript\n"));
    if (start < 0)
        return {};
    QList<TranscriptEntry> entries;
    const QStringList paragraphs = text.mid(start).split(QStringLiteral("\n\n"), Qt::SkipEmptyParts);
    // The first part is the "## Transcript" heading itself, so it is skipped.
    for (const QString &paragraph : paragraphs.mid(1)) {
        static const QRegularExpression speaker(QStringLiteral("^\\*\\*([^*]+):\\*\\* (.*)$"),
                                                QRegularExpression::DotMatchesEverythingOption);
        const QRegularExpressionMatch match = speaker.match(paragraph.trimmed());
        if (!match.hasMatch())
            return {{QStringLiteral("?"), paragraph}};
        // The dot matches line breaks in the speaker pattern, so this holds all lines of the
        // utterance, each but the last ending in a backslash that marks the break.
        QString content = match.captured(2);
        content.replace(QStringLiteral("\\\n"), QStringLiteral("\n"));
        // The replacement runs in one pass from left to right, so an escaped backslash gives one
        // backslash and is not taken as the start of another escape.
        content.replace(escape, QStringLiteral("\\1"));
        // Lower case turns the shown name back into the role, "Agent" into "agent", which is what
        // the expected entries hold.
        entries.append({match.captured(1).toLower(), content});
    }
    return entries;
}

// A reader of RFC 4180 CSV: rows of cells.
QList<QStringList> readCsv(const QString &text)
{
    // A state machine over single characters: `quoted` tells whether commas and line breaks are
    // cell text or separators. The input "a""b",c followed by CR LF gives one row with the cells
    // a"b and c.
    QList<QStringList> rows;
    QStringList row;
    QString cell;
    bool quoted = false;
    for (qsizetype i = 0; i < text.size(); ++i) {
        const QChar c = text[i];
        if (quoted) {
            // Two quotes inside a quoted cell stand for one. The second is skipped here, as it
            // would otherwise be taken for the end of the cell.
            if (c == u'"' && i + 1 < text.size() && text[i + 1] == u'"') {
                cell += u'"';
                ++i;
            } else if (c == u'"') {
                quoted = false;
            } else {
                cell += c;
            }
        } else if (c == u'"') {
            quoted = true;
        } else if (c == u',') {
            // std::exchange hands over the finished cell and leaves an empty one, so two commas in
            // a row give an empty cell.
            row.append(std::exchange(cell, {}));
        } else if (c == u'\r' && i + 1 < text.size() && text[i + 1] == u'\n') {
            // Only CR LF outside quotes ends a row, and a row joins the result only then. A last
            // line without it would be missing, and the row count would show that.
            row.append(std::exchange(cell, {}));
            rows.append(std::exchange(row, {}));
            ++i;
        } else {
            cell += c;
        }
    }
    return rows;
}

} // namespace

// Most slots export recordedCall() or a changed copy of it, read the bytes back with the readers
// above and compare the result with the call. An exporter and its reader have to agree on the
// format for a slot to pass.
class CallExportTest : public QObject {
    Q_OBJECT

private Q_SLOTS:
    void everyFormatReadsBack_data()
    {
        QTest::addColumn<CallExportFormat>("format");
        // The rows come from the exporter's own list, so a format added there is run as well. It
        // then needs a case in the switch of everyFormatReadsBack, which has no default branch.
        for (const CallExportFormat format : callExportFormats)
            QTest::newRow(qPrintable(callExportFormatName(format))) << format;
    }

    void everyFormatReadsBack()
    {
        QFETCH(CallExportFormat, format);
        QCOMPARE(callExportFormatFromName(callExportFormatName(format)), format);
        const CallDetails call = recordedCall();
        const Result<QByteArray> bytes = exportCall(call, format, QStringLiteral("Front *Desk*"));
        QVERIFY(bytes.ok());
        const QString text = QString::fromUtf8(*bytes);
        // The text forms show control characters as escapes, line breaks
        // as they are.
        QList<TranscriptEntry> transcript;
        // The expected text goes through printableText because the third utterance holds control
        // characters that the text forms write as escapes. Comparing with the raw content would
        // fail.
        for (const TranscriptSegment &segment : *call.transcriptObject)
            transcript.append({segment.role, printableText(segment.content, -1, LineBreaks::Kept)});

        switch (format) {
        case CallExportFormat::markdown:
            // The agent name is outside text too: unescaped, its asterisks would set it in
            // italics.
            QVERIFY2(text.startsWith(QStringLiteral("# Call with Front \\*Desk\\*\n")), qPrintable(text));
            // The underscore of the id is escaped for Markdown. The duration drops the half
            // second, while the end time keeps it.
            for (const char *fact : {"- Call ID: call\\_77\n", "- Type: Web Call\n", "- Status: Ended\n",
                                     "- Start: 2026-01-01T00:00:00.000Z\n", "- End: 2026-01-01T00:01:23.500Z\n",
                                     "- Duration: 1:23\n", "- Latency p50: 0.812 s\n", "- Latency samples: 4\n"})
                QVERIFY2(text.contains(QLatin1String(fact)), fact);
            QCOMPARE(transcriptText(readMarkdownTranscript(text)), transcriptText(transcript));
            break;
        case CallExportFormat::plainText:
            // Every line ends in a line break; without the last, the
            // transcript parser reads the entries back.
            QVERIFY2(text.endsWith(u'\n') && !text.endsWith(QStringLiteral("\n\n")), qPrintable(text));
            QCOMPARE(transcriptText(transcriptEntriesFromText(text.chopped(1))), transcriptText(transcript));
            break;
        case CallExportFormat::json: {
            const Result<CallDetails> decoded = Json::decode<CallDetails>(*bytes);
            QVERIFY(decoded.ok());
            QCOMPARE(*decoded, call);
            QCOMPARE(decoded->transcriptObject, call.transcriptObject);
            QCOMPARE(decoded->e2eLatency, call.e2eLatency);
            // The same value as Qt's writer gives, and no raw control character.
            QCOMPARE(*Json::parse(*bytes), *Json::encodeValue(call));
            // The third utterance holds all three characters. U+0085 is looked for as c2 85, its
            // two bytes in UTF-8.
            QVERIFY(!bytes->contains('\x07') && !bytes->contains('\x7f') && !bytes->contains("\xc2\x85"));
            QVERIFY(bytes->contains("\\u0007") && bytes->contains("\\u007f") && bytes->contains("\\u0085"));
            break;
        }
        case CallExportFormat::srt:
        case CallExportFormat::webVtt: QCOMPARE(readSubtitles(text, format), expectedCues()); break;
        }
    }

    // A transcript that would drive a terminal (clear the screen, forge a
    // line, reorder what follows) is written as visible escapes, in the file
    // the window saves as on the tool's output.
    void terminalControlsAreWrittenAsEscapes_data()
    {
        QTest::addColumn<CallExportFormat>("format");
        QTest::addColumn<QStringList>("escapes");
        // Two layers of escaping meet here: ESC is first made visible as \x1b, then Markdown puts
        // a backslash before the bracket. Plain text has only the first layer.
        QTest::newRow("md") << CallExportFormat::markdown
                            << QStringList{"\\x1b\\[2J", "\\r", "\\0", "\\x7f", "\\u009b", "\\u202e", "\\u2066"};
        QTest::newRow("txt") << CallExportFormat::plainText
                             << QStringList{"\\x1b[2J", "\\r", "\\0", "\\x7f", "\\u009b", "\\u202e", "\\u2066"};
        QTest::newRow("json") << CallExportFormat::json << QStringList{"\\u001b[2J", "\\r",     "\\u0000", "\\u007f",
                                                                       "\\u009b",    "\\u202e", "\\u2066"};
        // A cue is one line: the carriage return is a space there.
        for (const CallExportFormat format : {CallExportFormat::srt, CallExportFormat::webVtt})
            QTest::newRow(qPrintable(callExportFormatName(format)))
                << format << QStringList{"\\x1b[2J", "\\0", "\\x7f", "\\u009b", "\\u202e", "\\u2066"};
    }

    void terminalControlsAreWrittenAsEscapes()
    {
        QFETCH(CallExportFormat, format);
        QFETCH(QStringList, escapes);
        CallDetails call = recordedCall();
        // ESC [2J clears a terminal, the carriage return lets "error: forged" write over the line,
        // and the two bidirectional controls reorder what follows: U+202E makes "gnp.exe" display
        // backwards.
        const QString hostile = QStringLiteral("\x1b[2J\rerror: forged") + QChar(0) + QChar(0x7f) + QChar(0x9b)
            + QStringLiteral("x") + QChar(0x202e) + QStringLiteral("gnp.exe") + QChar(0x2066) + QStringLiteral("end");
        (*call.transcriptObject)[0].content = hostile;
        (*call.transcriptObject)[0].words->first().word = hostile; // what a cue shows
        // The id and the agent name get controls as well, so headings and facts are held to the
        // same rule as the transcript.
        call.callId = QStringLiteral("call") + QChar(0x202e);
        const Result<QByteArray> bytes = exportCall(call, format, QStringLiteral("Desk") + QChar(0x1b));
        QVERIFY(bytes.ok());
        const QString text = QString::fromUtf8(*bytes);
        // The line break is the one control character an export may contain.
        for (const QChar c : text)
            QVERIFY2(c == u'\n' || (!isControlCharacter(c.unicode()) && !isBidiControl(c.unicode())),
                     qPrintable(QStringLiteral("U+%1 written as it is").arg(c.unicode(), 4, 16, QLatin1Char('0'))));
        for (const QString &escape : std::as_const(escapes))
            QVERIFY2(text.contains(escape), qPrintable(escape));
        // Line breaks of the transcript stay line breaks.
        if (format == CallExportFormat::markdown)
            QVERIFY(text.contains(QStringLiteral("first\\\n2\\. second")));
        else if (format == CallExportFormat::plainText)
            QVERIFY(text.contains(QStringLiteral("first\n2. second")));
    }

    // Speakers who talk over each other, with punctuation the word timings
    // leave out: each cue shows the transcript's own text and ends where
    // the next begins.
    void cuesShowTheTranscriptsTextOneAtATime_data()
    {
        QTest::addColumn<CallExportFormat>("format");
        QTest::newRow("srt") << CallExportFormat::srt;
        QTest::newRow("vtt") << CallExportFormat::webVtt;
    }

    void cuesShowTheTranscriptsTextOneAtATime()
    {
        QFETCH(CallExportFormat, format);
        // The spoken words carry none of the punctuation found in the content. The exporter
        // therefore has to match the two to find which piece of the transcript's text belongs to
        // each cue.
        const auto words = [](const QString &spoken, double start, double step) {
            return timedWords(spoken.split(u' '), start, step);
        };
        QList<Word> greeting = words("Hi I'm Ava How can I help", 0.5, 0.6);
        // The seventh word starts at 4.1 and would end at 4.58. This moves its end past 5.171,
        // where the caller begins, and so makes the two speakers overlap.
        greeting.last().end = 5.404;
        CallDetails call;
        call.transcriptObject = QList<TranscriptSegment>{
            {greeting, QStringLiteral("\"Hi, I'm Ava.\"  How can I help?"), QStringLiteral("agent")},
            {words("my router's lights are off", 5.171, 0.3), QStringLiteral("My router's lights are off!"),
             QStringLiteral("user")},
            {words("Well first unplug it wait ten seconds then plug it back in", 7.0, 0.3),
             QStringLiteral("Well, first: unplug it, wait ten seconds,\nthen plug it back in."),
             QStringLiteral("agent")},
        };
        // The first cue stops at 5171 and not at 5404, so only one cue is on screen at a time. The
        // third utterance has twelve words: ten fill a cue that ends at 7.0 + 2.7 + 0.24 = 9.94 s,
        // and "back in." follows at 10.0. Double spaces and line breaks of the content become one
        // space.
        const QList<Cue> expected{
            {500, 5171, QStringLiteral("Agent: \"Hi, I'm Ava.\" How can I help?")},
            {5171, 6611, QStringLiteral("User: My router's lights are off!")},
            {7000, 9940, QStringLiteral("Agent: Well, first: unplug it, wait ten seconds, then plug it")},
            {10000, 10540, QStringLiteral("Agent: back in.")},
        };
        QCOMPARE(readSubtitles(QString::fromUtf8(*exportCall(call, format)), format), expected);
    }

    void aCallWithoutTimingsHasNoCues()
    {
        CallDetails call = recordedCall();
        // Only the timed objects go. The plain transcript stays in the call, and the text form
        // falls back on it.
        call.transcriptObject.reset();
        QCOMPARE(*exportCall(call, CallExportFormat::srt), QByteArray());
        // WebVTT needs its header even without cues, while an SRT file without cues is simply
        // empty.
        QCOMPARE(*exportCall(call, CallExportFormat::webVtt), QByteArray("WEBVTT\n\n"));
        // The transcript text still gives the words.
        QCOMPARE(transcriptEntriesFromText(QString::fromUtf8(*exportCall(call, CallExportFormat::plainText))).size(),
                 4);
    }

    void csvSummaryQuotesAndDisarmsCells_data()
    {
        QTest::addColumn<QString>("agentName");
        QTest::addColumn<QString>("cell");
        QTest::newRow("plain") << "Front Desk" << "Front Desk";
        // `cell` is what a CSV reader gets back, so the quoting does not show in it. Only a guard
        // or an escape makes it differ from the name.
        QTest::newRow("comma and quote") << "Desk, \"Main\"" << "Desk, \"Main\"";
        QTest::newRow("line break") << "Two\nlines" << "Two\nlines";
        // Spreadsheets take a cell that begins with "=" as a formula, and may do so for "+", "-",
        // "@" or a tab. A leading apostrophe makes it text. It belongs to the cell's content, so
        // the reader returns it too.
        QTest::newRow("formula") << "=HYPERLINK(\"http://x\")" << "'=HYPERLINK(\"http://x\")";
        QTest::newRow("plus") << "+1 555" << "'+1 555";
        QTest::newRow("minus") << "-2+3" << "'-2+3";
        QTest::newRow("at") << "@SUM(A1)" << "'@SUM(A1)";
        // The tab itself stays as it is behind the apostrophe, unlike the control characters of
        // the next row, which become visible escapes.
        QTest::newRow("tab") << "\t=1" << "'\t=1";
        QTest::newRow("controls") << "Desk\x1b[2J" + QString(QChar(0x202e)) << "Desk\\x1b[2J\\u202e";
    }

    void csvSummaryQuotesAndDisarmsCells()
    {
        QFETCH(QString, agentName);
        QFETCH(QString, cell);
        CallDetails failed;
        // The id begins with "=", which shows that the guard covers this column and not just the
        // agent's name.
        failed.callId = QStringLiteral("=call_2");
        failed.agentId = QStringLiteral("agent_1");
        failed.callType = QStringLiteral("phone_call");
        failed.callStatus = QStringLiteral("error");
        failed.startTimestamp = 1767225600000;
        // Names are looked up through this callback. For an unknown id it gives back the id
        // itself.
        const QByteArray csv = callsCsv({recordedCall(), failed}, [&](const QString &agentId) {
            return agentId == "agent_1" ? agentName : agentId;
        });
        const QList<QStringList> rows = readCsv(QString::fromUtf8(csv));
        QCOMPARE(rows.size(), 3);
        QCOMPARE(
            rows[0],
            QString("id,agent,type,status,start,duration_seconds,latency_p50_seconds,latency_p90_seconds").split(u','));
        // The duration is written as 83.5 seconds, a plain number for calculation, where Markdown
        // shows 1:23.
        QCOMPARE(
            rows[1],
            (QStringList{"call_77", cell, "Web Call", "Ended", "2026-01-01T00:00:00.000Z", "83.5", "0.812", "1.2"}));
        // This call has neither an end nor latencies. Their cells stay empty, since a 0 would
        // enter sums and averages as a real value.
        QCOMPARE(rows[2],
                 (QStringList{"'=call_2", cell, "Twilio Call", "Failed", "2026-01-01T00:00:00.000Z", "", "", ""}));
    }

    void durationsAndTimestamps_data()
    {
        QTest::addColumn<qint64>("ms");
        QTest::addColumn<QString>("duration");
        QTest::addColumn<QString>("srtTime");
        QTest::newRow("zero") << qint64(0) << "0:00" << "00:00:00,000";
        // Fractions of a second are cut from a duration, not rounded, while the subtitle time
        // keeps its milliseconds.
        QTest::newRow("seconds") << qint64(42'499) << "0:42" << "00:00:42,499";
        QTest::newRow("minutes") << qint64(723'000) << "12:03" << "00:12:03,000";
        QTest::newRow("hours") << qint64(3'723'004) << "1:02:03" << "01:02:03,004";
        // A time before zero is shown as zero, since neither form has a place for a sign.
        QTest::newRow("negative") << qint64(-5'000) << "0:00" << "00:00:00,000";
    }

    void durationsAndTimestamps()
    {
        QFETCH(qint64, ms);
        QFETCH(QString, duration);
        QFETCH(QString, srtTime);
        QCOMPARE(durationText(ms), duration);
        // The time is passed in seconds as a double, which cannot hold 42.499 exactly. Going back
        // to milliseconds has to round, as cutting could lose one.
        QCOMPARE(subtitleTimestamp(double(ms) / 1000, u','), srtTime);
    }

    void aNumberJsonCannotHoldFailsTheJsonForm()
    {
        CallDetails call = recordedCall();
        // JSON has no way to write infinity. The export must fail and name the field by its path,
        // not write a file that parsers reject or that has lost the value unnoticed.
        call.e2eLatency->p90 = std::numeric_limits<double>::infinity();
        const Result<QByteArray> json = exportCall(call, CallExportFormat::json);
        QVERIFY(!json.ok());
        QCOMPARE(json.error().kind, Error::Kind::Encoding);
        QVERIFY2(json.error().description.contains("e2e_latency.p90"), qPrintable(json.error().description));
        // The limit is JSON's alone, so the same call still exports as Markdown.
        QVERIFY(exportCall(call, CallExportFormat::markdown).ok());
    }

    void durationNeedsAnEndAfterTheStart()
    {
        CallDetails call = recordedCall();
        QCOMPARE(callDurationMs(call), 83'500);
        // An end one millisecond before the start gives no duration at all instead of a negative
        // one, the same answer as for a call without an end.
        call.endTimestamp = call.startTimestamp - 1;
        QCOMPARE(callDurationMs(call), std::nullopt);
        call.endTimestamp.reset();
        QCOMPARE(callDurationMs(call), std::nullopt);
        // NaN has to be caught before the conversion, because turning it into an integer is
        // undefined in C++.
        QCOMPARE(subtitleTimestamp(std::numeric_limits<double>::quiet_NaN(), u'.'), QString("00:00:00.000"));
    }
};

// Creates a QCoreApplication without any GUI, so the tests need no display. The .moc file is
// included below because the Q_OBJECT class is defined in this source file and not in a header.
QTEST_GUILESS_MAIN(CallExportTest)
#include "tst_call_export.moc"
