#pragma once

#include <QStringList>

#include <sys/types.h>

// Collects what the process writes to standard output (the application's
// diagnostic lines) while it lives, and still passes it on to the original
// standard output, so a failing test shows the lines it saw.
class StandardOutputCapture {
public:
    StandardOutputCapture();
    ~StandardOutputCapture();
    StandardOutputCapture(const StandardOutputCapture &) = delete;
    StandardOutputCapture &operator=(const StandardOutputCapture &) = delete;

    // Every whole line written so far.
    QStringList lines();
    // The lines written from now on are those after `mark()`.
    qsizetype mark() { return lines().size(); }
    QStringList linesSince(qsizetype mark) { return lines().mid(mark); }

private:
    void drain();

    int m_savedStdout = -1;
    int m_readEnd = -1;
    off_t m_offset = 0;
    QByteArray m_pending;
    QStringList m_lines;
};
