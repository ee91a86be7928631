#pragma once

#include "Scenario.h"
#include "common/Result.h"

#include <QByteArray>
#include <QRegularExpression>
#include <QString>
#include <QStringList>

#include <functional>

namespace Kelvra::Scenario {

// Says whether a `voice` of a `say` turn is one the caller's voice can speak
// (`CallerAudio::knowsVoice`).
using VoiceCheck = std::function<bool(const QString &voice)>;

// Reads scenario files: YAML, and so JSON too. The format is described in
// docs/scenario-format.md. A file is refused at its first fault, with the
// line and column of the key or value at fault and what was expected there;
// unknown keys are faults. What the file names is checked as far as it can
// be without the platform: audio files exist, regular expressions compile,
// voices are installed (when a `VoiceCheck` is given). Whether its agent
// exists is found when the scenario runs.
class ScenarioFile {
public:
    // Larger files are refused unread.
    static constexpr qint64 maxBytes = qint64(1024) * 1024;
    // The longest `say` sentence, name, phrase or regular expression.
    static constexpr qsizetype maxTextLength = 2000;
    // The most items of a list: turns, or the phrases of one expectation.
    static constexpr qsizetype maxListLength = 1000;

    // The file at `path`. A relative `audio` path is taken against the
    // file's folder. The error's path is `path` as given.
    static Result<Scenario, FileError> read(const QString &path, const VoiceCheck &voiceKnown = {});
    // `text` as the file at `path` would be read.
    static Result<Scenario, FileError> parse(const QByteArray &text, const QString &path,
                                             const VoiceCheck &voiceKnown = {});

    // The scenario files that `filesOrFolders` name, in their order: a file
    // as it is, whatever its name; a folder as the *.yaml, *.yml and *.json
    // files directly in it (not in its sub-folders; hidden ones left out),
    // sorted by name. A path that does not exist, or a folder without any
    // scenario file, is an error.
    static Result<QStringList, FileError> scenarioPaths(const QStringList &filesOrFolders);
};

// The expression `reply_matches` holds, as it is checked against a reply:
// searched anywhere in it, case-insensitively unless it says `(?-i)`.
QRegularExpression replyExpression(const QString &pattern);

} // namespace Kelvra::Scenario
