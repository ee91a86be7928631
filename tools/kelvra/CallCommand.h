#pragma once

#include "Invocation.h"

#include <QCoroTask>

// `kelvra call AGENT_ID`: holds a live web call with an agent and prints one
// line per event until --seconds pass, Ctrl-C is pressed or the call ends.
QCoro::Task<Outcome> runCall(Invocation invocation);
