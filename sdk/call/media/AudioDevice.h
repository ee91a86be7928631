#pragma once

// A sound device of this machine as the device pickers show it. A leaf
// header without GStreamer: the room's interface and the application share it.

#include <QString>

namespace Kelvra::LiveKit {

enum class AudioDirection { input, output };

struct AudioDevice {
    // Names the element that opens the device: "<factory>:<property>=<value>",
    // e.g. "pulsesink:device=alsa_output.usb-0". Stable while the device
    // exists, so a remembered choice finds it again.
    QString id;
    QString name; // as the sound server describes it
    bool operator==(const AudioDevice &) const = default;
};

} // namespace Kelvra::LiveKit
