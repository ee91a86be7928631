#include "ScenarioFromCall.h"

#include "common/OutsideText.h"
#include "rest/CallComparison.h"
#include "scenario/Scenario.h"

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

} // namespace

QString yamlQuoted(QStringView text)
{
    QString out;
    out.reserve(text.size() + 2);
    out += QLatin1Char('"');
    for (qsizetype at = 0; at < text.size(); ++at) {
        const char16_t c = text[at].unicode();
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
    const QString started =
        QDateTime::fromMSecsSinceEpoch(call.startTimestamp, QTimeZone::utc()).toString(QStringLiteral("yyyy-MM-dd HH:mm"));
    QString out = QStringLiteral("# Written by kelvra test --from-call from the call %1 (%2 UTC).\n"
                                 "# Each turn's reply_contains holds the agent's reply in that call: uncomment it\n"
                                 "# and keep the words the reply must have.\n")
                      .arg(printableText(call.callId, 200), started);
    out += QStringLiteral("quillet_scenario: %1\n").arg(Scenario::formatVersion);
    out += QStringLiteral("name: ") + yamlQuoted(QStringLiteral("From call ") + call.callId) + QLatin1Char('\n');
    out += QStringLiteral("agent: ") + yamlQuoted(call.agentId) + QLatin1Char('\n');
    out += QStringLiteral("turns:\n");
    int written = 0;
    for (const CallTurn &turn : callTurns(call)) {
        if (turn.turn == 0) {
            out += QStringLiteral("  # The agent greeted: ") + yamlQuoted(turn.reply) + QLatin1Char('\n');
            continue;
        }
        const auto clip = clipPaths.constFind(turn.turn);
        if (clip != clipPaths.constEnd()) {
            out += QStringLiteral("  - audio: ") + yamlQuoted(*clip) + QLatin1Char('\n');
            out += QStringLiteral("    # The caller said: ") + yamlQuoted(turn.said) + QLatin1Char('\n');
        } else if (!turn.said.isEmpty()) {
            out += QStringLiteral("  - say: ") + yamlQuoted(turn.said) + QLatin1Char('\n');
        } else {
            continue;
        }
        ++written;
        if (turn.reply.isEmpty()) {
            out += QStringLiteral("    # The call ended before the agent answered.\n");
            continue;
        }
        out += QStringLiteral("    # expect:\n    #   reply_contains: [") + yamlQuoted(turn.reply)
            + QStringLiteral("]\n");
    }
    if (written == 0)
        out += QStringLiteral("  [] # the caller said nothing in this call\n");
    return out;
}

} // namespace Kelvra::Scenario
