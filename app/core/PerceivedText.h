#pragma once

#include <QString>

namespace Quillet {

// Texts counted and cut as a reader sees them: an emoji made of several code
// points, or a letter with its combining marks, is one character.

qsizetype userPerceivedLength(const QString &text);
// The first `count` characters of `text`, never half of one.
QString leadingUserPerceived(const QString &text, qsizetype count);
// `text` cut to at most `count` characters, ending in "…" when it was cut.
QString elidedUserPerceived(const QString &text, qsizetype count);
// Outside text as a window shows it: at most `count` characters, and when
// cut a last line saying how many characters are not shown, so no text,
// however long, makes the window lay out megabytes.
QString boundedForDisplay(const QString &text, qsizetype count);
// Outside text as one run of its own direction (between FIRST STRONG
// ISOLATE and POP DIRECTIONAL ISOLATE), so no bidirectional control in it
// reorders the text around it: a terminator it did not open is dropped and
// an isolate it leaves open is closed, so it cannot end the run early or
// reach past it. Embeddings and overrides end with the run. Empty stays
// empty.
QString isolatedText(const QString &text);

} // namespace Quillet
