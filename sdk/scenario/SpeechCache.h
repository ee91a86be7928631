#pragma once

#include "common/Result.h"

#include <QByteArray>
#include <QString>

#include <optional>

namespace Kelvra::Scenario {

// Synthesized sentences kept as files, one per key, so that a sentence is
// synthesized once per machine. The folder is the user's alone (0700), each
// file too (0600), and a file is written whole or not at all (written
// beside its name, then renamed), so a reader never sees half a sentence.
class SpeechCache {
public:
    explicit SpeechCache(QString folder);

    // $XDG_CACHE_HOME/quillet/speech (~/.cache/quillet/speech).
    static QString defaultFolder();

    const QString &folder() const { return m_folder; }
    // Where `key` (a hex digest) is kept.
    QString pathFor(const QString &key) const;

    std::optional<QByteArray> find(const QString &key) const;
    Result<void, QString> store(const QString &key, const QByteArray &pcm) const;

private:
    QString m_folder;
};

} // namespace Kelvra::Scenario
