// The voice preview library: Qt Multimedia's player behind one exported
// function, loaded by VoicePreviewPlayer on the first preview.

#include "VoicePreviewLibrary.h"

#include <QAudioDevice>
#include <QAudioOutput>
#include <QIODevice>
#include <QMediaDevices>
#include <QMediaPlayer>
#include <QUrl>

#include <memory>

namespace {

// Qt Multimedia's output for `chosen`: by the device the id names (Qt's
// GStreamer backend knows a PulseAudio sink by its name), else by the
// server's description; nothing when neither is known.
std::optional<QAudioDevice> outputFor(const std::optional<Kelvra::LiveKit::AudioDevice> &chosen)
{
    if (!chosen)
        return std::nullopt;
    const QList<QAudioDevice> outputs = QMediaDevices::audioOutputs();
    const QString named = chosen->id.section(QLatin1Char('='), 1);
    for (const QAudioDevice &output : outputs) {
        if (QString::fromUtf8(output.id()) == named)
            return output;
    }
    for (const QAudioDevice &output : outputs) {
        if (output.description() == chosen->name)
            return output;
    }
    return std::nullopt;
}

} // namespace

extern "C" Q_DECL_EXPORT const Quillet::VoicePreviewLibrary *quillet_voice_preview_library()
{
    static const Quillet::VoicePreviewLibrary library{
        .play = [](const QUrl &url, QIODevice *source, const std::optional<Kelvra::LiveKit::AudioDevice> &output,
                   std::function<void(const QString &)> failed) -> QObject * {
            auto *player = new QMediaPlayer();
            // A child: destroyed after the player, which keeps using it until then.
            auto *audio = new QAudioOutput(player);
            if (const std::optional<QAudioDevice> device = outputFor(output))
                audio->setDevice(*device);
            player->setAudioOutput(audio);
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
        .openRecording = [](QIODevice *source, const QUrl &url,
                            const std::optional<Kelvra::LiveKit::AudioDevice> &output) -> QObject * {
            auto *player = new QMediaPlayer();
            auto *audio = new QAudioOutput(player);
            if (const std::optional<QAudioDevice> device = outputFor(output))
                audio->setDevice(*device);
            player->setAudioOutput(audio);
            source->setParent(player);
            player->setSourceDevice(source, url);
            return player;
        },
    };
    return &library;
}
