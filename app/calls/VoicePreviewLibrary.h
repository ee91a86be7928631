#pragma once

class QObject;
class QUrl;

namespace Quillet {

// What the voice preview library (libquillet-voice-preview.so, with Qt
// Multimedia) hands the application: a player made for `url` and started.
// The player is a QMediaPlayer, owned by the caller; its audio output goes
// with it.
struct VoicePreviewLibrary {
    QObject *(*play)(const QUrl &url);
};

} // namespace Quillet

// The voice preview library's one exported function.
extern "C" const Quillet::VoicePreviewLibrary *quillet_voice_preview_library();
