#include "VoicePreviewPlayer.h"

#include "VoicePreviewLibrary.h"
#include "common/OwnLibrary.h"

#include <QCoreApplication>
#include <QPointer>
#include <QUrl>

namespace Quillet {

namespace {

// The voice preview library, loaded once; nullptr when it cannot be, which
// is said once.
const VoicePreviewLibrary *previewLibrary()
{
    static const VoicePreviewLibrary *const library = []() -> const VoicePreviewLibrary * {
        const Kelvra::Result<const VoicePreviewLibrary *, QString> loaded = Kelvra::loadOwnLibrary<VoicePreviewLibrary>(
            QStringLiteral("libquillet-voice-preview.so"), "quillet_voice_preview_library");
        if (!loaded) {
            qWarning("Voice previews cannot play: %s", qPrintable(loaded.error()));
            return nullptr;
        }
        return *loaded;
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
    if (!url.isValid() || url.isRelative())
        return;
    const VoicePreviewLibrary *library = previewLibrary();
    if (!library)
        return;
    // The old player goes first, so two previews never overlap.
    m_player.reset();
    m_player.reset(library->play(url));
    Q_EMIT playerReplaced();
}

} // namespace Quillet
