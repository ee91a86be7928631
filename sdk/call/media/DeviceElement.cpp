/*
 * Translates between a device element and a text id of the form factory:property=value.
 * deviceIdOf() writes such an id, and makeDeviceElement() takes it apart to build the element
 * again. Both go by the same property list, so a property missing there is neither written nor
 * accepted.
 */
#include "call/media/DeviceElement.h"

#include "call/media/GstSupport.h"

#include <array>

namespace Kelvra::LiveKit::Media {

namespace {

// The properties by which the device elements of ALSA and PulseAudio
// ("device") and PipeWire ("target-object", "path") name their device.
constexpr std::array devicePropertyNames{"device", "target-object", "path"};

bool isDeviceProperty(const QString &name)
{
    for (const char *known : devicePropertyNames)
        if (name == QLatin1String(known))
            return true;
    return false;
}

} // namespace

QString deviceIdOf(GstElement *element)
{
    auto *factory = gst_element_get_factory(element);
    if (!factory)
        return {};
    // The list's order decides: the first property with a non-empty value makes the id.
    for (const char *property : devicePropertyNames) {
        const auto *spec = g_object_class_find_property(G_OBJECT_GET_CLASS(element), property);
        // g_object_get() writes through a gchar pointer here, so a property of another type must
        // be skipped.
        if (!spec || spec->value_type != G_TYPE_STRING)
            continue;
        gchar *value = nullptr;
        g_object_get(element, property, &value, nullptr);
        const auto device = text(value);
        g_free(value);
        if (!device.isEmpty())
            return QStringLiteral("%1:%2=%3").arg(text(GST_OBJECT_NAME(factory)), text(property), device);
    }
    return {};
}

GstElement *makeDeviceElement(AudioDirection direction, const std::optional<QString> &deviceId, const char *name)
{
    const bool input = direction == AudioDirection::input;
    if (!deviceId)
        return gst_element_factory_make(input ? "autoaudiosrc" : "autoaudiosink", name);
    const auto colon = deviceId->indexOf(QLatin1Char(':'));
    // Searching from behind the colon leaves later signs to the value: "alsasrc:device=hw:0,0" has
    // its colon at 7 and equals sign at 14, giving "alsasrc", "device" and "hw:0,0".
    const auto equals = deviceId->indexOf(QLatin1Char('='), colon + 1);
    // Refuses a missing or leading colon, a missing equals sign (-1) and an empty property name.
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
    // For input, a class of "Source/Audio" fits, while "Sink/Audio" or "Source/Video" does not.
    const bool fits = klass
        && QString::fromUtf8(klass).contains(input ? QLatin1String("Source") : QLatin1String("Sink"))
        && QString::fromUtf8(klass).contains(QLatin1String("Audio"));
    auto *element = fits ? gst_element_factory_create(factory, name) : nullptr;
    // Drops the reference from the lookup; the new element does not depend on it.
    gst_object_unref(factory);
    if (element)
        g_object_set(element, property.toUtf8().constData(), deviceId->mid(equals + 1).toUtf8().constData(), nullptr);
    return element;
}

} // namespace Kelvra::LiveKit::Media
