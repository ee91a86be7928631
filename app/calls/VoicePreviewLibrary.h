#pragma once

#include "call/media/AudioDevice.h"

#include <functional>
#include <optional>

class QIODevice;
class QObject;
class QString;
class QUrl;

namespace Quillet {

// What the voice preview library (libquillet-voice-preview.so, with Qt
// Multimedia) hands the application: a player made for the preview at `url`,
// reading it from `source` as it arrives, playing on `output` (the system's
// default without one, or when Qt Multimedia does not know it), and started; or a paused one over
// `source` (a call's recording, loaded by the caller; `url` names it), on
// `output` as well. Each
// player is a QMediaPlayer, owned by the caller; its audio output goes with
// it. The caller drives it through its properties and slots, as the
// application does not link Qt Multimedia. For a preview, `failed` is called
// once, with the player's own words, should it not play (a missing or
// unreadable file, a refused address).
struct VoicePreviewLibrary {
    QObject *(*play)(const QUrl &url, QIODevice *source, const std::optional<Kelvra::LiveKit::AudioDevice> &output,
                     std::function<void(const QString &reason)> failed);
    QObject *(*openRecording)(QIODevice *source, const QUrl &url,
                              const std::optional<Kelvra::LiveKit::AudioDevice> &output);
};

} // namespace Quillet

// The voice preview library's one exported function.
extern "C" const Quillet::VoicePreviewLibrary *quillet_voice_preview_library();
