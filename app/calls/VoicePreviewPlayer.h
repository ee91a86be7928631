#pragma once

#include <QObject>

#include <memory>

class QAudioOutput;
class QMediaPlayer;

namespace Quillet {

// The process's one voice preview: each play replaces the player (which
// stops the previous preview) and streams the new address from its start.
// Its end is not tracked, and an address that cannot be played is dropped
// without a word.
class VoicePreviewPlayer : public QObject {
    Q_OBJECT
public:
    static VoicePreviewPlayer &shared();
    ~VoicePreviewPlayer() override;

    // Nothing happens when `url` is not a valid URL.
    void play(const QString &url);

    // The player of the latest preview; nullptr before the first one.
    QMediaPlayer *player() const { return m_player.get(); }

Q_SIGNALS:
    void playerReplaced();

private:
    explicit VoicePreviewPlayer(QObject *parent = nullptr);

    std::unique_ptr<QAudioOutput> m_output;
    std::unique_ptr<QMediaPlayer> m_player;
};

} // namespace Quillet
