/*
 * Builds the playback side of a receiving pipeline: a mixer feeding one sink in a fixed format,
 * plus a decoding branch for the audio pads webrtcbin adds later. buildReceiveBranch() makes the
 * fixed part and connects onPadAdded(), which links a new pad to its own mixer input while the
 * pipeline runs. Mixed samples are pushed into the SpeakerOutput directly from the sink's
 * streaming thread, without passing through the owner's thread. The pipeline owns the elements
 * added here.
 */
#include "call/media/ReceiveBranch.h"

#include "call/media/GstSupport.h"
#include "call/media/SpeakerOutput.h"
#include "common/Logging.h"

#include <gst/app/gstappsink.h>

#define lcMedia ::Kelvra::peerConnectionLog

namespace Kelvra::LiveKit::Media {

namespace {

// The speaker output's format, which the mixer's output is converted to.
constexpr auto speakerCaps = "audio/x-raw,format=S16LE,rate=48000,channels=1";

// Hands over raw S16LE mono at 48 kHz, where 10 ms is 480 samples or 960 bytes. The mapped bytes
// are valid only until the unmap below.
GstFlowReturn onSpeakerSample(GstAppSink *sink, gpointer data)
{
    // Returns a reference to release, or null when the sink has stopped or reached end of stream.
    auto *sample = gst_app_sink_pull_sample(sink);
    if (!sample)
        return GST_FLOW_OK;
    GstMapInfo map;
    if (auto *buffer = gst_sample_get_buffer(sample); buffer && gst_buffer_map(buffer, &map, GST_MAP_READ)) {
        (*static_cast<std::shared_ptr<SpeakerOutput> *>(data))
            ->pushPcm(reinterpret_cast<const char *>(map.data), static_cast<qsizetype>(map.size));
        gst_buffer_unmap(buffer, &map);
    }
    gst_sample_unref(sample);
    return GST_FLOW_OK;
}

GstElement *makeSink(const std::shared_ptr<SpeakerOutput> &speaker)
{
    // A sink is needed even with no speaker: a mixer pushing into an unlinked pad would fail with
    // a not-linked error.
    if (!speaker) {
        auto *discard = gst_element_factory_make("fakesink", nullptr);
        g_object_set(discard, "sync", FALSE, "async", FALSE, nullptr);
        return discard;
    }
    auto *sink = gst_element_factory_make("appsink", nullptr);
    // With sync off, samples are taken as they come instead of waiting for the clock. With async
    // off, the pipeline can reach PLAYING before a first track has delivered anything.
    g_object_set(sink, "sync", FALSE, "async", FALSE, nullptr);
    GstAppSinkCallbacks callbacks{};
    callbacks.new_sample = onSpeakerSample;
    // The heap copy of the shared pointer keeps the speaker alive until the sink drops its
    // callbacks and deletes it.
    gst_app_sink_set_callbacks(GST_APP_SINK(sink), &callbacks, new std::shared_ptr<SpeakerOutput>(speaker),
                               [](gpointer data) { delete static_cast<std::shared_ptr<SpeakerOutput> *>(data); });
    return sink;
}

// What the new-pad handler needs; both live as long as the pipeline.
struct Mixing {
    GstElement *pipeline;
    GstElement *mixer;
};

// An inactive receive slot ends with EOS; LiveKit may later reuse the slot
// for another track on the same pad (only its msid changes), so the EOS must
// not reach the decoding branch or the mixer.
GstPadProbeReturn dropEndOfStream(GstPad *, GstPadProbeInfo *info, gpointer)
{
    // The probe is installed for downstream events only, so the info does hold an event; others,
    // such as caps and segment, pass through.
    if (GST_EVENT_TYPE(GST_PAD_PROBE_INFO_EVENT(info)) == GST_EVENT_EOS)
        return GST_PAD_PROBE_DROP;
    return GST_PAD_PROBE_OK;
}

// Leans towards audio: empty or unrestricted caps, or caps without a media field, count as audio.
// A first structure with media "video" gives false.
bool carriesAudio(GstPad *pad)
{
    bool audio = true;
    if (auto *caps = gst_pad_query_caps(pad, nullptr)) {
        if (!gst_caps_is_empty(caps) && !gst_caps_is_any(caps)) {
            const char *media = gst_structure_get_string(gst_caps_get_structure(caps, 0), "media");
            audio = !media || text(media) == u"audio";
        }
        gst_caps_unref(caps);
    }
    return audio;
}

// The pad is linked to a sink rather than left alone, since pushing into an unlinked pad returns
// an error to webrtcbin.
void discard(GstPad *pad, GstElement *pipeline)
{
    auto *sink = gst_element_factory_make("fakesink", nullptr);
    g_object_set(sink, "async", FALSE, "sync", FALSE, nullptr);
    gst_bin_add(GST_BIN(pipeline), sink);
    // An element added to a running pipeline does not follow its state by itself.
    gst_element_sync_state_with_parent(sink);
    auto *sinkPad = gst_element_get_static_pad(sink, "sink");
    gst_pad_link(pad, sinkPad);
    gst_object_unref(sinkPad);
}

// Runs on a GStreamer thread: data is already flowing, so the pad is linked
// at once, here. Anything but audio (LiveKit sends none to this client) is
// discarded.
void onPadAdded(GstElement *, GstPad *pad, gpointer data)
{
    const auto &mixing = *static_cast<Mixing *>(data);
    if (GST_PAD_DIRECTION(pad) != GST_PAD_SRC)
        return;
    if (!carriesAudio(pad)) {
        discard(pad, mixing.pipeline);
        return;
    }
    GError *error = nullptr;
    // The queue moves decoding to a thread of its own, and plc lets opusdec conceal lost packets.
    // TRUE gives the bin ghost pads for its open ends, fetched below as "sink" and "src".
    auto *branch = gst_parse_bin_from_description(
        (QStringLiteral("queue ! rtpopusdepay ! opusdec plc=true ! audioconvert ! audioresample ! capsfilter caps=\"")
         + QLatin1String(speakerCaps) + u'"')
            .toUtf8()
            .constData(),
        TRUE, &error);
    if (!branch) {
        qCWarning(lcMedia) << "cannot build a receive branch:" << takeMessage(error);
        return;
    }
    gst_bin_add(GST_BIN(mixing.pipeline), branch);
    auto *branchSink = gst_element_get_static_pad(branch, "sink");
    auto *branchSrc = gst_element_get_static_pad(branch, "src");
    // Requests a fresh mixer input for this track.
    auto *mixerPad = gst_element_request_pad_simple(mixing.mixer, "sink_%u");
    gst_pad_link(branchSrc, mixerPad);
    gst_element_sync_state_with_parent(branch);
    // The mixer side is linked and running by now, and the probe goes on before the link, so the
    // first data finds a working branch and no EOS slips past.
    gst_pad_add_probe(pad, GST_PAD_PROBE_TYPE_EVENT_DOWNSTREAM, dropEndOfStream, nullptr, nullptr);
    if (gst_pad_link(pad, branchSink) != GST_PAD_LINK_OK)
        qCWarning(lcMedia) << "cannot link a remote track";
    gst_object_unref(branchSink);
    gst_object_unref(branchSrc);
    gst_object_unref(mixerPad);
    // The new branch adds its latency to the pipeline's.
    gst_element_post_message(mixing.pipeline, gst_message_new_latency(GST_OBJECT(mixing.pipeline)));
}

} // namespace

void buildReceiveBranch(GstElement *pipeline, GstElement *webrtc, const std::shared_ptr<SpeakerOutput> &speaker)
{
    auto *mixer = gst_element_factory_make("audiomixer", nullptr);
    // Output begins at the first buffer's time. Starting from zero, a track that arrives 30 s into
    // the pipeline would have 30 s of silence mixed before it.
    gst_util_set_object_arg(G_OBJECT(mixer), "start-time-selection", "first");
    // Gives late inputs 100 ms to arrive. The cast matters because g_object_set() takes variable
    // arguments and reads exactly 64 bits here.
    g_object_set(mixer, "latency", guint64(100 * GST_MSECOND), nullptr);
    auto *convert = gst_element_factory_make("audioconvert", nullptr);
    auto *resample = gst_element_factory_make("audioresample", nullptr);
    auto *filter = gst_element_factory_make("capsfilter", nullptr);
    auto *caps = gst_caps_from_string(speakerCaps);
    g_object_set(filter, "caps", caps, nullptr);
    gst_caps_unref(caps);
    auto *sink = makeSink(speaker);
    // Elements must share a parent before they can be linked, so adding comes first.
    gst_bin_add_many(GST_BIN(pipeline), mixer, convert, resample, filter, sink, nullptr);
    gst_element_link_many(mixer, convert, resample, filter, sink, nullptr);
    connectWithData(webrtc, "pad-added", G_CALLBACK(onPadAdded), Mixing{pipeline, mixer});
}

} // namespace Kelvra::LiveKit::Media
