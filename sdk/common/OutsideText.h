#pragma once

#include <QString>
#include <QStringView>

namespace Kelvra {

// Whether line breaks in a text stay line breaks or become "\n".
enum class LineBreaks { Escaped, Kept };

// C0 controls, DEL and C1 controls: what a terminal may act on.
bool isControlCharacter(char16_t c);

// The bidirectional embeddings, overrides and isolates (U+202A to U+202E,
// U+2066 to U+2069): they reorder what follows them on the line, so a
// printed line could show other text than it holds.
bool isBidiControl(char16_t c);

// Text from outside the program (the platform, a call's peer, a file) made
// safe to write to a terminal or a log: every control character (C0, DEL,
// C1) and every bidirectional control becomes a visible escape ("\r", "\t",
// "\0", "\x1b", "\u009b", "\u202e"), so it can neither move the cursor,
// clear the screen, forge a line of its own nor reorder the line it is on.
// Line feeds are escaped too unless `lineBreaks` keeps them. A text longer
// than `maxLength` characters (when it is not negative) is cut there and
// ends with a marker saying how many characters were left out.
QString printableText(QStringView text, qsizetype maxLength = -1, LineBreaks lineBreaks = LineBreaks::Escaped);

} // namespace Kelvra
