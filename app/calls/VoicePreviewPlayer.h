#pragma once

#include <QObject>

#include <memory>

namespace Quillet {

// The process's one voice preview: each play replaces the player (which
// stops the previous preview) and streams the new address from its start.
// Its end is not tracked, and an address that cannot be played is dropped
// without a word. The player is Qt Multimedia's, from the voice preview
// library, which is loaded on the first preview so that a run that plays
// none never maps Qt Multimedia.
class VoicePreviewPlayer : public QObject {
    Q_OBJECT
public:
    static VoicePreviewPlayer &shared();
    ~VoicePreviewPlayer() override;

    // Nothing happens when `url` is not a valid URL.
    void play(const QString &url);

    // The QMediaPlayer of the latest preview; nullptr before the first one.
    QObject *player() const { return m_player.get(); }

Q_SIGNALS:
    void playerReplaced();

private:
    explicit VoicePreviewPlayer(QObject *parent = nullptr);

    std::unique_ptr<QObject> m_player;
};

} // namespace Quillet
