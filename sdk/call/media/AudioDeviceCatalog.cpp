#include "call/media/AudioDeviceCatalog.h"

#include "call/media/DeviceElement.h"
#include "call/media/GstSupport.h"

namespace Kelvra::LiveKit::Media {

namespace {

GstBusSyncReply onDeviceMessage(GstBus *, GstMessage *message, gpointer data)
{
    switch (GST_MESSAGE_TYPE(message)) {
    case GST_MESSAGE_DEVICE_ADDED:
    case GST_MESSAGE_DEVICE_REMOVED:
    case GST_MESSAGE_DEVICE_CHANGED:
        if (const auto &changed = *static_cast<std::function<void()> *>(data))
            changed();
        break;
    default: break;
    }
    gst_message_unref(message);
    return GST_BUS_DROP;
}

bool isMonitorOfOutput(GstDevice *device)
{
    return deviceProperty(device, "device.class") == QLatin1String("monitor");
}

// PipeWire's own device provider lists the nodes its PulseAudio layer
// serves too: such a node is listed once, by the id its PulseAudio name
// gives (the same id as under PulseAudio, so a choice made there holds).
bool isOfferedTwice(const QString &id, const QString &node, const QStringList &nodesOfOtherProviders)
{
    return id.startsWith(QLatin1String("pipewire")) && !node.isEmpty() && nodesOfOtherProviders.contains(node);
}

} // namespace

class AudioDeviceCatalog::Private {
public:
    std::function<void()> changed;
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
    gst_bus_set_sync_handler(d->bus, nullptr, nullptr, nullptr);
    gst_device_monitor_stop(d->monitor);
    gst_object_unref(d->bus);
    gst_object_unref(d->monitor);
}

MediaResult<void> AudioDeviceCatalog::start()
{
    if (d->monitor)
        return {};
    auto *monitor = gst_device_monitor_new();
    gst_device_monitor_add_filter(monitor, "Audio/Source", nullptr);
    gst_device_monitor_add_filter(monitor, "Audio/Sink", nullptr);
    auto *bus = gst_device_monitor_get_bus(monitor);
    gst_bus_set_sync_handler(bus, onDeviceMessage, &d->changed, nullptr);
    if (!gst_device_monitor_start(monitor)) {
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
    if (!d->monitor)
        return {};
    struct Listed {
        AudioDevice device;
        QString node;
    };
    QList<Listed> listed;
    QStringList nodesOfOtherProviders;
    const char *wanted = direction == AudioDirection::input ? "Audio/Source" : "Audio/Sink";
    GList *all = gst_device_monitor_get_devices(d->monitor);
    for (GList *item = all; item; item = item->next) {
        auto *device = GST_DEVICE(item->data);
        if (!gst_device_has_classes(device, wanted) || isMonitorOfOutput(device))
            continue;
        const auto id = deviceIdOf(device);
        if (id.isEmpty())
            continue;
        gchar *name = gst_device_get_display_name(device);
        listed.append({.device = {.id = id, .name = text(name)}, .node = deviceProperty(device, "node.name")});
        g_free(name);
        if (!id.startsWith(QLatin1String("pipewire")))
            nodesOfOtherProviders.append(listed.last().node);
    }
    g_list_free_full(all, gst_object_unref);
    QList<AudioDevice> found;
    for (const Listed &each : std::as_const(listed))
        if (!isOfferedTwice(each.device.id, each.node, nodesOfOtherProviders))
            found.append(each.device);
    return found;
}

bool AudioDeviceCatalog::contains(AudioDirection direction, const QString &id) const
{
    const auto present = devices(direction);
    return std::any_of(present.begin(), present.end(), [&id](const AudioDevice &device) { return device.id == id; });
}

} // namespace Kelvra::LiveKit::Media
