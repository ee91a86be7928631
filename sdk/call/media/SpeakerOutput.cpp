/*
 * Plays mono PCM through a GStreamer pipeline that starts at an appsrc and ends in a sound device
 * or a WAV encoder. open() builds and starts such a pipeline, replaceOutput() swaps it in for the
 * running one, and pushPcm() feeds whichever source is current. The mutex covers the pipeline and
 * source pointers, since pushes come from other threads than start, switch and close. The failure
 * handler and the watch are copied into a pipeline as it is built, so they must be set beforehand.
 */
#include "call/media/SpeakerOutput.h"

#include "call/media/AudioLevels.h"
#include "call/media/DeviceElement.h"
#include "call/media/GstSupport.h"
#include "call/media/LevelMeter.h"
#include "call/media/TurnLatencyMeter.h"

#include <gst/app/gstappsrc.h>

#include <mutex>

namespace Kelvra::LiveKit::Media {

namespace {

// Runs on the streaming thread for each buffer about to enter the sink. The clock is read first so
// that the time spent measuring doesn't delay the stamps. Audible offsets count from the buffer's
// arrival: a first audible frame 20 ms into a buffer that arrived at T is reported as starting at
// T + 20 ms.
GstPadProbeReturn watchPlayback(GstPad *pad, GstPadProbeInfo *info, gpointer data)
{
    const auto arrived = TurnLatencyMeter::Clock::now();
    const auto levels = measureProbedBuffer(pad, info);
    if (!levels)
        return GST_PAD_PROBE_OK;
    const auto &watch = *static_cast<PlaybackWatch *>(data);
    if (watch.turns && levels->firstAudible)
        watch.turns->agentAudible(arrived + *levels->firstAudible, arrived + *levels->lastAudibleEnd);
    if (watch.level)
        watch.level->add(levels->peakFrameDbfs, arrived);
    return GST_PAD_PROBE_OK;
}

} // namespace

class SpeakerOutput::Private {
public:
    std::optional<QString> wavFile;
    std::optional<QString> deviceId;
    PlaybackWatch watch;
    std::function<void(const QString &)> failed;
    std::mutex mutex; // guards source against close() while a push runs
    // Set and cleared together with `source`; each holds a reference of its own, which stop()
    // gives back.
    GstElement *pipeline = nullptr;
    GstElement *source = nullptr;
};

SpeakerOutput::SpeakerOutput(std::optional<QString> wavFile, std::optional<QString> deviceId, PlaybackWatch watch)
    : d(std::make_unique<Private>())
{
    d->wavFile = std::move(wavFile);
    d->deviceId = std::move(deviceId);
    d->watch = std::move(watch);
}

SpeakerOutput::~SpeakerOutput()
{
    close();
}

namespace {

struct Output {
    GstElement *pipeline;
    GstElement *source;
};

// Takes over both references. The pipeline has to reach NULL before its last reference goes,
// because GStreamer elements must not be disposed of while running.
void stop(Output output)
{
    gst_element_set_state(output.pipeline, GST_STATE_NULL);
    gst_object_unref(output.source);
    gst_object_unref(output.pipeline);
}

using FailureHandler = std::function<void(const QString &)>;

// Runs on whichever thread posts the message, so the failure handler does too.
GstBusSyncReply onOutputMessage(GstBus *, GstMessage *message, gpointer data)
{
    if (GST_MESSAGE_TYPE(message) == GST_MESSAGE_ERROR) {
        GError *error = nullptr;
        gst_message_parse_error(message, &error, nullptr);
        (*static_cast<FailureHandler *>(data))(takeMessage(error));
    }
    // close() waits on the bus for the end of the stream (or an error);
    // nothing reads anything else, which passed on would wait in the bus
    // for the rest of the call, holding its source element.
    if (GST_MESSAGE_TYPE(message) == GST_MESSAGE_EOS || GST_MESSAGE_TYPE(message) == GST_MESSAGE_ERROR)
        return GST_BUS_PASS;
    // A sync handler that drops a message owns it and must release it.
    gst_message_unref(message);
    return GST_BUS_DROP;
}

// The playing pipeline into a device (the default without an id) or a file.
MediaResult<Output> open(const std::optional<QString> &wavFile, const std::optional<QString> &deviceId,
                         const PlaybackWatch &watch, const FailureHandler &failed)
{
    // The sink is named "out": its sink pad is where audio is handed to the
    // output. Its formats are those the level readings know.
    auto description =
        QStringLiteral("appsrc name=in is-live=true format=time do-timestamp=true ! queue ! audioconvert ! "
                       "audioresample ! audio/x-raw,format={S16LE,F32LE}");
    // With async=false the file sink doesn't hold up the state change waiting for a first buffer,
    // which may come much later.
    if (wavFile)
        description += QStringLiteral(" ! wavenc name=out ! filesink name=file async=false");
    else
        description += QStringLiteral(" ! identity name=last");
    GError *error = nullptr;
    auto *pipeline = gst_parse_launch(description.toUtf8().constData(), &error);
    if (!pipeline)
        return MediaError{QStringLiteral("Cannot build the speaker: %1").arg(takeMessage(error))};
    // The parsed pipeline comes with a floating reference; sinking it makes it ours, to be
    // released by one plain unref.
    gst_object_ref_sink(pipeline);
    if (!wavFile) {
        auto *device = makeDeviceElement(AudioDirection::output, deviceId, "out");
        auto *last = gst_bin_get_by_name(GST_BIN(pipeline), "last");
        const bool linked = device && gst_bin_add(GST_BIN(pipeline), device) && gst_element_link(last, device);
        gst_object_unref(last);
        if (!linked) {
            gst_object_unref(pipeline);
            return MediaError{QStringLiteral("The speaker device is not available")};
        }
        // Bins have this property, plain sinks don't, hence the lookup. It makes the bin deal with
        // its children's asynchronous state changes itself.
        if (g_object_class_find_property(G_OBJECT_GET_CLASS(device), "async-handling"))
            g_object_set(device, "async-handling", TRUE, nullptr);
    }
    auto *source = gst_bin_get_by_name(GST_BIN(pipeline), "in");
    // Pushed bytes carry no format, so appsrc must declare it; the converter and resampler adapt
    // it to what the sink accepts.
    auto *caps = gst_caps_new_simple("audio/x-raw", "format", G_TYPE_STRING, "S16LE", "rate", G_TYPE_INT,
                                     SpeakerOutput::sampleRate, "channels", G_TYPE_INT, 1, "layout", G_TYPE_STRING,
                                     "interleaved", nullptr);
    g_object_set(source, "caps", caps, nullptr);
    gst_caps_unref(caps);
    if (wavFile) {
        auto *file = gst_bin_get_by_name(GST_BIN(pipeline), "file");
        g_object_set(file, "location", wavFile->toUtf8().constData(), nullptr);
        gst_object_unref(file);
    }
    if (watch.turns || watch.level) {
        auto *out = gst_bin_get_by_name(GST_BIN(pipeline), "out");
        auto *pad = gst_element_get_static_pad(out, "sink");
        // The probe owns its copy of the watch, which keeps the meters alive until the pad drops
        // the probe.
        gst_pad_add_probe(pad, GST_PAD_PROBE_TYPE_BUFFER, watchPlayback, new PlaybackWatch(watch),
                          [](gpointer data) { delete static_cast<PlaybackWatch *>(data); });
        gst_object_unref(pad);
        gst_object_unref(out);
    }
    if (failed) {
        auto *bus = gst_element_get_bus(pipeline);
        gst_bus_set_sync_handler(bus, onOutputMessage, new FailureHandler(failed),
                                 [](gpointer data) { delete static_cast<FailureHandler *>(data); });
        gst_object_unref(bus);
    }
    // The change may also complete asynchronously, so only an immediate failure is caught here;
    // later ones arrive as bus errors.
    if (gst_element_set_state(pipeline, GST_STATE_PLAYING) == GST_STATE_CHANGE_FAILURE) {
        stop({pipeline, source});
        return MediaError{QStringLiteral("The speaker could not be opened")};
    }
    return Output{pipeline, source};
}

} // namespace

void SpeakerOutput::setFailureHandler(std::function<void(const QString &description)> failed)
{
    d->failed = std::move(failed);
}

MediaResult<void> SpeakerOutput::start()
{
    if (d->pipeline)
        return {};
    return replaceOutput();
}

MediaResult<void> SpeakerOutput::switchDevice(const std::optional<QString> &deviceId)
{
    d->deviceId = deviceId;
    return replaceOutput();
}

// Opens the new output before touching the old one: if that fails, the error is returned and the
// previous output keeps playing.
MediaResult<void> SpeakerOutput::replaceOutput()
{
    auto opened = open(d->wavFile, d->deviceId, d->watch, d->failed);
    if (!opened)
        return opened.error();
    Output previous{};
    {
        // Only the pointers are swapped under the lock. Stopping the old pipeline can take a while
        // and would hold up pushPcm() callers.
        std::lock_guard lock(d->mutex);
        previous.pipeline = std::exchange(d->pipeline, opened->pipeline);
        previous.source = std::exchange(d->source, opened->source);
    }
    if (previous.pipeline)
        stop(previous);
    return {};
}

void SpeakerOutput::pushPcm(const char *data, qsizetype size)
{
    std::lock_guard lock(d->mutex);
    if (!d->source || size <= 0)
        return;
    // The samples are copied, so the caller may reuse its memory at once; the push takes over the
    // buffer. 960 bytes are 480 samples, or 10 ms.
    auto *buffer = gst_buffer_new_memdup(data, static_cast<gsize>(size));
    gst_app_src_push_buffer(GST_APP_SRC(d->source), buffer);
}

// Clearing the pointers first makes later pushes return early and a second close() do nothing. The
// wait for the end of the stream is capped at one second.
void SpeakerOutput::close()
{
    GstElement *pipeline = nullptr;
    GstElement *source = nullptr;
    {
        std::lock_guard lock(d->mutex);
        pipeline = std::exchange(d->pipeline, nullptr);
        source = std::exchange(d->source, nullptr);
    }
    if (!pipeline)
        return;
    // wavenc writes the final sizes into its header on EOS: let the EOS
    // reach the file before stopping (briefly: it only has a queue to cross).
    gst_app_src_end_of_stream(GST_APP_SRC(source));
    if (auto *bus = gst_element_get_bus(pipeline)) {
        if (auto *message =
                gst_bus_timed_pop_filtered(bus, GST_SECOND, GstMessageType(GST_MESSAGE_EOS | GST_MESSAGE_ERROR)))
            gst_message_unref(message);
        gst_object_unref(bus);
    }
    stop({pipeline, source});
}

} // namespace Kelvra::LiveKit::Media
