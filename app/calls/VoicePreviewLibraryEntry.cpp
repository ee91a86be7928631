// The voice preview library: Qt Multimedia's player behind one exported
// function, loaded by VoicePreviewPlayer on the first preview.

#include "VoicePreviewLibrary.h"

#include <QAudioOutput>
#include <QIODevice>
#include <QMediaPlayer>
#include <QUrl>

#include <memory>

extern "C" Q_DECL_EXPORT const Quillet::VoicePreviewLibrary *quillet_voice_preview_library()
{
    static const Quillet::VoicePreviewLibrary library{
        .play = [](const QUrl &url, QIODevice *source, std::function<void(const QString &)> failed) -> QObject * {
            auto *player = new QMediaPlayer();
            // A child: destroyed after the player, which keeps using it until then.
            player->setAudioOutput(new QAudioOutput(player));
            // The backend reports a failure as an error, as invalid media or
            // both; the caller hears of it once.
            auto report = std::make_shared<std::function<void(const QString &)>>(std::move(failed));
            const auto fail = [player, report] {
                if (!*report)
                    return;
                const QString reason = player->errorString().isEmpty()
                    ? QStringLiteral("The preview is not a sound that can be played")
                    : player->errorString();
                std::exchange(*report, {})(reason);
            };
            QObject::connect(player, &QMediaPlayer::errorOccurred, player, fail);
            QObject::connect(player, &QMediaPlayer::mediaStatusChanged, player,
                             [fail](QMediaPlayer::MediaStatus status) {
                                 if (status == QMediaPlayer::InvalidMedia)
                                     fail();
                             });
            player->setSourceDevice(source, url);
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
