#pragma once

// Two texts word by word: what one has that the other has not, and the
// changes marked for a terminal or plain text.

#include <QList>
#include <QString>
#include <QStringList>

namespace Kelvra {

// One run of words that two texts share, or that only one has.
struct WordChange {
    enum class Kind { same, removed, inserted }; // removed: only in the first
    Kind kind = Kind::same;
    QString words; // the run's words, joined by single spaces

    bool operator==(const WordChange &) const = default;
};

// What turns `a` into `b`, word by word (words are split at white space
// and compared exactly): the longest common subsequence of their words.
// Past maxComparedWords words on either side (after the shared beginning
// and end) the middle is one removal and one insertion.
QList<WordChange> wordDifference(const QString &a, const QString &b);
inline constexpr qsizetype maxComparedWords = 2000;

enum class DiffMarks {
    plain, // [-removed-] {+inserted+}, as git's word diff writes them
    colour, // removed in red and struck through, inserted in green and underlined
};
// The changes as lines of text of at most `lineWidth` visible characters
// (one line when it is not positive), the words made printableText (a
// word longer than a line cut); past `maxCharacters` shown (when not
// negative) the rest is counted in a last line, "… (12 more words)". A run
// broken across lines is marked on each.
QStringList markedDifference(const QList<WordChange> &changes, DiffMarks marks, qsizetype lineWidth = -1,
                             qsizetype maxCharacters = -1);

} // namespace Kelvra
