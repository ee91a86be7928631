#pragma once

#include "Invocation.h"

#include <QCoroTask>

// `kelvra login`: reads the API key as one line from standard input, without
// echoing it on a terminal, and stores it in the keyring item of the current
// base URL.
QCoro::Task<Outcome> runLogin(Invocation invocation);

// `kelvra logout`: deletes the keyring item of the current base URL.
QCoro::Task<Outcome> runLogout(Invocation invocation);
