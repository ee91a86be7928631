#pragma once

// The element that opens a sound device by the id AudioDeviceCatalog gives
// it, or the automatic element (the system's default) without one.

#include "call/media/AudioDevice.h"

#include <gst/gst.h>

#include <QString>

#include <optional>

namespace Kelvra::LiveKit::Media {

// The id of `device`, read from the element it makes; empty when that names
// no device. PipeWire's own elements name their node by its serial, which a
// node made again (a device plugged back in) does not keep: their ids name
// the node by its name instead, which it does.
QString deviceIdOf(GstDevice *device);

// A string property of `device` as its provider describes it ("node.name",
// "device.class"), empty without one.
QString deviceProperty(GstDevice *device, const char *name);

// A new floating element named `name`; null when the id names no element
// this machine has.
GstElement *makeDeviceElement(AudioDirection direction, const std::optional<QString> &deviceId, const char *name);

} // namespace Kelvra::LiveKit::Media
