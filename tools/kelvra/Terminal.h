#pragma once

#include "common/WordDifference.h"

// What `kelvra`'s standard output is: a terminal (with a width, and colour
// unless NO_COLOR is set) or a file or pipe.
bool outputIsTerminal();
// The terminal's width, kept between 40 and 240 columns; 100 when not a
// terminal.
int outputWidth();
// Colour on a terminal without NO_COLOR, else the plain marks.
Kelvra::DiffMarks outputDiffMarks();
