/*
 * Points standard output at an unlinked temporary file and follows that file with an offset of its
 * own. Each drain copies the new bytes to the saved descriptor and cuts them into lines. Draining
 * happens only in lines() and the destructor, so output is passed on then, not as it is written.
 */
#include "StandardOutputCapture.h"

#include <cstdio>
#include <unistd.h>

StandardOutputCapture::StandardOutputCapture()
{
    // A file rather than a pipe: the writer never blocks on a reader that
    // only reads when the test asks.
    char path[] = "/tmp/quillet-stdout-XXXXXX";
    const int file = ::mkstemp(path);
    if (file < 0)
        return;
    ::unlink(path);
    std::fflush(stdout);
    m_savedStdout = ::dup(STDOUT_FILENO);
    ::dup2(file, STDOUT_FILENO);
    m_readEnd = file;
}

StandardOutputCapture::~StandardOutputCapture()
{
    if (m_savedStdout < 0)
        return;
    drain();
    std::fflush(stdout);
    ::dup2(m_savedStdout, STDOUT_FILENO);
    ::close(m_savedStdout);
    ::close(m_readEnd);
}

void StandardOutputCapture::drain()
{
    std::fflush(stdout);
    char buffer[65536];
    for (;;) {
        // pread leaves the file position alone, which the writer shares through dup2; moving it
        // would misplace the next write.
        const ssize_t count = ::pread(m_readEnd, buffer, sizeof buffer, m_offset);
        if (count <= 0)
            break;
        m_offset += count;
        [[maybe_unused]] const ssize_t written = ::write(m_savedStdout, buffer, size_t(count));
        m_pending.append(buffer, count);
    }
    qsizetype end;
    // After "a\nb" the list gains "a", and "b" waits in m_pending for its newline.
    while ((end = m_pending.indexOf('\n')) >= 0) {
        m_lines.append(QString::fromUtf8(m_pending.left(end)));
        m_pending.remove(0, end + 1);
    }
}

QStringList StandardOutputCapture::lines()
{
    if (m_readEnd >= 0)
        drain();
    return m_lines;
}
