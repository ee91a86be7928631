/*
 * Runs one webrtcbin peer connection inside its own GStreamer pipeline and reports to its owner
 * through Qt signals. start() builds the pipeline, the negotiation and the data channels, hooks up
 * the callbacks and sets the pipeline playing; offers, answers, candidates and the microphone work
 * on what it built. GStreamer callbacks arrive on GStreamer threads, so they gather what they need
 * there and post the rest through the thread bridge, where the shared state is changed. Teardown
 * runs in the reverse direction: the bridge is cut first and the pipeline released last.
 */
#include "call/media/PeerConnection.h"

#include "call/media/DataChannels.h"
#include "call/media/GStreamerSetup.h"
#include "call/media/GstSupport.h"
#include "call/media/MicrophoneCapture.h"
#include "call/media/Negotiation.h"
#include "call/media/ReceiveBranch.h"
#include "call/media/ThreadBridge.h"
#include "call/media/WebrtcStats.h"
#include "common/Logging.h"

#define GST_USE_UNSTABLE_API
#include <gst/sdp/sdp.h>
#include <gst/webrtc/webrtc.h>

#define lcMedia ::Kelvra::peerConnectionLog

namespace Kelvra::LiveKit::Media {

namespace {

// webrtcbin set up for LiveKit (pion) with `settings`.
GstElement *makeWebrtcbin(const PeerSettings &settings)
{
    // The new element has a floating reference, which gst_bin_add() in start() takes over, so it
    // is not unreferenced here or in teardown().
    auto *webrtc = gst_element_factory_make("webrtcbin", nullptr);
    // Without max-bundle webrtcbin omits the BUNDLE group from its answers
    // and offers each m-line on its own transport; LiveKit (pion) has one
    // transport and rejects every m-line of an unbundled description.
    gst_util_set_object_arg(G_OBJECT(webrtc), "bundle-policy", "max-bundle");
    if (!settings.stunServer.isEmpty())
        g_object_set(webrtc, "stun-server", settings.stunServer.toUtf8().constData(), nullptr);
    for (const auto &turn : settings.turnServers) {
        gboolean added = FALSE;
        g_signal_emit_by_name(webrtc, "add-turn-server", turn.toUtf8().constData(), &added);
    }

    GstWebRTCICE *ice = nullptr;
    g_object_get(webrtc, "ice-agent", &ice, nullptr);
    // Both settings below belong to the ICE agent, so without one the element is returned as
    // configured so far.
    if (!ice)
        return webrtc;
    // libnice asks the LAN's router for port mappings (UPnP/SSDP multicast)
    // unless told not to; LiveKit needs none of that.
    if (g_object_class_find_property(G_OBJECT_GET_CLASS(ice), "agent")) {
        GObject *agent = nullptr;
        g_object_get(ice, "agent", &agent, nullptr);
        if (agent) {
            // Looking a property up first avoids the GObject warning for setting an unknown one,
            // as the agent behind webrtcbin can be of a class without it.
            if (g_object_class_find_property(G_OBJECT_GET_CLASS(agent), "upnp"))
                g_object_set(agent, "upnp", FALSE, nullptr);
            g_object_unref(agent);
        }
    }
    if (settings.loopbackOnly) {
        // The server offers only 127.0.0.1; libnice would otherwise gather
        // just the non-loopback addresses.
        gboolean added = FALSE;
        g_signal_emit_by_name(ice, "add-local-ip-address", "127.0.0.1", &added);
    }
    // g_object_get() hands out a new reference for an object property, so the ICE agent, like the
    // nested agent above, is released after use.
    gst_object_unref(ice);
    return webrtc;
}

} // namespace

// Holds the connection's state and its GStreamer callbacks. The pointers into the pipeline are
// null before start() and after teardown(), and the public methods test them to learn whether
// there is a connection to work on.
class PeerConnection::Private {
public:
    // What the connection's own GStreamer callbacks hold. Private lives as
    // long as the owner, and a post runs only while the owner exists.
    struct Context {
        std::shared_ptr<ThreadBridge> bridge;
        Private *self;

        // Hands work from a GStreamer thread to the owner's thread. The pointer is copied into the
        // closure, so a queued call does not depend on the Context it came from. The function must
        // be callable as const with a Private reference.
        template <typename Function>
        void post(Function function) const
        {
            bridge->post([self = self, function = std::move(function)] { function(*self); });
        }
    };

    PeerConnection *q;
    Role role;
    PeerSettings settings;
    std::shared_ptr<SpeakerOutput> speaker;
    std::shared_ptr<ThreadBridge> bridge;
    // An owned reference, dropped in teardown(). The webrtcbin below is only borrowed: the
    // pipeline owns it, so both are cleared together.
    GstElement *pipeline = nullptr;
    GstElement *webrtc = nullptr;
    std::shared_ptr<Negotiation> negotiation;
    std::shared_ptr<DataChannels> channels;
    // Kept once reserved, so that the name given out before the microphone is attached is still
    // the one the capture sends under.
    std::optional<SendSlot> microphoneSlot;
    std::unique_ptr<MicrophoneCapture> microphone;
    State state = State::idle;

    Private(PeerConnection *owner, Role r, PeerSettings s, std::shared_ptr<SpeakerOutput> output)
        : q(owner)
        , role(r)
        , settings(std::move(s))
        , speaker(std::move(output))
        , bridge(std::make_shared<ThreadBridge>(owner))
    {
    }

    ~Private() { teardown(); }

    // Runs on the owner's thread. Repeated states are swallowed, and closed is final: a late
    // connecting or failed notification cannot reopen the connection.
    void setState(State next)
    {
        if (state == next || state == State::closed)
            return;
        // Stored before the signal goes out, so a slot that calls state() already reads the new
        // value.
        state = next;
        qCDebug(lcMedia) << (role == Role::publisher ? "publisher" : "subscriber") << "state" << next;
        Q_EMIT q->stateChanged(next);
    }

    // Used by the destructor, close() and a failed start(). A second call finds no pipeline and
    // ends early.
    void teardown()
    {
        bridge->detach();
        if (!pipeline)
            return;
        // Going to NULL stops the streaming threads, so it comes before the objects those threads
        // use are released.
        gst_element_set_state(pipeline, GST_STATE_NULL);
        if (auto *bus = gst_element_get_bus(pipeline)) {
            // Removing the handler also frees the Context allocated for it, through the destroy
            // function given in connectCallbacks().
            gst_bus_set_sync_handler(bus, nullptr, nullptr, nullptr);
            gst_object_unref(bus);
        }
        // The capture, slot, negotiation and channels refer to elements or pads of the pipeline,
        // so they go before its last owned reference is dropped. Negotiation in particular
        // requires webrtcbin to outlive it.
        microphone.reset();
        microphoneSlot.reset();
        negotiation.reset();
        channels.reset();
        gst_object_unref(pipeline);
        pipeline = webrtc = nullptr;
    }

    // Called before the pipeline starts playing, so that no candidate, state change or message of
    // the start is missed.
    void connectCallbacks()
    {
        const Context context{bridge, this};
        connectWithData(webrtc, "on-ice-candidate", G_CALLBACK(onIceCandidate), context);
        connectWithData(webrtc, "notify::ice-connection-state", G_CALLBACK(onStateNotify), context);
        connectWithData(webrtc, "notify::connection-state", G_CALLBACK(onStateNotify), context);
        if (role == Role::subscriber)
            connectWithData(webrtc, "pad-added", G_CALLBACK(onPadAdded), context);
        auto *bus = gst_element_get_bus(pipeline);
        // The handler runs on whichever thread posts the message. It gets its own heap copy of the
        // context, deleted when the handler is removed or replaced.
        gst_bus_set_sync_handler(bus, onBusMessage, new Context(context),
                                 [](gpointer data) { delete static_cast<Context *>(data); });
        gst_object_unref(bus);
    }

    // On the owner's thread: what an error message of the pipeline means.
    void reportError(GstMessage *message)
    {
        GError *error = nullptr;
        gchar *debug = nullptr;
        gst_message_parse_error(message, &error, &debug);
        const auto description = takeMessage(error);
        const auto details = text(debug);
        g_free(debug);
        // Borrowed from the message, which the caller keeps alive for the length of this call.
        auto *source = GST_MESSAGE_SRC(message);
        // Transport errors inside webrtcbin (an SCTP association the server
        // closed, say) also show in its connection state, which is what the
        // room acts on.
        if (webrtc && gst_object_has_as_ancestor(source, GST_OBJECT(webrtc)))
            qCInfo(lcMedia) << "peer connection transport:" << description;
        else
            qCWarning(lcMedia) << "media error:" << description << details;
        // An error from inside the capture is also signalled to the owner. Errors from elsewhere
        // in the pipeline are only logged here.
        if (microphone && microphone->contains(source))
            Q_EMIT q->microphoneFailed(description);
    }

    // ---- GStreamer-thread callbacks: GStreamer work and posts only.

    static void onIceCandidate(GstElement *element, guint mline, gchar *candidate, gpointer data)
    {
        Signal::IceCandidate ice{.candidate = text(candidate), .sdpMLineIndex = static_cast<int>(mline)};
        GstWebRTCSessionDescription *local = nullptr;
        // A candidate comes with an m-line index only, so its mid is looked up in the local
        // description. With index 0 and a first m-line carrying a=mid:audio, sdpMid becomes
        // "audio"; without a description or a matching m-line it is left unset.
        g_object_get(element, "local-description", &local, nullptr);
        if (local) {
            if (mline < gst_sdp_message_medias_len(local->sdp)) {
                const auto *media = gst_sdp_message_get_media(local->sdp, mline);
                if (const char *mid = gst_sdp_media_get_attribute_val(media, "mid"))
                    ice.sdpMid = text(mid);
            }
            gst_webrtc_session_description_free(local);
        }
        static_cast<Context *>(data)->post([ice](Private &self) { Q_EMIT self.q->localCandidate(ice); });
    }

    // Folds webrtcbin's two states into one. Failure of either wins, then success of either: a
    // peer still connecting over ICE that is connected counts as connected. A pair that fits no
    // other case, such as both disconnected, counts as connecting, while two new states report
    // nothing.
    static void onStateNotify(GstElement *element, GParamSpec *, gpointer data)
    {
        GstWebRTCICEConnectionState ice = GST_WEBRTC_ICE_CONNECTION_STATE_NEW;
        GstWebRTCPeerConnectionState peer = GST_WEBRTC_PEER_CONNECTION_STATE_NEW;
        g_object_get(element, "ice-connection-state", &ice, "connection-state", &peer, nullptr);
        auto next = State::connecting;
        if (peer == GST_WEBRTC_PEER_CONNECTION_STATE_FAILED || ice == GST_WEBRTC_ICE_CONNECTION_STATE_FAILED)
            next = State::failed;
        else if (peer == GST_WEBRTC_PEER_CONNECTION_STATE_CONNECTED || ice == GST_WEBRTC_ICE_CONNECTION_STATE_CONNECTED
                 || ice == GST_WEBRTC_ICE_CONNECTION_STATE_COMPLETED)
            next = State::connected;
        else if (peer == GST_WEBRTC_PEER_CONNECTION_STATE_CLOSED)
            next = State::closed;
        else if (peer == GST_WEBRTC_PEER_CONNECTION_STATE_NEW && ice == GST_WEBRTC_ICE_CONNECTION_STATE_NEW)
            return;
        static_cast<Context *>(data)->post([next](Private &self) { self.setState(next); });
    }

    // The msid of the remote description's m-line `mid`: "<stream> <track>".
    static QString remoteMsid(GstElement *element, const QString &mid)
    {
        GstWebRTCSessionDescription *remote = nullptr;
        g_object_get(element, "remote-description", &remote, nullptr);
        if (!remote)
            return {};
        QString msid;
        // Stops at the first non-empty msid. The result is empty when no m-line has this mid or
        // the one that has it carries no msid.
        for (guint i = 0; i < gst_sdp_message_medias_len(remote->sdp) && msid.isEmpty(); ++i) {
            const auto *media = gst_sdp_message_get_media(remote->sdp, i);
            if (text(gst_sdp_media_get_attribute_val(media, "mid")) == mid)
                msid = text(gst_sdp_media_get_attribute_val(media, "msid"));
        }
        gst_webrtc_session_description_free(remote);
        return msid;
    }

    // Tells the owner which track a new source pad carries: the pad's transceiver gives the mid,
    // and the mid finds the msid in the remote description.
    static void onPadAdded(GstElement *element, GstPad *pad, gpointer data)
    {
        if (GST_PAD_DIRECTION(pad) != GST_PAD_SRC)
            return;
        GstWebRTCRTPTransceiver *transceiver = nullptr;
        g_object_get(pad, "transceiver", &transceiver, nullptr);
        if (!transceiver)
            return;
        gchar *mid = nullptr;
        g_object_get(transceiver, "mid", &mid, nullptr);
        gst_object_unref(transceiver);
        const QString msid = remoteMsid(element, text(mid));
        g_free(mid);
        // For the msid "PA_1|cam TR_2" the stream is "PA_1|cam", the participant "PA_1" and the
        // track "TR_2". A missing msid gives empty ids, and the signal is still emitted with them.
        const QString stream = msid.section(QLatin1Char(' '), 0, 0);
        const QString participantSid = stream.section(QLatin1Char('|'), 0, 0);
        const QString trackSid = msid.section(QLatin1Char(' '), 1, 1);
        static_cast<Context *>(data)->post(
            [participantSid, trackSid](Private &self) { Q_EMIT self.q->trackReceived(participantSid, trackSid); });
    }

    // Travels with the promise of one readStats() call and is deleted by the promise's destroy
    // function, so onStats() copies out what its post needs.
    struct StatsRequest {
        Context context;
        ConnectionStats known;
        std::function<void(const ConnectionStats &)> done;
    };

    static void onStats(GstPromise *promise, gpointer data)
    {
        const auto &request = *static_cast<StatsRequest *>(data);
        ConnectionStats stats = request.known;
        // The promise has already changed when this runs, so the wait returns at once. Without a
        // reply the values known beforehand are passed on unchanged.
        if (gst_promise_wait(promise) == GST_PROMISE_RESULT_REPLIED)
            addConnectionStats(gst_promise_get_reply(promise), stats);
        request.context.post([stats, done = request.done](Private &self) {
            ConnectionStats completed = stats;
            // webrtcbin 1.22 leaves its codec entries empty: the pads say it.
            if (completed.codec.isEmpty() && self.webrtc)
                completed.codec = padCodec(self.webrtc);
            done(completed);
        });
    }

    static GstBusSyncReply onBusMessage(GstBus *, GstMessage *message, gpointer data)
    {
        const auto &context = *static_cast<Context *>(data);
        switch (GST_MESSAGE_TYPE(message)) {
        case GST_MESSAGE_ERROR: {
            // The handler gives up its own reference below, so the posted closure holds another
            // until reportError() has read the message.
            std::shared_ptr<GstMessage> held(gst_message_ref(message), gst_message_unref);
            context.post([held](Private &self) { self.reportError(held.get()); });
            break;
        }
        case GST_MESSAGE_WARNING: {
            GError *error = nullptr;
            gst_message_parse_warning(message, &error, nullptr);
            qCDebug(lcMedia) << "media warning:" << takeMessage(error);
            break;
        }
        case GST_MESSAGE_LATENCY:
            // Since each message is dropped here, nobody reads the bus later, and a latency change
            // has to be acted on from this handler. The pipeline is tested again because the work
            // runs later, on the owner's thread.
            context.post([](Private &self) {
                if (self.pipeline)
                    gst_bin_recalculate_latency(GST_BIN(self.pipeline));
            });
            break;
        default: break;
        }
        // A sync handler that drops a message owns it. Kept, each message
        // would hold its source element, and the pipeline through it.
        gst_message_unref(message);
        return GST_BUS_DROP;
    }
};

PeerConnection::PeerConnection(Role role, PeerSettings settings, std::shared_ptr<SpeakerOutput> speaker,
                               QObject *parent)
    : QObject(parent)
    , d(std::make_unique<Private>(this, role, std::move(settings), std::move(speaker)))
{
}

// Defined here, where Private is a complete type; destroying it runs teardown().
PeerConnection::~PeerConnection() = default;

// Calling it again while the pipeline exists succeeds and changes nothing; after closing it fails.
// Success means that the pipeline accepted the start, not that the peer is connected, which is
// reported later through stateChanged.
MediaResult<void> PeerConnection::start()
{
    if (auto ready = initialiseGStreamer(); !ready)
        return ready;
    if (d->state == State::closed)
        return MediaError{QStringLiteral("The peer connection is closed")};
    if (d->pipeline)
        return {};
    d->pipeline = gst_pipeline_new(d->role == Role::publisher ? "publisher" : "subscriber");
    // A new pipeline has a floating reference. Sinking it makes it the owned one that teardown()
    // drops.
    gst_object_ref_sink(d->pipeline);
    d->webrtc = makeWebrtcbin(d->settings);
    gst_bin_add(GST_BIN(d->pipeline), d->webrtc);
    if (d->role == Role::subscriber)
        buildReceiveBranch(d->pipeline, d->webrtc, d->speaker);

    d->negotiation = std::make_shared<Negotiation>(d->webrtc, d->bridge);
    d->channels = std::make_shared<DataChannels>(
        d->bridge, [this](const QString &label) { Q_EMIT dataChannelOpened(label); },
        [this](const QByteArray &packet) { Q_EMIT dataReceived(packet); });
    d->channels->watch(d->webrtc);
    d->connectCallbacks();

    // Only an outright failure counts: a state change that completes asynchronously is a normal
    // result.
    if (gst_element_set_state(d->pipeline, GST_STATE_PLAYING) == GST_STATE_CHANGE_FAILURE) {
        d->teardown();
        return MediaError{QStringLiteral("The media pipeline failed to start")};
    }
    d->setState(State::connecting);
    return {};
}

// Adds the send-only transceiver at most once and returns the same name on later calls. It has to
// exist when an offer is created for that offer to include it.
MediaResult<QString> PeerConnection::reserveMicrophoneSlot()
{
    if (!d->webrtc || d->role != Role::publisher)
        return MediaError{QStringLiteral("No publishing connection")};
    if (!d->microphoneSlot) {
        auto reserved = SendSlot::reserve(d->webrtc);
        if (!reserved)
            return reserved.error();
        d->microphoneSlot = std::move(reserved).value();
    }
    return d->microphoneSlot->cid;
}

MediaResult<QString> PeerConnection::attachMicrophone(const MicrophoneSource &source)
{
    if (d->microphone)
        return MediaError{QStringLiteral("The microphone is already attached")};
    // Reuses the slot if one was reserved, or reserves it now. If attaching then fails, the slot
    // stays, so another attempt keeps the same name.
    if (const auto reserved = reserveMicrophoneSlot(); !reserved)
        return reserved;
    auto attached =
        MicrophoneCapture::attach(d->pipeline, *d->microphoneSlot, source.input, source.turns, source.level);
    if (!attached)
        return attached.error();
    d->microphone = std::move(attached).value();
    return d->microphone->cid();
}

void PeerConnection::startSendingMicrophone()
{
    if (d->microphone)
        d->microphone->startSending();
}

bool PeerConnection::switchMicrophone(const std::optional<QString> &deviceId)
{
    return d->microphone && d->microphone->switchDevice(deviceId);
}

// Without an attached microphone this does nothing, and the wish is not remembered: a microphone
// attached later does not take it over.
void PeerConnection::setMicrophoneMuted(bool muted)
{
    if (d->microphone)
        d->microphone->setMuted(muted);
}

void PeerConnection::createOffer(MediaDone<QString> done)
{
    // With no negotiation, before start() or after teardown, the callback gets its error from
    // within this call. Otherwise it is handed on and called when the negotiation has its result.
    if (!d->negotiation) {
        done(MediaError{QStringLiteral("The peer connection is closed")});
        return;
    }
    d->negotiation->createOffer(std::move(done));
}

void PeerConnection::applyAnswer(const QString &sdp, MediaDone<void> done)
{
    if (!d->negotiation) {
        done(MediaError{QStringLiteral("The answer cannot be applied")});
        return;
    }
    d->negotiation->applyAnswer(sdp, std::move(done));
}

void PeerConnection::answerOffer(const QString &serverSdp, MediaDone<QString> done)
{
    if (!d->negotiation) {
        done(MediaError{QStringLiteral("The offer cannot be read")});
        return;
    }
    d->negotiation->answerOffer(serverSdp, std::move(done));
}

void PeerConnection::addRemoteCandidate(const Signal::IceCandidate &candidate)
{
    // An empty candidate is the end of candidates; webrtcbin 1.22 needs none.
    if (!d->webrtc || candidate.candidate.isEmpty())
        return;
    // With BUNDLE every candidate belongs to the first m-line's transport.
    const guint mline = static_cast<guint>(qMax(0, candidate.sdpMLineIndex.value_or(0)));
    // A missing or negative index becomes 0, while an index of 2 is passed on as 2.
    g_signal_emit_by_name(d->webrtc, "add-ice-candidate", mline, candidate.candidate.toUtf8().constData());
}

// Asks webrtcbin for its statistics and adds them to `known`. Without a connection it returns
// without calling `done`; otherwise `done` runs later on the owner's thread, provided the owner
// still exists.
void PeerConnection::readStats(ConnectionStats known, std::function<void(const ConnectionStats &)> done)
{
    if (!d->webrtc)
        return;
    auto *request = new Private::StatsRequest{{d->bridge, d.get()}, std::move(known), std::move(done)};
    auto *promise = gst_promise_new_with_change_func(
        Private::onStats, request, [](gpointer data) { delete static_cast<Private::StatsRequest *>(data); });
    // The null pad asks for the statistics of the whole connection instead of a single pad.
    g_signal_emit_by_name(d->webrtc, "get-stats", nullptr, promise);
    // Drops only the reference created here; webrtcbin keeps its own until it has replied.
    gst_promise_unref(promise);
}

PeerConnection::State PeerConnection::state() const
{
    return d->state;
}

// Empty before start() and after teardown, when there is no channel object to ask.
QStringList PeerConnection::openDataChannels() const
{
    return d->channels ? d->channels->openLabels() : QStringList();
}

void PeerConnection::close()
{
    if (d->state == State::closed)
        return;
    // Done before the state changes, so a slot reacting to closed finds the pipeline already gone.
    // The signal is emitted directly rather than through the bridge, so cutting the bridge does
    // not hold it back.
    d->teardown();
    d->setState(State::closed);
}

} // namespace Kelvra::LiveKit::Media
