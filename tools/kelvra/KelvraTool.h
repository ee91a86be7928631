#pragma once

#include <QCoroTask>
#include <QStringList>

// Runs one `kelvra` invocation (arguments without the program name) and
// answers its exit code. Results go to standard output, a failure to
// standard error as one "error: " line.
QCoro::Task<int> runKelvra(QStringList arguments);
