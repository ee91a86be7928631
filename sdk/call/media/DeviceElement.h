#pragma once

// The element that opens a sound device by the id AudioDeviceCatalog gives
// it, or the automatic element (the system's default) without one.

#include "call/media/AudioDevice.h"

#include <gst/gst.h>

#include <QString>

#include <optional>

namespace Kelvra::LiveKit::Media {

// The id of the device `element` opens (an element made from a GstDevice),
// or empty when it names none.
QString deviceIdOf(GstElement *element);

// A new floating element named `name`; null when the id names no element
// this machine has.
GstElement *makeDeviceElement(AudioDirection direction, const std::optional<QString> &deviceId, const char *name);

} // namespace Kelvra::LiveKit::Media
