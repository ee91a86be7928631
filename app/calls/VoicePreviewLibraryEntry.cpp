// The voice preview library: Qt Multimedia's player behind one exported
// function, loaded by VoicePreviewPlayer on the first preview.

#include "VoicePreviewLibrary.h"

#include <QAudioOutput>
#include <QIODevice>
#include <QMediaPlayer>
#include <QUrl>

extern "C" Q_DECL_EXPORT const Quillet::VoicePreviewLibrary *quillet_voice_preview_library()
{
    static const Quillet::VoicePreviewLibrary library{
        .play = [](const QUrl &url) -> QObject * {
            auto *player = new QMediaPlayer();
            // A child: destroyed after the player, which keeps using it until then.
            player->setAudioOutput(new QAudioOutput(player));
            player->setSource(url);
            player->play();
            return player;
        },
        .openRecording = [](QIODevice *source, const QUrl &url) -> QObject * {
            auto *player = new QMediaPlayer();
            player->setAudioOutput(new QAudioOutput(player));
            source->setParent(player);
            player->setSourceDevice(source, url);
            return player;
        },
    };
    return &library;
}
