#include "PerceivedText.h"

#include <QTextBoundaryFinder>

namespace Quillet {

qsizetype userPerceivedLength(const QString &text)
{
    QTextBoundaryFinder finder(QTextBoundaryFinder::Grapheme, text);
    qsizetype count = 0;
    while (finder.toNextBoundary() != -1)
        ++count;
    return count;
}

QString leadingUserPerceived(const QString &text, qsizetype count)
{
    QTextBoundaryFinder finder(QTextBoundaryFinder::Grapheme, text);
    qsizetype end = 0;
    for (qsizetype taken = 0; taken < count; ++taken) {
        const qsizetype next = finder.toNextBoundary();
        if (next == -1)
            return text;
        end = next;
    }
    return text.left(end);
}

QString elidedUserPerceived(const QString &text, qsizetype count)
{
    const QString leading = leadingUserPerceived(text, count);
    if (leading.size() == text.size())
        return text;
    return leadingUserPerceived(text, count - 1) + QChar(0x2026);
}

} // namespace Quillet
