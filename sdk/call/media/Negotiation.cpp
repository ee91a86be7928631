/*
 * Drives webrtcbin's offer and answer exchange as a chain of asynchronous steps. Each step goes
 * through run(), which emits a signal with a promise; onReplied() takes the reply on whichever
 * thread answers and posts it to the owner's thread, where the next step starts. Our own offer is
 * created and then set as local. A server's offer is set as remote, gets its receivers, and only
 * then is an answer created and set as local. If the Negotiation is gone when a post runs, the
 * chain ends without calling `done`.
 */
#include "call/media/Negotiation.h"

#include "call/media/GstSupport.h"
#include "call/media/SdpRules.h"
#include "call/media/ThreadBridge.h"

#define GST_USE_UNSTABLE_API
#include <gst/sdp/sdp.h>
#include <gst/webrtc/webrtc.h>

namespace Kelvra::LiveKit::Media {

namespace {

using StructurePtr = std::shared_ptr<GstStructure>;

// What a failed promise says; empty for a reply without an error.
QString replyError(const GstStructure *reply)
{
    // A null reply yields text too, so the steps that set a description, which take a null reply
    // as done, test the pointer as well.
    if (!reply)
        return QStringLiteral("webrtcbin gave no reply");
    if (gst_structure_has_field(reply, "error")) {
        GError *error = nullptr;
        gst_structure_get(reply, "error", G_TYPE_ERROR, &error, nullptr);
        const auto message = takeMessage(error);
        // Never empty when the field exists, because an empty string tells the callers there was
        // no error.
        return message.isEmpty() ? QStringLiteral("unknown error") : message;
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

// Returns null when the text does not parse. On success the description takes over `message`, so
// only the failure path frees it; the caller frees the description.
GstWebRTCSessionDescription *parseDescription(GstWebRTCSDPType type, const QString &sdp)
{
    GstSDPMessage *message = nullptr;
    gst_sdp_message_new(&message);
    const auto bytes = sdp.toUtf8();
    if (gst_sdp_message_parse_buffer(reinterpret_cast<const guint8 *>(bytes.constData()),
                                     static_cast<guint>(bytes.size()), message)
        != GST_SDP_OK) {
        gst_sdp_message_free(message);
        return nullptr;
    }
    return gst_webrtc_session_description_new(type, message);
}

} // namespace

// What one promise carries until its reply. It holds the bridge itself, so that a reply can be
// posted even after the Negotiation is gone.
struct Negotiation::Pending {
    std::weak_ptr<Negotiation> negotiation;
    std::shared_ptr<ThreadBridge> bridge;
    Replied replied;
};

Negotiation::Negotiation(GstElement *webrtc, std::shared_ptr<ThreadBridge> bridge)
    : m_webrtc(webrtc)
    , m_bridge(std::move(bridge))
{
}

void Negotiation::onReplied(GstPromise *promise, gpointer data)
{
    const auto &pending = *static_cast<Pending *>(data);
    StructurePtr reply;
    if (gst_promise_wait(promise) == GST_PROMISE_RESULT_REPLIED) {
        // The structure belongs to the promise, which may be freed before the post runs, hence the
        // copy. Without a reply the pointer stays null.
        if (const auto *structure = gst_promise_get_reply(promise))
            reply = StructurePtr(gst_structure_copy(structure), gst_structure_free);
    }
    pending.bridge->post([negotiation = pending.negotiation, replied = pending.replied, reply] {
        // The steps capture a bare `this`, so they may run only if the object still exists.
        if (negotiation.lock())
            replied(reply.get());
    });
}

// Starts one step. `description` is the description to set or, for the create signals, the
// options, where null means none.
void Negotiation::run(const char *signal, void *description, Replied replied)
{
    auto *pending = new Pending{weak_from_this(), m_bridge, std::move(replied)};
    // The promise owns `pending` from here on and deletes it when its last reference goes.
    auto *promise = gst_promise_new_with_change_func(onReplied, pending,
                                                     [](gpointer data) { delete static_cast<Pending *>(data); });
    g_signal_emit_by_name(m_webrtc, signal, description, promise);
    gst_promise_unref(promise);
}

// Sets the description webrtcbin made, the `field` ("offer" or "answer") of
// a create-offer or create-answer reply, as the local one.
void Negotiation::setLocalFromReply(const GstStructure *reply, const char *field, MediaDone<QString> done)
{
    GstWebRTCSessionDescription *description = nullptr;
    if (reply)
        gst_structure_get(reply, field, GST_TYPE_WEBRTC_SESSION_DESCRIPTION, &description, nullptr);
    // Covers a missing reply as well as one that carries an error instead of the field.
    if (!description) {
        done(MediaError{QStringLiteral("webrtcbin made no %1: %2").arg(QLatin1String(field), replyError(reply))});
        return;
    }
    // The SDP text is taken now, since the description is freed below and the reply may come
    // later.
    run("set-local-description", description,
        [sdp = sdpText(description), done = std::move(done)](const GstStructure *setReply) {
            if (const auto error = replyError(setReply); setReply && !error.isEmpty())
                done(MediaError{error});
            else
                done(sdp);
        });
    gst_webrtc_session_description_free(description);
}

// Reports the offer's text only after the step that sets it as the local description has been
// answered without an error.
void Negotiation::createOffer(MediaDone<QString> done)
{
    run("create-offer", nullptr,
        [this, done = std::move(done)](const GstStructure *reply) { setLocalFromReply(reply, "offer", done); });
}

// Needs an offer of ours to be pending. Unreadable text makes `done` run before this method
// returns; other outcomes arrive later through the bridge.
void Negotiation::applyAnswer(const QString &sdp, MediaDone<void> done)
{
    auto *answer = parseDescription(GST_WEBRTC_SDP_TYPE_ANSWER, sdp);
    if (!answer) {
        done(MediaError{QStringLiteral("The answer cannot be applied")});
        return;
    }
    run("set-remote-description", answer, [done = std::move(done)](const GstStructure *reply) {
        if (const auto error = replyError(reply); reply && !error.isEmpty())
            done(MediaError{error});
        else
            done({});
    });
    gst_webrtc_session_description_free(answer);
}

void Negotiation::answerOffer(const QString &serverSdp, MediaDone<QString> serverDone)
{
    const auto held = holdInactiveSlots(serverSdp);
    // webrtcbin works on the rewritten offer, so its answer passes through markInactive() with the
    // mids noted beforehand. Errors go on unchanged.
    MediaDone<QString> done = [serverDone = std::move(serverDone),
                               inactive = held.inactiveMids](MediaResult<QString> answer) {
        if (answer)
            serverDone(markInactive(*answer, inactive));
        else
            serverDone(std::move(answer));
    };
    auto *offer = parseDescription(GST_WEBRTC_SDP_TYPE_OFFER, held.offerForWebrtcbin);
    if (!offer) {
        done(MediaError{QStringLiteral("The offer cannot be read")});
        return;
    }
    run("set-remote-description", offer,
        [this, done = std::move(done), sdp = held.offerForWebrtcbin](const GstStructure *reply) {
            if (const auto error = replyError(reply); reply && !error.isEmpty()) {
                done(MediaError{error});
                return;
            }
            // Reads the same rewritten text webrtcbin was given, not the server's original.
            addReceivers(sdp);
            run("create-answer", nullptr,
                [this, done](const GstStructure *answerReply) { setLocalFromReply(answerReply, "answer", done); });
        });
    gst_webrtc_session_description_free(offer);
}

// Between set-remote-description and create-answer: a receive-only,
// Opus-only slot per new audio m-line, so the answer accepts exactly the
// offered Opus payload type (and no RED).
void Negotiation::addReceivers(const QString &offer)
{
    for (const auto &audio : receiversToAdd(offeredAudio(offer), transceiverMids())) {
        // The dereference relies on receiversToAdd() returning only entries that have an Opus
        // payload type.
        auto *caps = capsFrom(opusReceiveCaps(*audio.opusPayloadType));
        GstWebRTCRTPTransceiver *transceiver = nullptr;
        g_signal_emit_by_name(m_webrtc, "add-transceiver", GST_WEBRTC_RTP_TRANSCEIVER_DIRECTION_RECVONLY, caps,
                              &transceiver);
        gst_caps_unref(caps);
        // The signal hands back a reference that is not needed here; webrtcbin keeps its own.
        if (transceiver)
            gst_object_unref(transceiver);
    }
}

// Lists only transceivers that already have a mid: three with "0", none and "1" give "0" and "1".
QStringList Negotiation::transceiverMids() const
{
    QStringList mids;
    GArray *transceivers = nullptr;
    g_signal_emit_by_name(m_webrtc, "get-transceivers", &transceivers);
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
    // The array holds the references to its entries, so the loop releases none itself.
    g_array_unref(transceivers);
    return mids;
}

} // namespace Kelvra::LiveKit::Media
