#pragma once

#include "Invocation.h"

#include <QCoroTask>

// `kelvra test FILE|FOLDER...`: runs scenario files as real calls, checks
// every expectation, and reports per run and in a summary.
QCoro::Task<Outcome> runTest(Invocation invocation);
