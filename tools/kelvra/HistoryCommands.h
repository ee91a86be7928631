#pragma once

#include "Invocation.h"

#include <QCoroTask>

// The versions of agents and LLM configurations this machine kept
// (Kelvra::VersionHistory):
// `kelvra history agent|llm ID [--json]` lists them, newest first;
// `kelvra show-version agent|llm ID VERSION` prints one as JSON;
// `kelvra diff agent|llm ID VERSION VERSION` prints what changed between two;
// `kelvra restore agent|llm ID VERSION [--force]` saves one back, unless
// the platform's record changed since this machine last saw it.
QCoro::Task<Outcome> runHistory(Invocation invocation);
QCoro::Task<Outcome> runShowVersion(Invocation invocation);
QCoro::Task<Outcome> runDiff(Invocation invocation);
QCoro::Task<Outcome> runRestore(Invocation invocation);
