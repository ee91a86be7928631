/*
 * Copies text character by character, replacing control and bidirectional characters with visible
 * escapes so that outside text can be printed; a length limit is applied to the input before
 * escaping, so the result may be longer than it.
 */
#include "OutsideText.h"

namespace Kelvra {

bool isControlCharacter(char16_t c)
{
    return c < 0x20 || (c >= 0x7f && c <= 0x9f);
}

bool isBidiControl(char16_t c)
{
    return (c >= 0x202a && c <= 0x202e) || (c >= 0x2066 && c <= 0x2069);
}

namespace {

void appendEscaped(QString &out, char16_t c, LineBreaks lineBreaks)
{
    switch (c) {
    case u'\n': out += lineBreaks == LineBreaks::Kept ? QStringLiteral("\n") : QStringLiteral("\\n"); return;
    case u'\r': out += QStringLiteral("\\r"); return;
    case u'\t': out += QStringLiteral("\\t"); return;
    case u'\0': out += QStringLiteral("\\0"); return;
    default: break;
    }
    if (c < 0x80)
        out += QStringLiteral("\\x%1").arg(uint(c), 2, 16, QLatin1Char('0'));
    else
        out += QStringLiteral("\\u%1").arg(uint(c), 4, 16, QLatin1Char('0'));
}

} // namespace

QString printableText(QStringView text, qsizetype maxLength, LineBreaks lineBreaks)
{
    const bool cut = maxLength >= 0 && text.size() > maxLength;
    QStringView kept = cut ? text.first(maxLength) : text;
    // Never split a surrogate pair: half of one is not a character.
    if (cut && !kept.isEmpty() && kept.back().isHighSurrogate())
        kept.chop(1);
    QString out;
    out.reserve(kept.size() + 32);
    for (const QChar c : kept) {
        if (isControlCharacter(c.unicode()) || isBidiControl(c.unicode()))
            appendEscaped(out, c.unicode(), lineBreaks);
        else
            out += c;
    }
    // Counts UTF-16 units from what was really kept: 8 units cut at 5 inside a surrogate pair keep
    // 4 and report 4.
    if (cut)
        out += QStringLiteral("… (%1 more characters)").arg(text.size() - kept.size());
    return out;
}

} // namespace Kelvra
