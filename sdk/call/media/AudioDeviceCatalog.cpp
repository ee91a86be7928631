/*
 * Watches GStreamer's device monitor and turns its devices into ids and names that can be stored
 * and shown. start() sets up the monitor and its bus and keeps them once the monitor runs; until
 * then devices() is empty and contains() false. Changes arrive through a bus handler that passes
 * on the bare fact of a change, so the owner asks devices() again for a new list. That list is
 * built afresh from the monitor at each call.
 */
#include "call/media/AudioDeviceCatalog.h"

#include "call/media/DeviceElement.h"
#include "call/media/GstSupport.h"

namespace Kelvra::LiveKit::Media {

namespace {

// Runs on the thread that posts the message, so no main loop is needed. Each message is dropped
// here, as nothing reads the bus and they would pile up; a handler that answers GST_BUS_DROP has
// to release the message itself.
GstBusSyncReply onDeviceMessage(GstBus *, GstMessage *message, gpointer data)
{
    switch (GST_MESSAGE_TYPE(message)) {
    case GST_MESSAGE_DEVICE_ADDED:
    case GST_MESSAGE_DEVICE_REMOVED:
    case GST_MESSAGE_DEVICE_CHANGED:
        // The callback may be left out, and calling an empty std::function would throw.
        if (const auto &changed = *static_cast<std::function<void()> *>(data))
            changed();
        break;
    default: break;
    }
    gst_message_unref(message);
    return GST_BUS_DROP;
}

// Tells by the "device.class" property, since a monitor of an output is listed as a source just as
// a microphone is. A device without properties or without that entry counts as a real one.
bool isMonitorOfOutput(GstDevice *device)
{
    auto *properties = gst_device_get_properties(device);
    if (!properties)
        return false;
    const char *deviceClass = gst_structure_get_string(properties, "device.class");
    const bool monitor = deviceClass && g_str_equal(deviceClass, "monitor");
    gst_structure_free(properties);
    return monitor;
}

// PipeWire's own device provider lists again every node its PulseAudio
// layer serves, by a serial a device plugged back in does not keep, and
// Debian 12's frees memory twice when stopped now and then. Where
// PulseAudio's provider is there (it reaches PipeWire through that layer),
// PipeWire's is left out of every device monitor of the process; the
// providers are picked by rank when a monitor is given its filters.
void preferPulseAudioProvider()
{
    auto *registry = gst_registry_get();
    auto *pulse = gst_registry_lookup_feature(registry, "pulsedeviceprovider");
    if (!pulse)
        return;
    gst_object_unref(pulse);
    if (auto *pipeWire = gst_registry_lookup_feature(registry, "pipewiredeviceprovider")) {
        gst_plugin_feature_set_rank(pipeWire, GST_RANK_NONE);
        gst_object_unref(pipeWire);
    }
}

} // namespace

class AudioDeviceCatalog::Private {
public:
    // The bus handler holds this member's address, so it must stay in place while the monitor
    // runs.
    std::function<void()> changed;
    // Null until start() succeeds, which is how the other methods tell whether it did.
    GstDeviceMonitor *monitor = nullptr;
    GstBus *bus = nullptr;
};

AudioDeviceCatalog::AudioDeviceCatalog(std::function<void()> changed)
    : d(std::make_unique<Private>())
{
    d->changed = std::move(changed);
}

AudioDeviceCatalog::~AudioDeviceCatalog()
{
    if (!d->monitor)
        return;
    // Taken off before the stop, so that messages posted while the monitor shuts down no longer
    // reach the callback.
    gst_bus_set_sync_handler(d->bus, nullptr, nullptr, nullptr);
    gst_device_monitor_stop(d->monitor);
    gst_object_unref(d->bus);
    gst_object_unref(d->monitor);
}

MediaResult<void> AudioDeviceCatalog::start()
{
    if (d->monitor)
        return {};
    // Has to come before the filters are added, as that is when the providers are chosen.
    preferPulseAudioProvider();
    auto *monitor = gst_device_monitor_new();
    gst_device_monitor_add_filter(monitor, "Audio/Source", nullptr);
    gst_device_monitor_add_filter(monitor, "Audio/Sink", nullptr);
    auto *bus = gst_device_monitor_get_bus(monitor);
    gst_bus_set_sync_handler(bus, onDeviceMessage, &d->changed, nullptr);
    if (!gst_device_monitor_start(monitor)) {
        // Undoes the set-up from local variables; the members stay null, so start() can be tried
        // again.
        gst_bus_set_sync_handler(bus, nullptr, nullptr, nullptr);
        gst_object_unref(bus);
        gst_object_unref(monitor);
        return MediaError{QStringLiteral("The sound devices cannot be listed: no sound server or device answers")};
    }
    d->monitor = monitor;
    d->bus = bus;
    return {};
}

QList<AudioDevice> AudioDeviceCatalog::devices(AudioDirection direction) const
{
    QList<AudioDevice> found;
    if (!d->monitor)
        return found;
    const char *wanted = direction == AudioDirection::input ? "Audio/Source" : "Audio/Sink";
    GList *all = gst_device_monitor_get_devices(d->monitor);
    for (GList *item = all; item; item = item->next) {
        auto *device = GST_DEVICE(item->data);
        if (!gst_device_has_classes(device, wanted) || isMonitorOfOutput(device))
            continue;
        // The id comes from the element that would open the device, so one is made for each
        // candidate and released at once. Devices that give no element or no id are left out, as a
        // choice of them could not be opened later.
        auto *element = gst_device_create_element(device, nullptr);
        if (!element)
            continue;
        // A new element is floating; sinking the reference makes it ours, so that the unref below
        // frees it.
        gst_object_ref_sink(element);
        const auto id = deviceIdOf(element);
        gst_object_unref(element);
        if (id.isEmpty())
            continue;
        gchar *name = gst_device_get_display_name(device);
        found.append({.id = id, .name = text(name)});
        g_free(name);
    }
    g_list_free_full(all, gst_object_unref);
    return found;
}

// Builds the whole list to search it, with an element made per device, so it costs as much as
// devices().
bool AudioDeviceCatalog::contains(AudioDirection direction, const QString &id) const
{
    const auto present = devices(direction);
    return std::any_of(present.begin(), present.end(), [&id](const AudioDevice &device) { return device.id == id; });
}

} // namespace Kelvra::LiveKit::Media
