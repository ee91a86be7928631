#include "call/media/DeviceElement.h"

#include "call/media/GstSupport.h"

#include <array>

namespace Kelvra::LiveKit::Media {

namespace {

// The properties by which the device elements of ALSA and PulseAudio
// ("device") and PipeWire ("target-object", "path") name their device.
constexpr std::array devicePropertyNames{"device", "target-object", "path"};

// PipeWire's elements open audio nodes as well as video ones, though their
// class (PipeWire 0.3) says only "Video".
bool carriesAudioToo(const QByteArray &factory)
{
    return factory == "pipewiresrc" || factory == "pipewiresink";
}

bool isDeviceProperty(const QString &name)
{
    for (const char *known : devicePropertyNames)
        if (name == QLatin1String(known))
            return true;
    return false;
}

} // namespace

QString deviceIdOf(GstDevice *device)
{
    auto *element = gst_device_create_element(device, nullptr);
    if (!element)
        return {};
    gst_object_ref_sink(element);
    auto *factory = gst_element_get_factory(element);
    QString id;
    for (const char *property : devicePropertyNames) {
        const auto *spec = factory ? g_object_class_find_property(G_OBJECT_GET_CLASS(element), property) : nullptr;
        if (!spec || spec->value_type != G_TYPE_STRING)
            continue;
        gchar *value = nullptr;
        g_object_get(element, property, &value, nullptr);
        auto named = text(value);
        g_free(value);
        if (named.isEmpty())
            continue;
        if (g_str_equal(property, "target-object")) {
            if (const auto node = deviceProperty(device, "node.name"); !node.isEmpty())
                named = node;
        }
        id = QStringLiteral("%1:%2=%3").arg(text(GST_OBJECT_NAME(factory)), text(property), named);
        break;
    }
    gst_object_unref(element);
    return id;
}

QString deviceProperty(GstDevice *device, const char *name)
{
    auto *properties = gst_device_get_properties(device);
    if (!properties)
        return {};
    const auto value = text(gst_structure_get_string(properties, name));
    gst_structure_free(properties);
    return value;
}

GstElement *makeDeviceElement(AudioDirection direction, const std::optional<QString> &deviceId, const char *name)
{
    const bool input = direction == AudioDirection::input;
    if (!deviceId)
        return gst_element_factory_make(input ? "autoaudiosrc" : "autoaudiosink", name);
    const auto colon = deviceId->indexOf(QLatin1Char(':'));
    const auto equals = deviceId->indexOf(QLatin1Char('='), colon + 1);
    if (colon <= 0 || equals <= colon + 1)
        return nullptr;
    const auto factoryName = deviceId->left(colon).toUtf8();
    const auto property = deviceId->mid(colon + 1, equals - colon - 1);
    if (!isDeviceProperty(property))
        return nullptr;
    // Only an audio source opens a microphone, only an audio sink a speaker.
    auto *factory = gst_element_factory_find(factoryName.constData());
    if (!factory)
        return nullptr;
    const auto *klass = gst_element_factory_get_metadata(factory, GST_ELEMENT_METADATA_KLASS);
    const bool fits = klass
        && QString::fromUtf8(klass).contains(input ? QLatin1String("Source") : QLatin1String("Sink"))
        && (QString::fromUtf8(klass).contains(QLatin1String("Audio")) || carriesAudioToo(factoryName));
    auto *element = fits ? gst_element_factory_create(factory, name) : nullptr;
    gst_object_unref(factory);
    if (element)
        g_object_set(element, property.toUtf8().constData(), deviceId->mid(equals + 1).toUtf8().constData(), nullptr);
    return element;
}

} // namespace Kelvra::LiveKit::Media
