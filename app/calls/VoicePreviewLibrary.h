#pragma once

class QIODevice;
class QObject;
class QUrl;

namespace Quillet {

// What the voice preview library (libquillet-voice-preview.so, with Qt
// Multimedia) hands the application: a player made for `url` and started,
// or a paused one over `source` (a call's recording, loaded by the caller;
// `url` names it). Each player is a QMediaPlayer, owned by the caller; its
// audio output and its source go with it. The caller drives it through its
// properties and slots, as the application does not link Qt Multimedia.
struct VoicePreviewLibrary {
    QObject *(*play)(const QUrl &url);
    QObject *(*openRecording)(QIODevice *source, const QUrl &url);
};

} // namespace Quillet

// The voice preview library's one exported function.
extern "C" const Quillet::VoicePreviewLibrary *quillet_voice_preview_library();
