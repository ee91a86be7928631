#include "call/media/SpeakerOutput.h"

#include "call/media/AudioLevels.h"
#include "call/media/GstSupport.h"
#include "call/media/LevelMeter.h"
#include "call/media/TurnLatencyMeter.h"

#include <gst/app/gstappsrc.h>

#include <mutex>

namespace Kelvra::LiveKit::Media {

namespace {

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
    PlaybackWatch watch;
    std::mutex mutex; // guards source against close() while a push runs
    GstElement *pipeline = nullptr;
    GstElement *source = nullptr;
};

SpeakerOutput::SpeakerOutput(std::optional<QString> wavFile, PlaybackWatch watch)
    : d(std::make_unique<Private>())
{
    d->wavFile = std::move(wavFile);
    d->watch = std::move(watch);
}

SpeakerOutput::~SpeakerOutput()
{
    close();
}

MediaResult<void> SpeakerOutput::start()
{
    if (d->pipeline)
        return {};
    // The sink is named "out": its sink pad is where audio is handed to the
    // output. Its formats are those the level readings know.
    const auto sink = d->wavFile ? QStringLiteral("wavenc name=out ! filesink name=file async=false")
                                 : QStringLiteral("autoaudiosink name=out async-handling=true");
    const auto description =
        QStringLiteral("appsrc name=in is-live=true format=time do-timestamp=true ! queue ! audioconvert ! "
                       "audioresample ! audio/x-raw,format={S16LE,F32LE} ! ")
        + sink;
    GError *error = nullptr;
    auto *pipeline = gst_parse_launch(description.toUtf8().constData(), &error);
    if (!pipeline)
        return MediaError{QStringLiteral("Cannot build the speaker: %1").arg(takeMessage(error))};
    gst_object_ref_sink(pipeline);
    auto *source = gst_bin_get_by_name(GST_BIN(pipeline), "in");
    auto *caps = gst_caps_new_simple("audio/x-raw", "format", G_TYPE_STRING, "S16LE", "rate", G_TYPE_INT, sampleRate,
                                     "channels", G_TYPE_INT, 1, "layout", G_TYPE_STRING, "interleaved", nullptr);
    g_object_set(source, "caps", caps, nullptr);
    gst_caps_unref(caps);
    if (d->wavFile) {
        auto *file = gst_bin_get_by_name(GST_BIN(pipeline), "file");
        g_object_set(file, "location", d->wavFile->toUtf8().constData(), nullptr);
        gst_object_unref(file);
    }
    if (d->watch.turns || d->watch.level) {
        auto *out = gst_bin_get_by_name(GST_BIN(pipeline), "out");
        auto *pad = gst_element_get_static_pad(out, "sink");
        gst_pad_add_probe(pad, GST_PAD_PROBE_TYPE_BUFFER, watchPlayback, new PlaybackWatch(d->watch),
                          [](gpointer data) { delete static_cast<PlaybackWatch *>(data); });
        gst_object_unref(pad);
        gst_object_unref(out);
    }
    if (gst_element_set_state(pipeline, GST_STATE_PLAYING) == GST_STATE_CHANGE_FAILURE) {
        gst_element_set_state(pipeline, GST_STATE_NULL);
        gst_object_unref(source);
        gst_object_unref(pipeline);
        return MediaError{QStringLiteral("The speaker could not be opened")};
    }
    std::lock_guard lock(d->mutex);
    d->pipeline = pipeline;
    d->source = source;
    return {};
}

void SpeakerOutput::pushPcm(const char *data, qsizetype size)
{
    std::lock_guard lock(d->mutex);
    if (!d->source || size <= 0)
        return;
    auto *buffer = gst_buffer_new_memdup(data, static_cast<gsize>(size));
    gst_app_src_push_buffer(GST_APP_SRC(d->source), buffer);
}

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
    gst_element_set_state(pipeline, GST_STATE_NULL);
    gst_object_unref(source);
    gst_object_unref(pipeline);
}

} // namespace Kelvra::LiveKit::Media
