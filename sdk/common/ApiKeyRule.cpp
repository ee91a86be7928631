/*
 * Decodes the key's bytes as UTF-8, then looks for control characters, and answers with the first
 * problem found.
 */
#include "ApiKeyRule.h"

#include "OutsideText.h"

#include <QStringDecoder>

namespace Kelvra {

std::optional<QString> apiKeyProblem(QByteArrayView utf8)
{
    QStringDecoder decoder(QStringDecoder::Utf8, QStringDecoder::Flag::Stateless);
    const QString text = decoder(utf8);
    // This check comes first because malformed bytes decode to replacement characters, which the
    // scan below would let pass.
    if (decoder.hasError())
        return QStringLiteral("the API key is not UTF-8 text; copy it again");
    for (const QChar c : text) {
        if (isControlCharacter(c.unicode()))
            return QStringLiteral("the API key contains a control character (such as a line break); copy it "
                                  "again without it");
    }
    return std::nullopt;
}

} // namespace Kelvra
