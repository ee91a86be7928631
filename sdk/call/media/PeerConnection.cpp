#include "call/media/PeerConnection.h"

#include <QPromise>
#include <QThreadPool>

#include "call/media/SdpRules.h"
#include "call/media/SpeakerOutput.h"

#define GST_USE_UNSTABLE_API
#include <gst/app/gstappsink.h>
#include <gst/gst.h>
#include <gst/sdp/sdp.h>
#include <gst/webrtc/webrtc.h>

#include "common/Logging.h"
#include <QMetaObject>
#include <QRandomGenerator>
#include <QThread>

#include <mutex>

#define lcMedia ::Kelvra::peerConnectionLog

namespace Kelvra::LiveKit::Media {

namespace {

QString text(const char *value)
{
    return value ? QString::fromUtf8(value) : QString();
}

using StructurePtr = std::shared_ptr<GstStructure>;
using ObjectPtr = std::shared_ptr<GObject>;

ObjectPtr holdObject(gpointer object)
{
    return ObjectPtr(G_OBJECT(g_object_ref(object)), g_object_unref);
}

QString replyError(const GstStructure *reply)
{
    if (!reply)
        return QStringLiteral("webrtcbin gave no reply");
    if (gst_structure_has_field(reply, "error")) {
        GError *error = nullptr;
        gst_structure_get(reply, "error", G_TYPE_ERROR, &error, nullptr);
        const auto message = text(error ? error->message : "unknown error");
        g_clear_error(&error);
        return message;
    }
    return {};
}

QString sdpText(const GstWebRTCSessionDescription *description)
{
    gchar *sdp = gst_sdp_message_as_text(description->sdp);
    const auto result = text(sdp);
    g_free(sdp);
    return result;
}

GstWebRTCSessionDescription *parseDescription(GstWebRTCSDPType type, const QString &sdp)
{
    GstSDPMessage *message = nullptr;
    gst_sdp_message_new(&message);
    const auto bytes = sdp.toUtf8();
    if (gst_sdp_message_parse_buffer(reinterpret_cast<const guint8 *>(bytes.constData()),
                                     static_cast<guint>(bytes.size()), message) != GST_SDP_OK) {
        gst_sdp_message_free(message);
        return nullptr;
    }
    return gst_webrtc_session_description_new(type, message);
}

GstCaps *capsFrom(const QString &description)
{
    return gst_caps_from_string(description.toUtf8().constData());
}

} // namespace

QFuture<std::optional<QString>> prepareInBackground()
{
    static const QFuture<std::optional<QString>> prepared = [] {
        auto promise = std::make_shared<QPromise<std::optional<QString>>>();
        promise->start();
        QFuture<std::optional<QString>> future = promise->future();
        QThreadPool::globalInstance()->start([promise] {
            std::optional<QString> failure = initialiseGStreamer();
            if (!failure) {
                if (GstElement *dtls = gst_element_factory_make("dtlsdec", nullptr))
                    gst_object_unref(dtls);
            }
            promise->addResult(std::move(failure));
            promise->finish();
        });
        return future;
    }();
    return prepared;
}

std::optional<QString> initialiseGStreamer()
{
    static std::once_flag once;
    static std::optional<QString> failure;
    std::call_once(once, [] {
        GError *error = nullptr;
        if (!gst_init_check(nullptr, nullptr, &error)) {
            failure = QStringLiteral("GStreamer failed to initialise: %1").arg(text(error ? error->message : ""));
            g_clear_error(&error);
            return;
        }
        QStringList missing;
        for (const char *name : {"webrtcbin", "opusenc", "opusdec", "rtpopuspay", "rtpopusdepay", "audiomixer",
                                 "audioconvert", "audioresample", "wavparse", "wavenc", "filesrc", "filesink",
                                 "volume", "identity", "queue", "autoaudiosrc", "autoaudiosink", "fakesink"}) {
            if (auto *factory = gst_element_factory_find(name))
                gst_object_unref(factory);
            else
                missing.append(QString::fromLatin1(name));
        }
        if (!missing.isEmpty())
            failure = QStringLiteral("GStreamer elements missing: %1").arg(missing.join(u", "));
    });
    return failure;
}

class PeerConnection::Private {
public:
    // What GStreamer threads hold to reach this object: the owner pointer is
    // cleared under the lock before the object goes away, so a callback can
    // never post to a destroyed object.
    struct Bridge {
        std::mutex mutex;
        PeerConnection *owner = nullptr;
        Private *self = nullptr;
        GstElement *pipeline = nullptr;   // set once before the pipeline runs
        GstElement *webrtc = nullptr;     // idem
        GstElement *mixer = nullptr;      // idem
        GstElement *microphone = nullptr; // guarded by mutex

        // Runs `function(self)` on the owner's thread, if it still exists.
        template <typename F>
        void post(F &&function)
        {
            std::lock_guard lock(mutex);
            if (!owner)
                return;
            QMetaObject::invokeMethod(
                owner, [self = self, function = std::forward<F>(function)] { function(*self); }, Qt::QueuedConnection);
        }
    };
    using BridgePtr = std::shared_ptr<Bridge>;

    PeerConnection *q;
    Role role;
    PeerSettings settings;
    SpeakerSink speaker;
    BridgePtr bridge = std::make_shared<Bridge>();
    GstElement *pipeline = nullptr;
    GstElement *webrtc = nullptr;
    GstElement *speakerEncoder = nullptr; // wavenc when recording
    GstElement *microphone = nullptr;
    GstElement *microphoneVolume = nullptr;
    QList<ObjectPtr> channels;
    QStringList openChannels;
    State state = State::idle;

    Private(PeerConnection *owner, Role r, PeerSettings s, SpeakerSink k)
        : q(owner), role(r), settings(std::move(s)), speaker(std::move(k))
    {
        bridge->owner = owner;
        bridge->self = this;
    }

    ~Private() { teardown(); }

    void setState(State next)
    {
        if (state == next || state == State::closed)
            return;
        state = next;
        qCDebug(lcMedia) << (role == Role::publisher ? "publisher" : "subscriber") << "state" << next;
        Q_EMIT q->stateChanged(next);
    }

    void teardown()
    {
        {
            std::lock_guard lock(bridge->mutex);
            bridge->owner = nullptr;
            bridge->microphone = nullptr;
        }
        if (!pipeline)
            return;
        // wavenc writes the final sizes into its header on EOS; send it
        // straight into the encoder, serialised with the data flowing in.
        if (speakerEncoder) {
            auto *pad = gst_element_get_static_pad(speakerEncoder, "sink");
            if (pad && gst_pad_has_current_caps(pad))
                gst_pad_send_event(pad, gst_event_new_eos());
            if (pad) {
                gst_object_unref(pad);
            }
        }
        gst_element_set_state(pipeline, GST_STATE_NULL);
        if (auto *bus = gst_element_get_bus(pipeline)) {
            gst_bus_set_sync_handler(bus, nullptr, nullptr, nullptr);
            gst_object_unref(bus);
        }
        channels.clear();
        gst_object_unref(pipeline);
        pipeline = webrtc = speakerEncoder = microphone = microphoneVolume = nullptr;
    }

    GstElement *makeSpeakerSink(GstBin *bin)
    {
        GstElement *first = nullptr;
        if (speaker.output && !speaker.mute) {
            first = gst_element_factory_make("appsink", nullptr);
            g_object_set(first, "sync", FALSE, "async", FALSE, nullptr);
            GstAppSinkCallbacks callbacks{};
            callbacks.new_sample = onSpeakerSample;
            gst_app_sink_set_callbacks(GST_APP_SINK(first), &callbacks, new std::shared_ptr<SpeakerOutput>(speaker.output),
                                       [](gpointer data) { delete static_cast<std::shared_ptr<SpeakerOutput> *>(data); });
            gst_bin_add(bin, first);
        } else if (speaker.mute) {
            first = gst_element_factory_make("fakesink", nullptr);
            g_object_set(first, "sync", FALSE, "async", FALSE, nullptr);
            gst_bin_add(bin, first);
        } else if (speaker.wavFile) {
            speakerEncoder = gst_element_factory_make("wavenc", nullptr);
            auto *file = gst_element_factory_make("filesink", nullptr);
            g_object_set(file, "location", speaker.wavFile->toUtf8().constData(), "async", FALSE, nullptr);
            gst_bin_add_many(bin, speakerEncoder, file, nullptr);
            gst_element_link(speakerEncoder, file);
            first = speakerEncoder;
        } else {
            first = gst_element_factory_make("autoaudiosink", nullptr);
            g_object_set(first, "async-handling", TRUE, nullptr);
            gst_bin_add(bin, first);
        }
        return first;
    }

    void runPromise(const char *signal, GstWebRTCSessionDescription *description,
                    std::function<void(Private &, const GstStructure *)> done)
    {
        if (!webrtc)
            return; // closed meanwhile: nobody waits for the result
        auto *context = new PromiseContext{bridge, std::move(done)};
        auto *promise = gst_promise_new_with_change_func(onPromiseReplied, context, deletePromiseContext);
        if (description)
            g_signal_emit_by_name(webrtc, signal, description, promise);
        else
            g_signal_emit_by_name(webrtc, signal, nullptr, promise);
        gst_promise_unref(promise);
    }

    void setLocal(GstWebRTCSessionDescription *description, Callback<QString> done)
    {
        const auto sdp = sdpText(description);
        runPromise("set-local-description", description, [sdp, done](Private &, const GstStructure *reply) {
            if (const auto error = replyError(reply); reply && !error.isEmpty())
                done(std::nullopt, error);
            else
                done(sdp, {});
        });
    }

    // Sets the description webrtcbin made, the `field` ("offer" or "answer")
    // of a create-offer or create-answer reply, as the local one.
    void setLocalFromReply(const GstStructure *reply, const char *field, Callback<QString> done)
    {
        GstWebRTCSessionDescription *description = nullptr;
        if (reply)
            gst_structure_get(reply, field, GST_TYPE_WEBRTC_SESSION_DESCRIPTION, &description, nullptr);
        if (!description) {
            done(std::nullopt, QStringLiteral("webrtcbin made no %1: %2").arg(QLatin1String(field), replyError(reply)));
            return;
        }
        setLocal(description, std::move(done));
        gst_webrtc_session_description_free(description);
    }

    QStringList transceiverMids() const
    {
        QStringList mids;
        if (!webrtc)
            return mids;
        GArray *transceivers = nullptr;
        g_signal_emit_by_name(webrtc, "get-transceivers", &transceivers);
        if (!transceivers)
            return mids;
        for (guint i = 0; i < transceivers->len; ++i) {
            auto *transceiver = g_array_index(transceivers, GstWebRTCRTPTransceiver *, i);
            gchar *mid = nullptr;
            g_object_get(transceiver, "mid", &mid, nullptr);
            if (mid)
                mids.append(text(mid));
            g_free(mid);
        }
        g_array_unref(transceivers);
        return mids;
    }

    // ---- GStreamer-thread callbacks: GStreamer work and posts only.

    static GstFlowReturn onSpeakerSample(GstAppSink *sink, gpointer data)
    {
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

    struct PromiseContext {
        BridgePtr bridge;
        std::function<void(Private &, const GstStructure *)> done;
    };

    static void onPromiseReplied(GstPromise *promise, gpointer data)
    {
        auto *context = static_cast<PromiseContext *>(data);
        StructurePtr reply;
        if (gst_promise_wait(promise) == GST_PROMISE_RESULT_REPLIED) {
            if (const auto *structure = gst_promise_get_reply(promise))
                reply = StructurePtr(gst_structure_copy(structure), gst_structure_free);
        }
        context->bridge->post([done = context->done, reply](Private &self) { done(self, reply.get()); });
    }

    static void deletePromiseContext(gpointer data) { delete static_cast<PromiseContext *>(data); }

    static BridgePtr *ref(const BridgePtr &bridge) { return new BridgePtr(bridge); }
    static void unref(gpointer data, GClosure *) { delete static_cast<BridgePtr *>(data); }
    static Bridge &from(gpointer data) { return **static_cast<BridgePtr *>(data); }

    static void onIceCandidate(GstElement *element, guint mline, gchar *candidate, gpointer data)
    {
        Signal::IceCandidate ice{.candidate = text(candidate), .sdpMLineIndex = static_cast<int>(mline)};
        GstWebRTCSessionDescription *local = nullptr;
        g_object_get(element, "local-description", &local, nullptr);
        if (local) {
            if (mline < gst_sdp_message_medias_len(local->sdp)) {
                const auto *media = gst_sdp_message_get_media(local->sdp, mline);
                if (const char *mid = gst_sdp_media_get_attribute_val(media, "mid"))
                    ice.sdpMid = text(mid);
            }
            gst_webrtc_session_description_free(local);
        }
        from(data).post([ice](Private &self) { Q_EMIT self.q->localCandidate(ice); });
    }

    static void onStateNotify(GstElement *element, GParamSpec *, gpointer data)
    {
        GstWebRTCICEConnectionState ice = GST_WEBRTC_ICE_CONNECTION_STATE_NEW;
        GstWebRTCPeerConnectionState peer = GST_WEBRTC_PEER_CONNECTION_STATE_NEW;
        g_object_get(element, "ice-connection-state", &ice, "connection-state", &peer, nullptr);
        auto next = State::connecting;
        if (peer == GST_WEBRTC_PEER_CONNECTION_STATE_FAILED || ice == GST_WEBRTC_ICE_CONNECTION_STATE_FAILED)
            next = State::failed;
        else if (peer == GST_WEBRTC_PEER_CONNECTION_STATE_CONNECTED || ice == GST_WEBRTC_ICE_CONNECTION_STATE_CONNECTED ||
                 ice == GST_WEBRTC_ICE_CONNECTION_STATE_COMPLETED)
            next = State::connected;
        else if (peer == GST_WEBRTC_PEER_CONNECTION_STATE_CLOSED)
            next = State::closed;
        else if (peer == GST_WEBRTC_PEER_CONNECTION_STATE_NEW && ice == GST_WEBRTC_ICE_CONNECTION_STATE_NEW)
            return;
        from(data).post([next](Private &self) { self.setState(next); });
    }

    static void onChannelMessageData(GObject *, GBytes *bytes, gpointer data)
    {
        if (!bytes)
            return;
        gsize size = 0;
        const auto *raw = static_cast<const char *>(g_bytes_get_data(bytes, &size));
        QByteArray packet(raw, static_cast<qsizetype>(size));
        from(data).post([packet](Private &self) { Q_EMIT self.q->dataReceived(packet); });
    }

    static void onChannelMessageString(GObject *, gchar *message, gpointer data)
    {
        QByteArray packet(message ? message : "");
        from(data).post([packet](Private &self) { Q_EMIT self.q->dataReceived(packet); });
    }

    static void postChannelIfOpen(GObject *channel, gpointer data)
    {
        GstWebRTCDataChannelState channelState = GST_WEBRTC_DATA_CHANNEL_STATE_CLOSED;
        gchar *label = nullptr;
        g_object_get(channel, "ready-state", &channelState, "label", &label, nullptr);
        const auto name = text(label);
        g_free(label);
        if (channelState != GST_WEBRTC_DATA_CHANNEL_STATE_OPEN)
            return;
        from(data).post([name](Private &self) {
            if (self.openChannels.contains(name))
                return;
            self.openChannels.append(name);
            qCDebug(lcMedia) << "data channel open:" << name;
            Q_EMIT self.q->dataChannelOpened(name);
        });
    }

    static void onChannelState(GObject *channel, GParamSpec *, gpointer data) { postChannelIfOpen(channel, data); }

    static void onDataChannel(GstElement *, GObject *channel, gpointer data)
    {
        const auto &bridge = *static_cast<BridgePtr *>(data);
        g_signal_connect_data(channel, "on-message-data", G_CALLBACK(onChannelMessageData), ref(bridge), unref,
                              GConnectFlags(0));
        g_signal_connect_data(channel, "on-message-string", G_CALLBACK(onChannelMessageString), ref(bridge), unref,
                              GConnectFlags(0));
        g_signal_connect_data(channel, "notify::ready-state", G_CALLBACK(onChannelState), ref(bridge), unref,
                              GConnectFlags(0));
        bridge->post([held = holdObject(channel)](Private &self) { self.channels.append(held); });
        postChannelIfOpen(channel, data);
    }

    // An inactive receive slot ends with EOS; LiveKit may later reuse the
    // slot for another track on the same pad (only its msid changes), so the
    // EOS must not reach the decoding branch or the mixer.
    static GstPadProbeReturn dropEndOfStream(GstPad *, GstPadProbeInfo *info, gpointer)
    {
        if (GST_EVENT_TYPE(GST_PAD_PROBE_INFO_EVENT(info)) == GST_EVENT_EOS)
            return GST_PAD_PROBE_DROP;
        return GST_PAD_PROBE_OK;
    }

    static void postMsid(GstPad *pad, Bridge &bridge)
    {
        gchar *msid = nullptr;
        g_object_get(pad, "msid", &msid, nullptr);
        const auto value = text(msid);
        g_free(msid);
        bridge.post([value](Private &self) {
            qCDebug(lcMedia) << "remote track" << value;
            Q_EMIT self.q->remoteTrack(value);
        });
    }

    static void onPadMsid(GstPad *pad, GParamSpec *, gpointer data) { postMsid(pad, from(data)); }

    static void onPadAdded(GstElement *, GstPad *pad, gpointer data)
    {
        auto &bridge = from(data);
        if (GST_PAD_DIRECTION(pad) != GST_PAD_SRC || !bridge.mixer)
            return;
        // Linked at once, on this thread: data is already flowing. Anything
        // but audio (LiveKit sends none to this client) is discarded.
        bool audio = true;
        if (auto *caps = gst_pad_query_caps(pad, nullptr)) {
            if (!gst_caps_is_empty(caps) && !gst_caps_is_any(caps)) {
                const char *media = gst_structure_get_string(gst_caps_get_structure(caps, 0), "media");
                audio = !media || text(media) == u"audio";
            }
            gst_caps_unref(caps);
        }
        if (!audio) {
            auto *sink = gst_element_factory_make("fakesink", nullptr);
            g_object_set(sink, "async", FALSE, "sync", FALSE, nullptr);
            gst_bin_add(GST_BIN(bridge.pipeline), sink);
            gst_element_sync_state_with_parent(sink);
            auto *sinkPad = gst_element_get_static_pad(sink, "sink");
            gst_pad_link(pad, sinkPad);
            gst_object_unref(sinkPad);
            return;
        }
        GError *error = nullptr;
        auto *branch = gst_parse_bin_from_description(
            "queue ! rtpopusdepay ! opusdec plc=true ! audioconvert ! audioresample ! "
            "capsfilter caps=\"audio/x-raw,format=S16LE,rate=48000,channels=1\"",
            TRUE, &error);
        if (!branch) {
            qCWarning(lcMedia) << "cannot build a receive branch:" << text(error ? error->message : "");
            g_clear_error(&error);
            return;
        }
        gst_bin_add(GST_BIN(bridge.pipeline), branch);
        auto *branchSink = gst_element_get_static_pad(branch, "sink");
        auto *branchSrc = gst_element_get_static_pad(branch, "src");
        auto *mixerPad = gst_element_request_pad_simple(bridge.mixer, "sink_%u");
        gst_pad_link(branchSrc, mixerPad);
        gst_element_sync_state_with_parent(branch);
        gst_pad_add_probe(pad, GST_PAD_PROBE_TYPE_EVENT_DOWNSTREAM, dropEndOfStream, nullptr, nullptr);
        if (gst_pad_link(pad, branchSink) != GST_PAD_LINK_OK)
            qCWarning(lcMedia) << "cannot link a remote track";
        gst_object_unref(branchSink);
        gst_object_unref(branchSrc);
        gst_object_unref(mixerPad);
        if (g_object_class_find_property(G_OBJECT_GET_CLASS(pad), "msid")) {
            g_signal_connect_data(pad, "notify::msid", G_CALLBACK(onPadMsid), ref(*static_cast<BridgePtr *>(data)),
                                  unref, GConnectFlags(0));
            postMsid(pad, bridge);
        }
        // The new branch adds its latency to the pipeline's.
        gst_element_post_message(bridge.pipeline, gst_message_new_latency(GST_OBJECT(bridge.pipeline)));
    }

    static GstBusSyncReply onBusMessage(GstBus *, GstMessage *message, gpointer data)
    {
        auto &bridge = *static_cast<Bridge *>(data);
        switch (GST_MESSAGE_TYPE(message)) {
        case GST_MESSAGE_ERROR: {
            GError *error = nullptr;
            gchar *debug = nullptr;
            gst_message_parse_error(message, &error, &debug);
            const auto description = text(error ? error->message : "");
            const auto details = text(debug);
            g_clear_error(&error);
            g_free(debug);
            bool fromMicrophone = false;
            {
                std::lock_guard lock(bridge.mutex);
                fromMicrophone = bridge.microphone &&
                                 gst_object_has_as_ancestor(GST_MESSAGE_SRC(message), GST_OBJECT(bridge.microphone));
            }
            // Transport errors inside webrtcbin (an SCTP association the
            // server closed, say) also show in its connection state, which
            // is what the room acts on.
            const bool fromTransport =
                bridge.webrtc && gst_object_has_as_ancestor(GST_MESSAGE_SRC(message), GST_OBJECT(bridge.webrtc));
            bridge.post([description, details, fromMicrophone, fromTransport](Private &self) {
                if (fromTransport)
                    qCInfo(lcMedia) << "peer connection transport:" << description;
                else
                    qCWarning(lcMedia) << "media error:" << description << details;
                if (fromMicrophone)
                    Q_EMIT self.q->microphoneFailed(description);
            });
            break;
        }
        case GST_MESSAGE_WARNING: {
            GError *error = nullptr;
            gst_message_parse_warning(message, &error, nullptr);
            qCDebug(lcMedia) << "media warning:" << text(error ? error->message : "");
            g_clear_error(&error);
            break;
        }
        case GST_MESSAGE_LATENCY:
            bridge.post([](Private &self) {
                if (self.pipeline)
                    gst_bin_recalculate_latency(GST_BIN(self.pipeline));
            });
            break;
        default:
            break;
        }
        return GST_BUS_DROP;
    }
};

PeerConnection::PeerConnection(Role role, PeerSettings settings, SpeakerSink speaker, QObject *parent)
    : QObject(parent), d(std::make_shared<Private>(this, role, std::move(settings), std::move(speaker)))
{
}

PeerConnection::~PeerConnection()
{
    d->teardown();
}

std::optional<QString> PeerConnection::start()
{
    if (const auto failure = initialiseGStreamer())
        return failure;
    if (d->pipeline)
        return std::nullopt;
    d->pipeline = gst_pipeline_new(d->role == Role::publisher ? "publisher" : "subscriber");
    gst_object_ref_sink(d->pipeline);
    d->webrtc = gst_element_factory_make("webrtcbin", nullptr);
    // Without max-bundle webrtcbin omits the BUNDLE group from its answers
    // and offers each m-line on its own transport; LiveKit (pion) has one
    // transport and rejects every m-line of an unbundled description.
    gst_util_set_object_arg(G_OBJECT(d->webrtc), "bundle-policy", "max-bundle");
    if (!d->settings.stunServer.isEmpty())
        g_object_set(d->webrtc, "stun-server", d->settings.stunServer.toUtf8().constData(), nullptr);
    for (const auto &turn : std::as_const(d->settings.turnServers)) {
        gboolean added = FALSE;
        g_signal_emit_by_name(d->webrtc, "add-turn-server", turn.toUtf8().constData(), &added);
    }
    gst_bin_add(GST_BIN(d->pipeline), d->webrtc);

    GstWebRTCICE *ice = nullptr;
    g_object_get(d->webrtc, "ice-agent", &ice, nullptr);
    if (ice) {
        // libnice asks the LAN's router for port mappings (UPnP/SSDP
        // multicast) unless told not to; LiveKit needs none of that.
        if (g_object_class_find_property(G_OBJECT_GET_CLASS(ice), "agent")) {
            GObject *agent = nullptr;
            g_object_get(ice, "agent", &agent, nullptr);
            if (agent) {
                if (g_object_class_find_property(G_OBJECT_GET_CLASS(agent), "upnp"))
                    g_object_set(agent, "upnp", FALSE, nullptr);
                g_object_unref(agent);
            }
        }
        if (d->settings.loopbackOnly) {
            // The server offers only 127.0.0.1; libnice would otherwise
            // gather just the non-loopback addresses.
            gboolean added = FALSE;
            g_signal_emit_by_name(ice, "add-local-ip-address", "127.0.0.1", &added);
        }
        gst_object_unref(ice);
    }

    d->bridge->pipeline = d->pipeline;
    d->bridge->webrtc = d->webrtc;
    if (d->role == Role::subscriber) {
        auto *mixer = gst_element_factory_make("audiomixer", nullptr);
        gst_util_set_object_arg(G_OBJECT(mixer), "start-time-selection", "first");
        g_object_set(mixer, "latency", guint64(100 * GST_MSECOND), nullptr);
        auto *convert = gst_element_factory_make("audioconvert", nullptr);
        auto *resample = gst_element_factory_make("audioresample", nullptr);
        auto *filter = gst_element_factory_make("capsfilter", nullptr);
        auto *caps = gst_caps_from_string("audio/x-raw,format=S16LE,rate=48000,channels=1");
        g_object_set(filter, "caps", caps, nullptr);
        gst_caps_unref(caps);
        gst_bin_add_many(GST_BIN(d->pipeline), mixer, convert, resample, filter, nullptr);
        auto *sink = d->makeSpeakerSink(GST_BIN(d->pipeline));
        gst_element_link_many(mixer, convert, resample, filter, sink, nullptr);
        d->bridge->mixer = mixer;
        g_signal_connect_data(d->webrtc, "pad-added", G_CALLBACK(Private::onPadAdded), Private::ref(d->bridge),
                              Private::unref, GConnectFlags(0));
    }

    g_signal_connect_data(d->webrtc, "on-ice-candidate", G_CALLBACK(Private::onIceCandidate),
                          Private::ref(d->bridge), Private::unref, GConnectFlags(0));
    g_signal_connect_data(d->webrtc, "notify::ice-connection-state", G_CALLBACK(Private::onStateNotify),
                          Private::ref(d->bridge), Private::unref, GConnectFlags(0));
    g_signal_connect_data(d->webrtc, "notify::connection-state", G_CALLBACK(Private::onStateNotify),
                          Private::ref(d->bridge), Private::unref, GConnectFlags(0));
    // Server channels arrive in-band with the first offer: listen before it.
    g_signal_connect_data(d->webrtc, "on-data-channel", G_CALLBACK(Private::onDataChannel), Private::ref(d->bridge),
                          Private::unref, GConnectFlags(0));

    auto *bus = gst_element_get_bus(d->pipeline);
    gst_bus_set_sync_handler(bus, Private::onBusMessage, d->bridge.get(), nullptr);
    gst_object_unref(bus);

    if (gst_element_set_state(d->pipeline, GST_STATE_PLAYING) == GST_STATE_CHANGE_FAILURE) {
        d->teardown();
        return QStringLiteral("The media pipeline failed to start");
    }
    d->setState(State::connecting);
    return std::nullopt;
}

std::optional<QString> PeerConnection::attachMicrophone(const MicrophoneSource &source, QString *error)
{
    auto fail = [&](const QString &description) -> std::optional<QString> {
        if (error)
            *error = description;
        return std::nullopt;
    };
    if (!d->webrtc || d->role != Role::publisher)
        return fail(QStringLiteral("No publishing connection"));
    if (d->microphone)
        return fail(QStringLiteral("The microphone is already attached"));

    // A WAV file is no live source: identity syncs it to the clock so it
    // plays at real-time pace.
    const auto description =
        source.wavFile
            ? QStringLiteral("filesrc name=file ! wavparse ! audioconvert ! audioresample ! identity sync=true ! ")
            : QStringLiteral("autoaudiosrc name=device ! queue ! audioconvert ! audioresample ! ");
    const auto encode =
        QStringLiteral("volume name=volume ! audio/x-raw,rate=48000 ! opusenc ! rtpopuspay name=payloader pt=111 ! capsfilter name=rtp");
    GError *parseError = nullptr;
    auto *bin = gst_parse_bin_from_description((description + encode).toUtf8().constData(), TRUE, &parseError);
    if (!bin) {
        const auto message = text(parseError ? parseError->message : "");
        g_clear_error(&parseError);
        return fail(QStringLiteral("Cannot build the microphone: %1").arg(message));
    }
    // webrtcbin writes a=ssrc lines (which pion binds the RTP stream by)
    // only from an ssrc in the caps it builds the offer from.
    const auto ssrc = QRandomGenerator::global()->bounded(1u, 0x7fffffffu);
    const auto sendCaps = opusSendCaps() + QStringLiteral(", ssrc=(uint)%1").arg(ssrc);
    {
        auto *payloader = gst_bin_get_by_name(GST_BIN(bin), "payloader");
        g_object_set(payloader, "ssrc", guint(ssrc), nullptr);
        gst_object_unref(payloader);
        auto *filter = gst_bin_get_by_name(GST_BIN(bin), "rtp");
        auto *caps = capsFrom(sendCaps);
        g_object_set(filter, "caps", caps, nullptr);
        gst_caps_unref(caps);
        gst_object_unref(filter);
    }
    if (source.wavFile) {
        auto *file = gst_bin_get_by_name(GST_BIN(bin), "file");
        g_object_set(file, "location", source.wavFile->toUtf8().constData(), nullptr);
        gst_object_unref(file);
    }
    // Bring the source up on its own first, so a missing device or file is
    // an error here instead of a broken pipeline.
    if (gst_element_set_state(bin, GST_STATE_READY) == GST_STATE_CHANGE_FAILURE) {
        gst_element_set_state(bin, GST_STATE_NULL);
        gst_object_unref(bin);
        return fail(QStringLiteral("The microphone could not be opened"));
    }

    gst_bin_add(GST_BIN(d->pipeline), bin);
    auto *sinkPad = gst_element_request_pad_simple(d->webrtc, "sink_%u");
    auto *srcPad = gst_element_get_static_pad(bin, "src");
    GstWebRTCRTPTransceiver *transceiver = nullptr;
    g_object_get(sinkPad, "transceiver", &transceiver, nullptr);
    QString cid;
    if (transceiver) {
        gst_util_set_object_arg(G_OBJECT(transceiver), "direction", "sendonly");
        auto *caps = capsFrom(sendCaps);
        g_object_set(transceiver, "codec-preferences", caps, nullptr);
        gst_caps_unref(caps);
        // webrtcbin 1.22 writes no a=msid, only "a=ssrc:<n> msid:<stream>
        // <transceiver name>": LiveKit takes that name as the track id.
        cid = text(GST_OBJECT_NAME(transceiver));
        gst_object_unref(transceiver);
    }
    // Live-join: a file branch starts at time zero while the pipeline has
    // been running for a while; shift it to now.
    if (source.wavFile) {
        if (auto *clock = gst_element_get_clock(d->pipeline)) {
            const auto now = gst_clock_get_time(clock) - gst_element_get_base_time(d->pipeline);
            gst_pad_set_offset(srcPad, static_cast<gint64>(now));
            gst_object_unref(clock);
        }
    }
    const auto linked = gst_pad_link(srcPad, sinkPad);
    gst_object_unref(srcPad);
    gst_object_unref(sinkPad);
    if (linked != GST_PAD_LINK_OK || cid.isEmpty()) {
        gst_element_set_state(bin, GST_STATE_NULL);
        gst_bin_remove(GST_BIN(d->pipeline), bin);
        return fail(QStringLiteral("Cannot connect the microphone to the peer connection"));
    }
    d->microphone = bin;
    d->microphoneVolume = gst_bin_get_by_name(GST_BIN(bin), "volume");
    gst_object_unref(d->microphoneVolume); // the bin keeps it
    {
        std::lock_guard lock(d->bridge->mutex);
        d->bridge->microphone = bin;
    }
    if (!gst_element_sync_state_with_parent(bin)) {
        {
            std::lock_guard lock(d->bridge->mutex);
            d->bridge->microphone = nullptr;
        }
        d->microphone = d->microphoneVolume = nullptr;
        gst_element_set_state(bin, GST_STATE_NULL);
        gst_bin_remove(GST_BIN(d->pipeline), bin);
        return fail(QStringLiteral("The microphone could not be started"));
    }
    qCDebug(lcMedia) << "microphone attached as" << cid;
    return cid;
}

bool PeerConnection::hasMicrophone() const
{
    return d->microphone != nullptr;
}

void PeerConnection::setMicrophoneMuted(bool muted)
{
    if (d->microphoneVolume)
        g_object_set(d->microphoneVolume, "mute", muted ? TRUE : FALSE, nullptr);
}

void PeerConnection::createOffer(Callback<QString> done)
{
    if (!d->webrtc) {
        done(std::nullopt, QStringLiteral("The peer connection is closed"));
        return;
    }
    d->runPromise("create-offer", nullptr, [done](Private &self, const GstStructure *reply) {
        self.setLocalFromReply(reply, "offer", done);
    });
}

void PeerConnection::applyAnswer(const QString &sdp, Callback<bool> done)
{
    auto *answer = d->webrtc ? parseDescription(GST_WEBRTC_SDP_TYPE_ANSWER, sdp) : nullptr;
    if (!answer) {
        done(std::nullopt, QStringLiteral("The answer cannot be applied"));
        return;
    }
    d->runPromise("set-remote-description", answer, [done](Private &, const GstStructure *reply) {
        if (const auto error = replyError(reply); reply && !error.isEmpty())
            done(std::nullopt, error);
        else
            done(true, {});
    });
    gst_webrtc_session_description_free(answer);
}

void PeerConnection::answerOffer(const QString &serverSdp, Callback<QString> serverDone)
{
    const auto held = holdInactiveSlots(serverSdp);
    const auto &sdp = held.offerForWebrtcbin;
    Callback<QString> done = [serverDone, inactive = held.inactiveMids](std::optional<QString> answer, QString error) {
        if (answer)
            answer = markInactive(*answer, inactive);
        serverDone(std::move(answer), std::move(error));
    };
    auto *offer = d->webrtc ? parseDescription(GST_WEBRTC_SDP_TYPE_OFFER, sdp) : nullptr;
    if (!offer) {
        done(std::nullopt, QStringLiteral("The offer cannot be read"));
        return;
    }
    d->runPromise("set-remote-description", offer, [done, sdp](Private &self, const GstStructure *reply) {
        if (const auto error = replyError(reply); reply && !error.isEmpty()) {
            done(std::nullopt, error);
            return;
        }
        // Between set-remote-description and create-answer: a receive-only,
        // Opus-only slot per new audio m-line, so the answer accepts exactly
        // the offered Opus payload type (and no RED).
        for (const auto &audio : receiversToAdd(offeredAudio(sdp), self.transceiverMids())) {
            auto *caps = capsFrom(opusReceiveCaps(*audio.opusPayloadType));
            GstWebRTCRTPTransceiver *transceiver = nullptr;
            g_signal_emit_by_name(self.webrtc, "add-transceiver", GST_WEBRTC_RTP_TRANSCEIVER_DIRECTION_RECVONLY, caps,
                                  &transceiver);
            gst_caps_unref(caps);
            if (transceiver)
                gst_object_unref(transceiver);
        }
        self.runPromise("create-answer", nullptr, [done](Private &inner, const GstStructure *answerReply) {
            inner.setLocalFromReply(answerReply, "answer", done);
        });
    });
    gst_webrtc_session_description_free(offer);
}

void PeerConnection::addRemoteCandidate(const Signal::IceCandidate &candidate)
{
    // An empty candidate is the end of candidates; webrtcbin 1.22 needs none.
    if (!d->webrtc || candidate.candidate.isEmpty())
        return;
    // With BUNDLE every candidate belongs to the first m-line's transport.
    const guint mline = static_cast<guint>(qMax(0, candidate.sdpMLineIndex.value_or(0)));
    g_signal_emit_by_name(d->webrtc, "add-ice-candidate", mline, candidate.candidate.toUtf8().constData());
}

PeerConnection::State PeerConnection::state() const
{
    return d->state;
}

QStringList PeerConnection::openDataChannels() const
{
    return d->openChannels;
}

void PeerConnection::close()
{
    if (!d->pipeline)
        return;
    d->teardown();
    d->bridge = std::make_shared<Private::Bridge>(); // a closed connection posts nothing
    d->setState(State::closed);
}

} // namespace Kelvra::LiveKit::Media
