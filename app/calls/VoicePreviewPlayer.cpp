#include "VoicePreviewPlayer.h"

#include <QAudioOutput>
#include <QCoreApplication>
#include <QMediaPlayer>
#include <QPointer>
#include <QUrl>

namespace Quillet {

VoicePreviewPlayer::VoicePreviewPlayer(QObject *parent)
    : QObject(parent)
{
}

VoicePreviewPlayer::~VoicePreviewPlayer() = default;

VoicePreviewPlayer &VoicePreviewPlayer::shared()
{
    static QPointer<VoicePreviewPlayer> player;
    if (!player)
        player = new VoicePreviewPlayer(QCoreApplication::instance());
    return *player;
}

void VoicePreviewPlayer::play(const QString &text)
{
    const QUrl url(text, QUrl::StrictMode);
    if (!url.isValid() || url.isRelative())
        return;
    // The old player goes first, so two previews never overlap; the output
    // goes with it, as a player keeps using the output it was given.
    m_player.reset();
    m_output = std::make_unique<QAudioOutput>();
    m_player = std::make_unique<QMediaPlayer>();
    m_player->setAudioOutput(m_output.get());
    m_player->setSource(url);
    m_player->play();
    Q_EMIT playerReplaced();
}

} // namespace Quillet
