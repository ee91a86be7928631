#pragma once

#include <QCoroTask>
#include <QStringList>

// Runs one `kelvra` invocation (arguments without the program name) and
// answers its exit code. Results (and help) go to standard output; status
// lines and a failure, as its last line "error: …", to standard error.
QCoro::Task<int> runKelvra(QStringList arguments);
