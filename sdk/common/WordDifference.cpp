/*
 * Compares two texts word by word and lays the result out as marked lines. wordDifference first
 * strips the words shared at both ends, then aligns the middles through a table of longest common
 * subsequences, or gives them up as one removal and one insertion when they are too long.
 * Neighbouring words of one kind are merged into runs on the way. markedDifference takes such runs
 * apart again, because it breaks lines between words and has to close and reopen a run's marks at
 * each break.
 */
#include "WordDifference.h"

#include "OutsideText.h"

#include <QRegularExpression>

#include <algorithm>
#include <utility>
#include <vector>

namespace Kelvra {

namespace {

// Extends the last run when the kind is the same, so neighbouring runs in a result differ in kind.
// The run is joined with one space, whatever white space stood in the text.
void appendChange(QList<WordChange> &changes, WordChange::Kind kind, const QString &word)
{
    if (!changes.isEmpty() && changes.last().kind == kind) {
        changes.last().words += QLatin1Char(' ') + word;
        return;
    }
    changes.append({kind, word});
}

void appendWords(QList<WordChange> &changes, WordChange::Kind kind, const QStringList &words, qsizetype from,
                 qsizetype to)
{
    for (qsizetype k = from; k < to; ++k)
        appendChange(changes, kind, words[k]);
}

} // namespace

QList<WordChange> wordDifference(const QString &a, const QString &b)
{
    const QStringList aWords = a.split(QRegularExpression(QStringLiteral("\\s+")), Qt::SkipEmptyParts);
    const QStringList bWords = b.split(QRegularExpression(QStringLiteral("\\s+")), Qt::SkipEmptyParts);
    qsizetype head = 0;
    while (head < aWords.size() && head < bWords.size() && aWords[head] == bWords[head])
        ++head;
    qsizetype tail = 0;
    // The words already in the head are subtracted, so none is counted twice. For "a a" against
    // "a" the head is 1 and leaves nothing of the second text, so the tail stays 0.
    while (tail < aWords.size() - head && tail < bWords.size() - head
           && aWords[aWords.size() - 1 - tail] == bWords[bWords.size() - 1 - tail])
        ++tail;
    QList<WordChange> changes;
    appendWords(changes, WordChange::Kind::same, aWords, 0, head);
    const qsizetype n = aWords.size() - head - tail;
    const qsizetype m = bWords.size() - head - tail;
    // The table below has (n + 1) * (m + 1) cells; the limit keeps it to about four million.
    if (n > maxComparedWords || m > maxComparedWords) {
        appendWords(changes, WordChange::Kind::removed, aWords, head, head + n);
        appendWords(changes, WordChange::Kind::inserted, bWords, head, head + m);
    } else {
        // common[i][j]: the longest common subsequence of the middles' last
        // n - i and m - j words.
        const auto width = std::size_t(m + 1);
        // Row n and column m stay 0, as nothing is shared with an empty rest. Filling from the end
        // lets the walk below run forwards and append words in reading order.
        std::vector<int> common(std::size_t(n + 1) * width, 0);
        const auto at = [width](qsizetype i, qsizetype j) { return std::size_t(i) * width + std::size_t(j); };
        for (qsizetype i = n - 1; i >= 0; --i) {
            for (qsizetype j = m - 1; j >= 0; --j)
                common[at(i, j)] = aWords[head + i] == bWords[head + j]
                    ? common[at(i + 1, j + 1)] + 1
                    : std::max(common[at(i + 1, j)], common[at(i, j + 1)]);
        }
        qsizetype i = 0;
        qsizetype j = 0;
        // On a tie the removal goes first, so a replaced word reads as old, then new. "a x c"
        // against "a y c" leaves x and y as middles; both neighbouring cells are 0, so x is
        // removed, then y inserted.
        while (i < n || j < m) {
            if (i < n && j < m && aWords[head + i] == bWords[head + j]) {
                appendChange(changes, WordChange::Kind::same, aWords[head + i]);
                ++i;
                ++j;
            } else if (j >= m || (i < n && common[at(i + 1, j)] >= common[at(i, j + 1)])) {
                appendChange(changes, WordChange::Kind::removed, aWords[head + i++]);
            } else {
                appendChange(changes, WordChange::Kind::inserted, bWords[head + j++]);
            }
        }
    }
    appendWords(changes, WordChange::Kind::same, aWords, aWords.size() - tail, aWords.size());
    return changes;
}

QStringList markedDifference(const QList<WordChange> &changes, DiffMarks marks, qsizetype lineWidth,
                             qsizetype maxCharacters)
{
    // SGR: red and struck through, green and underlined, then plain again.
    const auto opening = [marks](WordChange::Kind kind) {
        if (marks == DiffMarks::colour)
            return kind == WordChange::Kind::removed ? QStringLiteral("\x1b[31;9m") : QStringLiteral("\x1b[32;4m");
        return kind == WordChange::Kind::removed ? QStringLiteral("[-") : QStringLiteral("{+");
    };
    const auto closing = [marks](WordChange::Kind kind) {
        if (marks == DiffMarks::colour)
            return QStringLiteral("\x1b[0m");
        return kind == WordChange::Kind::removed ? QStringLiteral("-]") : QStringLiteral("+}");
    };
    // Colour codes take no room on the screen, so only the plain marks count towards the width.
    const qsizetype markWidth = marks == DiffMarks::colour ? 0 : 2;
    QStringList lines;
    QString line;
    qsizetype visible = 0; // of the line, without colour codes
    qsizetype shown = 0;
    qsizetype leftOut = 0;
    // The kind of the run whose mark is still open on this line; `same` means that none is.
    WordChange::Kind open = WordChange::Kind::same;
    const auto close = [&] {
        if (open != WordChange::Kind::same) {
            line += closing(open);
            visible += markWidth;
        }
        open = WordChange::Kind::same;
    };
    for (const WordChange &change : changes) {
        for (const QString &word : change.words.split(QLatin1Char(' '), Qt::SkipEmptyParts)) {
            // Tested before a word is added, so the word that crosses the limit is still shown
            // whole. With a limit of 10 and words of 6 characters, the count goes 7, 14, and the
            // third word is left out.
            if (maxCharacters >= 0 && shown >= maxCharacters) {
                ++leftOut;
                continue;
            }
            const QString text = printableText(word, lineWidth > 0 ? std::max<qsizetype>(lineWidth - 8, 8) : -1);
            shown += text.size() + 1;
            const bool opens = change.kind != open && change.kind != WordChange::Kind::same;
            // The space, the marks that close the run before and open this
            // one, the word, and the mark that closes its run.
            const qsizetype needed = (visible > 0 ? 1 : 0)
                + (change.kind != open && open != WordChange::Kind::same ? markWidth : 0) + (opens ? markWidth : 0)
                + text.size() + (change.kind != WordChange::Kind::same ? markWidth : 0);
            // The closing mark is part of `needed`, so it still fits after the last word. At width
            // 20, with 12 visible in an open plain run, a word of 5 needs 1 + 5 + 2 = 8 and fits;
            // one of 6 starts a new line. An empty line takes its word whatever the width.
            if (lineWidth > 0 && visible > 0 && visible + needed > lineWidth) {
                const WordChange::Kind continued = open;
                close();
                lines.append(std::exchange(line, QString()));
                visible = 0;
                // A run that goes on opens again on the next line.
                if (continued == change.kind && continued != WordChange::Kind::same) {
                    line += opening(continued);
                    visible += markWidth;
                    open = continued;
                }
            }
            if (change.kind != open) {
                // Closing before the space keeps it outside both pairs of marks, as in "[-old-]
                // {+new+}".
                close();
                if (visible > 0) {
                    line += QLatin1Char(' ');
                    ++visible;
                }
                if (change.kind != WordChange::Kind::same) {
                    line += opening(change.kind);
                    visible += markWidth;
                }
                open = change.kind;
            } else if (visible > 0 && !line.endsWith(opening(open))) {
                // Skipped right after a reopened mark, so a continued run starts as "[-word",
                // without a space inside.
                line += QLatin1Char(' ');
                ++visible;
            }
            line += text;
            visible += text.size();
        }
    }
    close();
    if (!line.isEmpty())
        lines.append(line);
    if (leftOut > 0)
        lines.append(QStringLiteral("… (%1 more words)").arg(leftOut));
    return lines;
}

} // namespace Kelvra
