#include "VoicePreviewPlayer.h"

#include "AudioSettings.h"
#include "VoicePreviewLibrary.h"
#include "common/NetworkAccess.h"
#include "common/OutsideText.h"
#include "common/OwnLibrary.h"

#include <QCoreApplication>
#include <QNetworkReply>
#include <QNetworkRequest>
#include <QPointer>
#include <QUrl>

#include <chrono>

namespace Quillet {

namespace {

// A preview is a few seconds of speech: a minute of CD-quality WAV is 10 MB.
constexpr qint64 maxPreviewBytes = qint64(16) * 1024 * 1024;
constexpr std::chrono::seconds previewDeadline{30};
// Of a reason the server or the network gives.
constexpr qsizetype maxReasonLength = 300;

// The voice preview library, loaded once, or why it cannot be (said once
// on the console too).
const Kelvra::Result<const VoicePreviewLibrary *, QString> &previewLibrary()
{
    static const Kelvra::Result<const VoicePreviewLibrary *, QString> library = [] {
        Kelvra::Result<const VoicePreviewLibrary *, QString> loaded = Kelvra::loadOwnLibrary<VoicePreviewLibrary>(
            QStringLiteral("libquillet-voice-preview.so"), "quillet_voice_preview_library");
        if (!loaded)
            qWarning("Voice previews cannot play: %s", qPrintable(loaded.error()));
        return loaded;
    }();
    return library;
}

} // namespace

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
    if (!url.isValid() || url.isRelative()) {
        setProblem(QStringLiteral("This voice has no preview address"));
        return;
    }
    const Kelvra::Result<const VoicePreviewLibrary *, QString> &library = previewLibrary();
    if (!library) {
        setProblem(QStringLiteral("Voice previews cannot play: ") + library.error());
        return;
    }
    setProblem(QString());
    // The old player goes first, so two previews never overlap; it takes
    // its download and reports with it.
    m_player.reset();
    // The preview is read through the application's own network stack,
    // which follows redirects only to https or to this computer and bounds
    // the read; the player's own HTTP source would follow any redirect.
    QNetworkRequest request(url);
    QNetworkReply *download = Kelvra::sendRequest(
        [&request](QNetworkAccessManager &manager) { return Kelvra::getFollowingSafeRedirects(manager, request); });
    Kelvra::limitReply(*download, maxPreviewBytes, previewDeadline);
    const auto failed = [this](const QString &reason) {
        setProblem(QStringLiteral("The preview cannot be played: ") + reason);
    };
    const auto output = m_audioSettings ? m_audioSettings->speaker() : std::nullopt;
    m_player.reset((*library)->play(url, download, output, failed));
    download->setParent(m_player.get());
    connect(download, &QNetworkReply::finished, this, [this, download, player = m_player.get(), failed] {
        // A player being replaced aborts its download: that is no failure.
        if (m_player.get() != player || download->error() == QNetworkReply::NoError)
            return;
        const QUrl refused = Kelvra::refusedRedirect(*download);
        failed(refused.isEmpty()
                   ? Kelvra::printableText(download->errorString(), maxReasonLength)
                   : QStringLiteral("it is redirected to “%1”, which is neither https nor on this computer")
                         .arg(Kelvra::printableText(refused.toDisplayString(), maxReasonLength)));
        QMetaObject::invokeMethod(player, "stop");
    });
    Q_EMIT playerReplaced();
}

void VoicePreviewPlayer::setProblem(const QString &problem)
{
    if (problem == m_problem)
        return;
    m_problem = problem;
    Q_EMIT problemChanged();
}

} // namespace Quillet
