#pragma once

#include <QStringList>
#include <QTemporaryFile>

// Collects what the process writes to standard output (the application's
// diagnostic lines) while it lives, and passes it on when it ends, so the
// test log still shows it.
class OutputCapture {
public:
    OutputCapture();
    ~OutputCapture();
    OutputCapture(const OutputCapture &) = delete;
    OutputCapture &operator=(const OutputCapture &) = delete;

    // Every line written since the capture began.
    QStringList lines();
    // The lines that begin with `prefix`.
    QStringList linesStartingWith(const QString &prefix);

private:
    QByteArray written() const;

    QTemporaryFile m_file;
    int m_savedOutput = -1;
};
