#pragma once

// The machine's sound devices as GStreamer's device monitor sees them
// (PipeWire, PulseAudio or ALSA, whichever provides them), live: `changed`
// is called on a GStreamer thread whenever one comes or goes. Monitors of
// outputs are no microphones and are left out.

#include "call/media/AudioDevice.h"
#include "call/media/MediaError.h"

#include <QList>

#include <functional>
#include <memory>

namespace Kelvra::LiveKit::Media {

class AudioDeviceCatalog {
public:
    explicit AudioDeviceCatalog(std::function<void()> changed = {});
    ~AudioDeviceCatalog();
    AudioDeviceCatalog(const AudioDeviceCatalog &) = delete;
    AudioDeviceCatalog &operator=(const AudioDeviceCatalog &) = delete;

    // Starts watching (GStreamer must be initialised).
    MediaResult<void> start();
    // The devices present now, in the monitor's order.
    QList<AudioDevice> devices(AudioDirection direction) const;
    bool contains(AudioDirection direction, const QString &id) const;

private:
    class Private;
    std::unique_ptr<Private> d;
};

} // namespace Kelvra::LiveKit::Media
