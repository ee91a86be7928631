/*
 * Builds the text of a YAML scenario in one string, from top to bottom, and writes no file itself.
 * scenarioFromCall emits a commented header, the scenario's fields and then one list item per
 * usable turn. Each string taken from the call or the clip map goes through yamlQuoted, even
 * inside a YAML comment, where a raw line break would end the comment and turn the rest into
 * document text. Spoken text and expected replies pass through boundedText first: cutting before
 * quoting means the cut cannot split an escape.
 */
#include "ScenarioFromCall.h"

#include "common/OutsideText.h"
#include "rest/CallComparison.h"
#include "scenario/Scenario.h"
#include "scenario/ScenarioFile.h"

#include <QDateTime>
#include <QTimeZone>

namespace Kelvra::Scenario {

namespace {

bool needsEscape(char16_t c)
{
    return isControlCharacter(c) || isBidiControl(c) || c == 0x2028 || c == 0x2029 || c == 0xfeff || c == 0xfffe
        || c == 0xffff;
}

void appendEscape(QString &out, char16_t c)
{
    switch (c) {
    case u'\0': out += QStringLiteral("\\0"); return;
    case u'\a': out += QStringLiteral("\\a"); return;
    case u'\b': out += QStringLiteral("\\b"); return;
    case u'\t': out += QStringLiteral("\\t"); return;
    case u'\n': out += QStringLiteral("\\n"); return;
    case u'\v': out += QStringLiteral("\\v"); return;
    case u'\f': out += QStringLiteral("\\f"); return;
    case u'\r': out += QStringLiteral("\\r"); return;
    case u'\x1b': out += QStringLiteral("\\e"); return;
    default: break;
    }
    if (c <= 0xff)
        out += QStringLiteral("\\x%1").arg(uint(c), 2, 16, QLatin1Char('0'));
    else
        out += QStringLiteral("\\u%1").arg(uint(c), 4, 16, QLatin1Char('0'));
}

// `text` as a scenario may hold it: cut, at a space when there is one, to
// the longest text the reader takes; `cut` says whether it was.
QString boundedText(const QString &text, bool *cut)
{
    *cut = text.size() > ScenarioFile::maxTextLength;
    if (!*cut)
        return text;
    QString kept = text.left(ScenarioFile::maxTextLength);
    // The cut may fall between the halves of a surrogate pair. The stranded first half is dropped,
    // leaving 1999 units, or yamlQuoted would turn it into U+FFFD.
    if (kept.back().isHighSurrogate())
        kept.chop(1);
    // A space at index 0 does not count, since cutting there would leave nothing; such a text
    // keeps its full length.
    const qsizetype space = kept.lastIndexOf(QLatin1Char(' '));
    return space > 0 ? kept.left(space) : kept;
}

} // namespace

QString yamlQuoted(QStringView text)
{
    QString out;
    out.reserve(text.size() + 2);
    out += QLatin1Char('"');
    for (qsizetype at = 0; at < text.size(); ++at) {
        const char16_t c = text[at].unicode();
        // A valid pair is copied whole and its second half skipped, so only unpaired halves reach
        // the next branch.
        if (QChar::isHighSurrogate(c) && at + 1 < text.size() && QChar::isLowSurrogate(text[at + 1].unicode())) {
            out += text.sliced(at, 2);
            ++at;
        } else if (QChar::isSurrogate(c)) {
            out += QChar(QChar::ReplacementCharacter);
        } else if (c == u'"' || c == u'\\') {
            out += QLatin1Char('\\');
            out += QChar(c);
        } else if (needsEscape(c)) {
            appendEscape(out, c);
        } else {
            out += QChar(c);
        }
    }
    out += QLatin1Char('"');
    return out;
}

QString scenarioFromCall(const CallDetails &call, const QMap<int, QString> &clipPaths)
{
    const QString started = QDateTime::fromMSecsSinceEpoch(call.startTimestamp, QTimeZone::utc())
                                .toString(QStringLiteral("yyyy-MM-dd HH:mm"));
    // The two-argument arg() fills both places in one pass, so a "%2" within the call ID stays as
    // it is.
    QString out = QStringLiteral("# Written by kelvra test --from-call from the call %1 (%2 UTC).\n"
                                 "# Each turn's reply_contains holds the agent's reply in that call: uncomment it\n"
                                 "# and keep the words the reply must have.\n")
                      .arg(yamlQuoted(call.callId), started);
    out += QStringLiteral("quillet_scenario: %1\n").arg(Scenario::formatVersion);
    out += QStringLiteral("name: ") + yamlQuoted(QStringLiteral("From call ") + call.callId) + QLatin1Char('\n');
    out += QStringLiteral("agent: ") + yamlQuoted(call.agentId) + QLatin1Char('\n');
    out += QStringLiteral("turns:\n");
    int written = 0;
    const QString cutNote =
        QStringLiteral("    # (cut to its first %1 characters, as long as a scenario's texts may be)\n")
            .arg(ScenarioFile::maxTextLength);
    for (const CallTurn &turn : callTurns(call)) {
        // `written` counts list items only, not the greeting or skipped turns. Testing before the
        // turn is handled means a call that ends with its 1000th item gets no note.
        if (written == ScenarioFile::maxListLength) {
            out += QStringLiteral("  # (the call's later turns are left out: a scenario holds at most %1)\n")
                       .arg(ScenarioFile::maxListLength);
            break;
        }
        if (turn.turn == 0) {
            out += QStringLiteral("  # The agent greeted: ") + yamlQuoted(turn.reply) + QLatin1Char('\n');
            continue;
        }
        // A clip wins over the transcript, so a turn with a clip is kept even when `said` is
        // empty.
        const auto clip = clipPaths.constFind(turn.turn);
        if (clip != clipPaths.constEnd()) {
            out += QStringLiteral("  - audio: ") + yamlQuoted(*clip) + QLatin1Char('\n');
            out += QStringLiteral("    # The caller said: ") + yamlQuoted(turn.said) + QLatin1Char('\n');
        } else if (!turn.said.isEmpty()) {
            bool cut = false;
            out += QStringLiteral("  - say: ") + yamlQuoted(boundedText(turn.said, &cut)) + QLatin1Char('\n');
            if (cut)
                out += cutNote;
        } else {
            continue;
        }
        ++written;
        if (turn.reply.isEmpty()) {
            out += QStringLiteral("    # The call ended before the agent answered.\n");
            continue;
        }
        bool cut = false;
        // Removing "# " from both lines puts `expect` in the same column as `say` or `audio`, with
        // `reply_contains` nested below it.
        out += QStringLiteral("    # expect:\n    #   reply_contains: [") + yamlQuoted(boundedText(turn.reply, &cut))
            + QStringLiteral("]\n");
        if (cut)
            out += cutNote;
    }
    // With no items, `turns:` would read as null; the `[]` makes it an empty list.
    if (written == 0)
        out += QStringLiteral("  [] # the caller said nothing in this call\n");
    return out;
}

} // namespace Kelvra::Scenario
