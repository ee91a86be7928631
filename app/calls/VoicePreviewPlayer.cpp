#include "VoicePreviewPlayer.h"

#include "VoicePreviewLibrary.h"
#include "common/OwnLibrary.h"

#include <QCoreApplication>
#include <QPointer>
#include <QUrl>

namespace Quillet {

namespace {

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
    // its reports with it.
    m_player.reset();
    m_player.reset((*library)->play(
        url, [this](const QString &reason) { setProblem(QStringLiteral("The preview cannot be played: ") + reason); }));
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
