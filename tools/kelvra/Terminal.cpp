/*
 * Asks the system what standard output is connected to and derives the column width and the diff
 * mark style from the answer.
 */
#include "Terminal.h"

#include <QtGlobal>

#include <algorithm>

#include <sys/ioctl.h>
#include <unistd.h>

namespace {

constexpr int plainWidth = 100;
constexpr int narrowestWidth = 40;
constexpr int widestWidth = 240;

} // namespace

bool outputIsTerminal()
{
    return ::isatty(STDOUT_FILENO) == 1;
}

int outputWidth()
{
    winsize size{};
    // A terminal can report 0 columns, which counts as unknown and gives 100; a reported 30 is
    // raised to 40.
    if (outputIsTerminal() && ::ioctl(STDOUT_FILENO, TIOCGWINSZ, &size) == 0 && size.ws_col > 0)
        return std::clamp(int(size.ws_col), narrowestWidth, widestWidth);
    return plainWidth;
}

Kelvra::DiffMarks outputDiffMarks()
{
    return outputIsTerminal() && qEnvironmentVariableIsEmpty("NO_COLOR") ? Kelvra::DiffMarks::colour
                                                                         : Kelvra::DiffMarks::plain;
}
