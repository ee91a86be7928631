#pragma once

#include "Invocation.h"

#include <QCoroTask>

// kelvra test --from-call CALL_ID [--audio DIR]: prints a scenario file
// written from a past call.
QCoro::Task<Outcome> runTestFromCall(Invocation invocation);
