/*
 * Runs a device through a queue and a converter into a fakesink, and measures each buffer at the
 * sink's pad. start() builds the pipeline and hands it to Private only when starting it did not
 * fail; the destructor stops it. The probe holds a bare pointer to the meter in Private, so the
 * pipeline must stop before Private is destroyed.
 */
#include "call/media/MicrophoneLevelTest.h"

#include "call/media/AudioLevels.h"
#include "call/media/DeviceElement.h"
#include "call/media/GstSupport.h"
#include "call/media/LevelMeter.h"

namespace Kelvra::LiveKit::Media {

namespace {

GstPadProbeReturn watchLevel(GstPad *pad, GstPadProbeInfo *info, gpointer data)
{
    // Taken before measuring, so that the time spent on the measurement does not shift the meter's
    // stretches.
    const auto arrived = LevelMeter::Clock::now();
    if (const auto levels = measureProbedBuffer(pad, info))
        static_cast<LevelMeter *>(data)->add(levels->peakFrameDbfs, arrived);
    return GST_PAD_PROBE_OK;
}

} // namespace

class MicrophoneLevelTest::Private {
public:
    std::optional<QString> deviceId;
    LevelMeter meter;
    // Null until start() succeeds. A failed start leaves it null, so start() can be tried again.
    GstElement *pipeline = nullptr;

    Private(std::optional<QString> device, std::function<void(double)> level)
        : deviceId(std::move(device))
        , meter(std::move(level))
    {
    }
};

MicrophoneLevelTest::MicrophoneLevelTest(std::optional<QString> deviceId, std::function<void(double dbfs)> level)
    : d(std::make_unique<Private>(std::move(deviceId), std::move(level)))
{
}

MicrophoneLevelTest::~MicrophoneLevelTest()
{
    if (!d->pipeline)
        return;
    // Going to NULL ends the streaming threads, and with them the probe's use of the meter, before
    // `d` is freed.
    gst_element_set_state(d->pipeline, GST_STATE_NULL);
    gst_object_unref(d->pipeline);
}

MediaResult<void> MicrophoneLevelTest::start()
{
    if (d->pipeline)
        return {};
    GError *error = nullptr;
    auto *pipeline = gst_parse_launch(
        "queue name=head ! audioconvert ! audio/x-raw,format={S16LE,F32LE} ! fakesink name=out sync=false", &error);
    if (!pipeline)
        return MediaError{QStringLiteral("Cannot build the microphone test: %1").arg(takeMessage(error))};
    // Turns the floating reference into one this code owns, which the failure paths below or the
    // destructor give back.
    gst_object_ref_sink(pipeline);
    auto *device = makeDeviceElement(AudioDirection::input, d->deviceId, "device");
    auto *head = gst_bin_get_by_name(GST_BIN(pipeline), "head");
    // The order matters: a null device stops the chain, and the bin must own the device before it
    // can be linked to its sibling. Once added, it is released with the pipeline.
    const bool linked = device && gst_bin_add(GST_BIN(pipeline), device) && gst_element_link(device, head);
    gst_object_unref(head);
    if (!linked) {
        gst_object_unref(pipeline);
        return MediaError{QStringLiteral("The microphone device is not available")};
    }
    auto *out = gst_bin_get_by_name(GST_BIN(pipeline), "out");
    auto *pad = gst_element_get_static_pad(out, "sink");
    // No destroy function is given, because the meter belongs to Private and not to the probe.
    gst_pad_add_probe(pad, GST_PAD_PROBE_TYPE_BUFFER, watchLevel, &d->meter, nullptr);
    gst_object_unref(pad);
    gst_object_unref(out);
    if (gst_element_set_state(pipeline, GST_STATE_PLAYING) == GST_STATE_CHANGE_FAILURE) {
        // Even after a failed start some elements may have left NULL, and they must return to it
        // before being released.
        gst_element_set_state(pipeline, GST_STATE_NULL);
        gst_object_unref(pipeline);
        return MediaError{QStringLiteral("The microphone could not be opened")};
    }
    d->pipeline = pipeline;
    return {};
}

} // namespace Kelvra::LiveKit::Media
