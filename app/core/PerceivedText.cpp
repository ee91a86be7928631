/*
 * Measures and shortens text by grapheme cluster instead of UTF-16 code unit, and fences off its
 * writing direction. Both display cuts rest on leadingUserPerceived and take a result as long as
 * the text to mean that nothing was cut. isolatedText works apart from them and adds characters of
 * its own, so errorDetails in ErrorText.cpp elides first and isolates last.
 */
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
    // The finder reads its whole text first: give it only a window that
    // holds `count` characters of any ordinary text, not megabytes.
    const qsizetype window = count * 8 + 8;
    const bool windowed = text.size() > window;
    const QString head = windowed ? text.left(window) : text;
    QTextBoundaryFinder finder(QTextBoundaryFinder::Grapheme, head);
    qsizetype end = 0;
    qsizetype previous = 0;
    for (qsizetype taken = 0; taken < count; ++taken) {
        const qsizetype next = finder.toNextBoundary();
        if (next == -1)
            // The window's last character may go on past it.
            return windowed ? text.left(previous) : text;
        // previous stays one boundary behind end, so a window that runs out early can give up its
        // last, perhaps incomplete, character.
        previous = end;
        end = next;
    }
    return text.left(end);
}

QString elidedUserPerceived(const QString &text, qsizetype count)
{
    const QString leading = leadingUserPerceived(text, count);
    if (leading.size() == text.size())
        return text;
    // One character fewer leaves room for the ellipsis: "Hello" with a count of 3 becomes "He…".
    return leadingUserPerceived(text, count - 1) + QChar(0x2026);
}

QString boundedForDisplay(const QString &text, qsizetype count)
{
    const QString leading = leadingUserPerceived(text, count);
    if (leading.size() == text.size())
        return text;
    return leading + QStringLiteral("\u2026\n(%1 more characters not shown)").arg(text.size() - leading.size());
}

QString isolatedText(const QString &text)
{
    constexpr QChar leftToRightIsolate(0x2066);
    constexpr QChar rightToLeftIsolate(0x2067);
    constexpr QChar firstStrongIsolate(0x2068);
    constexpr QChar popIsolate(0x2069);
    if (text.isEmpty())
        return {};
    QString isolated;
    isolated.reserve(text.size() + 2);
    isolated.append(firstStrongIsolate);
    qsizetype open = 0;
    for (const QChar character : text) {
        if (character == leftToRightIsolate || character == rightToLeftIsolate || character == firstStrongIsolate) {
            ++open;
        } else if (character == popIsolate) {
            if (open == 0)
                continue;
            --open;
        }
        isolated.append(character);
    }
    // One terminator for each isolate left open and one for the run itself: a text holding one
    // unclosed isolate ends in two.
    isolated.append(QString(open + 1, popIsolate));
    return isolated;
}

} // namespace Quillet
