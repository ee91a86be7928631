/*
 * Descriptor 1 is pointed at a temporary file, and a duplicate of the original descriptor lets the
 * destructor put it back. Reads reopen the file by name once stdio's buffer is flushed. The
 * destructor restores the old output before it replays the captured text, which would otherwise go
 * back into the file.
 */
#include "OutputCapture.h"

#include <QRegularExpression>

#include <cstdio>
#include <unistd.h>

OutputCapture::OutputCapture()
{
    if (!m_file.open())
        qFatal("OutputCapture: cannot open a temporary file");
    // Text buffered before the capture has to leave now, or it would land in the file.
    std::fflush(stdout);
    m_savedOutput = ::dup(STDOUT_FILENO);
    if (m_savedOutput < 0 || ::dup2(m_file.handle(), STDOUT_FILENO) < 0)
        qFatal("OutputCapture: cannot redirect standard output");
}

OutputCapture::~OutputCapture()
{
    std::fflush(stdout);
    ::dup2(m_savedOutput, STDOUT_FILENO);
    ::close(m_savedOutput);
    const QByteArray captured = written();
    std::fwrite(captured.constData(), 1, size_t(captured.size()), stdout);
    std::fflush(stdout);
}

// Read through a handle of its own: standard output shares the offset of
// the file's handle.
QByteArray OutputCapture::written() const
{
    QFile file(m_file.fileName());
    if (!file.open(QIODevice::ReadOnly))
        qFatal("OutputCapture: cannot read the captured output");
    return file.readAll();
}

QStringList OutputCapture::lines()
{
    std::fflush(stdout);
    return QString::fromUtf8(written()).split(QLatin1Char('\n'), Qt::SkipEmptyParts);
}

QStringList OutputCapture::linesStartingWith(const QString &prefix)
{
    return lines().filter(QRegularExpression(QLatin1Char('^') + QRegularExpression::escape(prefix)));
}
