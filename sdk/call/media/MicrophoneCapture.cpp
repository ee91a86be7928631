#include "call/media/MicrophoneCapture.h"

#include "call/media/AudioLevels.h"
#include "call/media/DeviceElement.h"
#include "call/media/GstSupport.h"
#include "call/media/LevelMeter.h"
#include "call/media/SdpRules.h"
#include "call/media/TurnLatencyMeter.h"
#include "common/Logging.h"

#define GST_USE_UNSTABLE_API
#include <gst/app/gstappsrc.h>
#include <gst/webrtc/webrtc.h>

#include <QRandomGenerator>

#include <optional>
#include <utility>

#define lcMedia ::Kelvra::peerConnectionLog

namespace Kelvra::LiveKit::Media {

namespace {

MediaError failure(const QString &description)
{
    return MediaError{description};
}

// Puts the device element into the capture, in front of its queue.
bool plugDevice(GstElement *bin, GstElement *device)
{
    if (!device)
        return false;
    auto *queue = gst_bin_get_by_name(GST_BIN(bin), "capturequeue");
    const bool plugged = gst_bin_add(GST_BIN(bin), device) && gst_element_link(device, queue);
    gst_object_unref(queue);
    return plugged;
}

// The capture as a bin with one source pad; its RTP carries `sendCaps`.
MediaResult<GstElement *> makeBin(const MicrophoneInput &input, guint ssrc, const QString &sendCaps)
{
    // A WAV file is no live source: identity syncs it to the clock so it
    // plays at real-time pace. A scripted caller's frames are taken as the
    // clock asks for them, one or two ahead, already in the encoder's format.
    QString capture;
    if (input.caller)
        capture = QStringLiteral("appsrc name=caller is-live=true format=time max-bytes=%1 ! identity sync=true ! ")
                      .arg(2 * ScriptedMicrophone::frameSamples * 2);
    else if (input.wavFile)
        capture = QStringLiteral(
            "filesrc name=file ! wavparse ! audioconvert ! audioresample name=decoded ! identity sync=true ! ");
    else
        capture = QStringLiteral("queue name=capturequeue ! audioconvert ! audioresample ! ");
    const auto encode = QStringLiteral(
        "volume name=volume ! audio/x-raw,format=S16LE,rate=48000 ! opusenc ! rtpopuspay name=payloader pt=111 ! capsfilter name=rtp");
    GError *error = nullptr;
    auto *bin = gst_parse_bin_from_description((capture + encode).toUtf8().constData(), FALSE, &error);
    if (!bin)
        return failure(QStringLiteral("Cannot build the microphone: %1").arg(takeMessage(error)));
    if (!input.caller && !input.wavFile
        && !plugDevice(bin, makeDeviceElement(AudioDirection::input, input.deviceId, "device"))) {
        gst_object_unref(bin);
        return failure(QStringLiteral("The microphone device is not available"));
    }
    auto *payloader = gst_bin_get_by_name(GST_BIN(bin), "payloader");
    g_object_set(payloader, "ssrc", ssrc, nullptr);
    gst_object_unref(payloader);
    auto *filter = gst_bin_get_by_name(GST_BIN(bin), "rtp");
    auto *caps = capsFrom(sendCaps);
    g_object_set(filter, "caps", caps, nullptr);
    gst_caps_unref(caps);
    auto *filterPad = gst_element_get_static_pad(filter, "src");
    gst_element_add_pad(bin, gst_ghost_pad_new("src", filterPad));
    gst_object_unref(filterPad);
    gst_object_unref(filter);
    if (input.caller) {
        auto *source = gst_bin_get_by_name(GST_BIN(bin), "caller");
        auto *format = gst_caps_new_simple("audio/x-raw", "format", G_TYPE_STRING, "S16LE", "rate", G_TYPE_INT,
                                           ScriptedMicrophone::sampleRate, "channels", G_TYPE_INT, 1, "layout",
                                           G_TYPE_STRING, "interleaved", nullptr);
        g_object_set(source, "caps", format, nullptr);
        gst_caps_unref(format);
        gst_object_unref(source);
    } else if (input.wavFile) {
        auto *file = gst_bin_get_by_name(GST_BIN(bin), "file");
        g_object_set(file, "location", input.wavFile->toUtf8().constData(), nullptr);
        gst_object_unref(file);
    }
    return bin;
}

struct VoiceWatch {
    std::shared_ptr<TurnLatencyMeter> turns;
    bool live; // a device: a buffer arrives once captured, not at its start
};

GstPadProbeReturn watchVoice(GstPad *pad, GstPadProbeInfo *info, gpointer data)
{
    const auto arrived = TurnLatencyMeter::Clock::now();
    const auto &watch = *static_cast<VoiceWatch *>(data);
    const auto levels = measureProbedBuffer(pad, info);
    if (levels && levels->lastAudibleEnd) {
        const auto start = watch.live ? arrived - levels->duration : arrived;
        watch.turns->callerVoiced(start + *levels->lastAudibleEnd);
    }
    return GST_PAD_PROBE_OK;
}

void watchVoiceOf(GstElement *volume, std::shared_ptr<TurnLatencyMeter> turns, bool live)
{
    auto *pad = gst_element_get_static_pad(volume, "src");
    gst_pad_add_probe(pad, GST_PAD_PROBE_TYPE_BUFFER, watchVoice, new VoiceWatch{std::move(turns), live},
                      [](gpointer data) { delete static_cast<VoiceWatch *>(data); });
    gst_object_unref(pad);
}

GstPadProbeReturn watchLevel(GstPad *pad, GstPadProbeInfo *info, gpointer data)
{
    const auto arrived = LevelMeter::Clock::now();
    const auto levels = measureProbedBuffer(pad, info);
    if (levels)
        (*static_cast<std::shared_ptr<LevelMeter> *>(data))->add(levels->peakFrameDbfs, arrived);
    return GST_PAD_PROBE_OK;
}

void watchLevelOf(GstElement *volume, std::shared_ptr<LevelMeter> level)
{
    auto *pad = gst_element_get_static_pad(volume, "sink");
    gst_pad_add_probe(pad, GST_PAD_PROBE_TYPE_BUFFER, watchLevel, new std::shared_ptr<LevelMeter>(std::move(level)),
                      [](gpointer data) { delete static_cast<std::shared_ptr<LevelMeter> *>(data); });
    gst_object_unref(pad);
}

// The scripted caller's frames, stamped in the pipeline's running time from
// the first one on; silence until the capture may send, so that a clip
// starts when its audio goes out.
struct CallerFeed {
    std::shared_ptr<ScriptedMicrophone> caller;
    std::shared_ptr<std::atomic<bool>> sending;
    std::optional<GstClockTime> next; // only touched by the source's thread
};

constexpr GstClockTime frameDuration = GST_SECOND * ScriptedMicrophone::frameSamples / ScriptedMicrophone::sampleRate;

void feedCaller(GstAppSrc *source, guint, gpointer data)
{
    auto &feed = *static_cast<CallerFeed *>(data);
    if (!feed.next) {
        GstClockTime now = 0;
        if (auto *clock = gst_element_get_clock(GST_ELEMENT(source))) {
            now = gst_clock_get_time(clock) - gst_element_get_base_time(GST_ELEMENT(source));
            gst_object_unref(clock);
        }
        feed.next = now;
    }
    GstBuffer *buffer = nullptr;
    if (feed.sending->load()) {
        const ScriptedMicrophone::Frame frame = feed.caller->nextFrame();
        buffer = gst_buffer_new_memdup(frame.pcm.constData(), gsize(frame.pcm.size()));
        GST_BUFFER_OFFSET(buffer) = frame.firstSample;
    } else {
        buffer = gst_buffer_new_allocate(nullptr, gsize(ScriptedMicrophone::frameSamples) * 2, nullptr);
        gst_buffer_memset(buffer, 0, 0, gsize(ScriptedMicrophone::frameSamples) * 2);
        GST_BUFFER_OFFSET(buffer) = GST_BUFFER_OFFSET_NONE;
    }
    GST_BUFFER_PTS(buffer) = *feed.next;
    GST_BUFFER_DURATION(buffer) = frameDuration;
    *feed.next += frameDuration;
    gst_app_src_push_buffer(source, buffer);
}

void feedCallerOf(GstElement *bin, std::shared_ptr<ScriptedMicrophone> caller,
                  std::shared_ptr<std::atomic<bool>> sending)
{
    auto *source = gst_bin_get_by_name(GST_BIN(bin), "caller");
    GstAppSrcCallbacks callbacks{};
    callbacks.need_data = feedCaller;
    gst_app_src_set_callbacks(GST_APP_SRC(source), &callbacks,
                              new CallerFeed{std::move(caller), std::move(sending), std::nullopt},
                              [](gpointer data) { delete static_cast<CallerFeed *>(data); });
    gst_object_unref(source);
}

// Tells the scripted caller which of its frames left for the encoder, and
// when: where the turn latency meter hears the caller too.
GstPadProbeReturn watchCallerSent(GstPad *pad, GstPadProbeInfo *info, gpointer data)
{
    const auto arrived = ScriptedMicrophone::Clock::now();
    auto *buffer = gst_pad_probe_info_get_buffer(info);
    if (!buffer || GST_BUFFER_OFFSET(buffer) == GST_BUFFER_OFFSET_NONE)
        return GST_PAD_PROBE_OK;
    const auto levels = measureProbedBuffer(pad, info);
    (*static_cast<std::shared_ptr<ScriptedMicrophone> *>(data))
        ->sent(GST_BUFFER_OFFSET(buffer), qsizetype(gst_buffer_get_size(buffer) / 2),
               levels ? levels->firstAudible : std::nullopt, arrived);
    return GST_PAD_PROBE_OK;
}

void watchCallerSentOf(GstElement *volume, std::shared_ptr<ScriptedMicrophone> caller)
{
    auto *pad = gst_element_get_static_pad(volume, "src");
    gst_pad_add_probe(pad, GST_PAD_PROBE_TYPE_BUFFER, watchCallerSent,
                      new std::shared_ptr<ScriptedMicrophone>(std::move(caller)),
                      [](gpointer data) { delete static_cast<std::shared_ptr<ScriptedMicrophone> *>(data); });
    gst_object_unref(pad);
}

// A file waits, decoded up to its pacing, until the capture may send.
GstPadProbeReturn holdFile(GstPad *, GstPadProbeInfo *, gpointer)
{
    return GST_PAD_PROBE_OK;
}

void discard(GstElement *pipeline, GstElement *bin)
{
    gst_element_set_state(bin, GST_STATE_NULL);
    gst_bin_remove(GST_BIN(pipeline), bin);
}

// Until the capture may send, its audio goes nowhere (events pass, so the
// caps are settled by then).
GstPadProbeReturn holdBack(GstPad *, GstPadProbeInfo *, gpointer data)
{
    const auto &sending = *static_cast<std::shared_ptr<std::atomic<bool>> *>(data);
    return sending->load() ? GST_PAD_PROBE_REMOVE : GST_PAD_PROBE_DROP;
}

} // namespace

MediaResult<SendSlot> SendSlot::reserve(GstElement *webrtc)
{
    // webrtcbin writes a=ssrc lines (which pion binds the RTP stream by)
    // only from an ssrc in the caps it builds the offer from.
    const auto ssrc = QRandomGenerator::global()->bounded(1u, 0x7fffffffu);
    const auto sendCaps = opusSendCaps() + QStringLiteral(", ssrc=(uint)%1").arg(ssrc);
    std::shared_ptr<GstPad> pad(gst_element_request_pad_simple(webrtc, "sink_%u"), [](GstPad *held) {
        if (held)
            gst_object_unref(held);
    });
    GstWebRTCRTPTransceiver *transceiver = nullptr;
    if (pad)
        g_object_get(pad.get(), "transceiver", &transceiver, nullptr);
    if (!transceiver)
        return failure(QStringLiteral("Cannot add the microphone to the peer connection"));
    gst_util_set_object_arg(G_OBJECT(transceiver), "direction", "sendonly");
    auto *caps = capsFrom(sendCaps);
    g_object_set(transceiver, "codec-preferences", caps, nullptr);
    gst_caps_unref(caps);
    // webrtcbin 1.22 writes no a=msid, only "a=ssrc:<n> msid:<stream>
    // <transceiver name>": LiveKit takes that name as the track id.
    const auto cid = text(GST_OBJECT_NAME(transceiver));
    gst_object_unref(transceiver);
    return SendSlot{std::move(pad), cid, ssrc, sendCaps};
}

MicrophoneCapture::MicrophoneCapture(GstElement *bin, QString cid, std::shared_ptr<std::atomic<bool>> sending)
    : m_bin(bin)
    , m_volume(gst_bin_get_by_name(GST_BIN(bin), "volume"))
    , m_cid(std::move(cid))
    , m_sending(std::move(sending))
{
    gst_object_unref(m_volume); // the bin keeps it
}

MediaResult<std::unique_ptr<MicrophoneCapture>> MicrophoneCapture::attach(GstElement *pipeline, const SendSlot &slot,
                                                                          const MicrophoneInput &input,
                                                                          std::shared_ptr<TurnLatencyMeter> turns,
                                                                          std::shared_ptr<LevelMeter> level)
{
    const auto made = makeBin(input, slot.ssrc, slot.sendCaps);
    if (!made)
        return made.error();
    auto *bin = *made;
    // Bring the source up on its own first, so a missing device or file is
    // an error here instead of a broken pipeline.
    if (gst_element_set_state(bin, GST_STATE_READY) == GST_STATE_CHANGE_FAILURE) {
        gst_element_set_state(bin, GST_STATE_NULL);
        gst_object_unref(bin);
        return failure(QStringLiteral("The microphone could not be opened"));
    }

    gst_bin_add(GST_BIN(pipeline), bin);
    auto *srcPad = gst_element_get_static_pad(bin, "src");
    auto sending = std::make_shared<std::atomic<bool>>(false);
    // A file starts when its audio may go out, not at the attach: held
    // before its pacing, and shifted to the running time of then.
    GstPad *heldFile = nullptr;
    gulong holdProbe = 0;
    if (!input.caller && input.wavFile) {
        auto *decoded = gst_bin_get_by_name(GST_BIN(bin), "decoded");
        heldFile = gst_element_get_static_pad(decoded, "src");
        gst_object_unref(decoded);
        holdProbe = gst_pad_add_probe(heldFile, GstPadProbeType(GST_PAD_PROBE_TYPE_BLOCK | GST_PAD_PROBE_TYPE_BUFFER),
                                      holdFile, nullptr, nullptr);
    }
    if (input.caller)
        feedCallerOf(bin, input.caller, sending);
    gst_pad_add_probe(srcPad, GstPadProbeType(GST_PAD_PROBE_TYPE_BUFFER | GST_PAD_PROBE_TYPE_BUFFER_LIST), holdBack,
                      new std::shared_ptr<std::atomic<bool>>(sending),
                      [](gpointer data) { delete static_cast<std::shared_ptr<std::atomic<bool>> *>(data); });
    const auto linked = gst_pad_link(srcPad, slot.pad.get());
    gst_object_unref(srcPad);
    const auto release = [heldFile] {
        if (heldFile)
            gst_object_unref(heldFile);
    };
    if (linked != GST_PAD_LINK_OK) {
        release();
        discard(pipeline, bin);
        return failure(QStringLiteral("Cannot connect the microphone to the peer connection"));
    }
    if (!gst_element_sync_state_with_parent(bin)) {
        release();
        discard(pipeline, bin);
        return failure(QStringLiteral("The microphone could not be started"));
    }
    qCDebug(lcMedia) << "microphone attached as" << slot.cid;
    auto capture = std::unique_ptr<MicrophoneCapture>(new MicrophoneCapture(bin, slot.cid, std::move(sending)));
    capture->m_heldFile = heldFile;
    capture->m_holdProbe = holdProbe;
    if (input.caller)
        watchCallerSentOf(capture->m_volume, input.caller);
    if (turns)
        watchVoiceOf(capture->m_volume, std::move(turns), !input.caller && !input.wavFile);
    if (level)
        watchLevelOf(capture->m_volume, std::move(level));
    return capture;
}

MicrophoneCapture::~MicrophoneCapture()
{
    if (m_heldFile)
        gst_object_unref(m_heldFile);
}

void MicrophoneCapture::startSending()
{
    m_sending->store(true);
    if (!m_heldFile || !m_holdProbe)
        return;
    if (auto *clock = gst_element_get_clock(m_bin)) {
        const auto now = gst_clock_get_time(clock) - gst_element_get_base_time(m_bin);
        gst_pad_set_offset(m_heldFile, static_cast<gint64>(now));
        gst_object_unref(clock);
    }
    gst_pad_remove_probe(m_heldFile, std::exchange(m_holdProbe, 0));
}

void MicrophoneCapture::setMuted(bool muted)
{
    g_object_set(m_volume, "mute", muted ? TRUE : FALSE, nullptr);
}

bool MicrophoneCapture::switchDevice(const std::optional<QString> &deviceId)
{
    auto *previous = gst_bin_get_by_name(GST_BIN(m_bin), "device");
    if (!previous)
        return false; // a file is no device
    // A source pushes from its own thread: once stopped nothing crosses the
    // link, so the new one can take its place while the rest plays on.
    gst_element_set_state(previous, GST_STATE_NULL);
    gst_bin_remove(GST_BIN(m_bin), previous);
    gst_object_unref(previous);
    auto *next = makeDeviceElement(AudioDirection::input, deviceId, "device");
    if (!plugDevice(m_bin, next))
        return false;
    return gst_element_sync_state_with_parent(next);
}

bool MicrophoneCapture::contains(GstObject *object) const
{
    return object && gst_object_has_as_ancestor(object, GST_OBJECT(m_bin));
}

} // namespace Kelvra::LiveKit::Media
