#pragma once

// A scenario file written from a past call, as YAML text: the caller's
// turns as `say` lines (or, for the turns given one, as `audio` clips) and
// each reply of the agent as a commented-out `reply_contains` to edit.

#include "rest/CallRecords.h"

#include <QMap>
#include <QString>
#include <QStringView>

namespace Kelvra::Scenario {

// `text` as a YAML double-quoted scalar, quotes included, on one line: `"`
// and `\` escaped, and every character that could end the line, that YAML
// may not hold as it is, or that a terminal would act on (C0, DEL and C1
// controls, U+2028 and U+2029, the bidirectional controls, U+FEFF, U+FFFE
// and U+FFFF) as an escape, so the text can change nothing of the document
// around it and reads back as itself. A lone surrogate, which no file can
// hold, is written as U+FFFD.
QString yamlQuoted(QStringView text);

// The scenario of `call` (its agent, its turns: see callTurns), as the
// text of a scenario file. `clipPaths` gives, by turn number, the audio
// file that replaces a turn's `say` line, as the scenario names it
// (relative to its own folder). A turn in which the caller said nothing is
// left out; so are the turns past ScenarioFile::maxListLength, and a text
// longer than ScenarioFile::maxTextLength is cut there (at a space), each
// with a comment saying so, so ScenarioFile reads what this writes.
QString scenarioFromCall(const CallDetails &call, const QMap<int, QString> &clipPaths = {});

} // namespace Kelvra::Scenario
