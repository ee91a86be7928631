#pragma once

#include "Invocation.h"

#include <QCoroTask>

// kelvra compare CALL_A CALL_B [--json]: two past calls' turns aligned,
// their replies compared word by word, their latencies per turn and in
// total.
QCoro::Task<Outcome> runCompare(Invocation invocation);
