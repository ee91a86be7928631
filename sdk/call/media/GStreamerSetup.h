#pragma once

// The media engine's one-time set-up: GStreamer initialised and the
// elements calls need present.

#include "call/media/MediaError.h"

#include <QFuture>

namespace Kelvra::LiveKit::Media {

// Makes sure GStreamer is initialised and the elements the room client needs
// are installed. Fails with what is missing.
MediaResult<void> initialiseGStreamer();

// Initialises GStreamer and creates the process's DTLS certificate on a
// worker thread, once. webrtcbin's DTLS elements generate that certificate
// (an RSA key, a few hundred milliseconds) when the first one is made; done
// ahead, it no longer delays the first call's connection. Every call answers
// the same future, holding what initialiseGStreamer() answered.
QFuture<MediaResult<void>> prepareInBackground();

} // namespace Kelvra::LiveKit::Media
