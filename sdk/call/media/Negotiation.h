#pragma once

// Offers and answers through webrtcbin's promise signals. Each reply comes
// on a GStreamer thread and is handed to the owner's thread through the
// bridge; a reply that arrives after the negotiation is gone is dropped.

#include "call/media/MediaError.h"

#include <gst/gst.h>

#include <QStringList>

#include <functional>
#include <memory>

namespace Kelvra::LiveKit::Media {

class ThreadBridge;

class Negotiation : public std::enable_shared_from_this<Negotiation> {
public:
    // `webrtc` must outlive this object.
    Negotiation(GstElement *webrtc, std::shared_ptr<ThreadBridge> bridge);

    // Creates an offer and sets it as the local description.
    void createOffer(MediaDone<QString> done);
    // Applies the remote answer to our offer.
    void applyAnswer(const QString &sdp, MediaDone<void> done);
    // Applies a server offer and answers it (set as local): Opus only, with
    // the offered payload type, and ended slots answered inactive.
    void answerOffer(const QString &serverSdp, MediaDone<QString> done);

private:
    using Replied = std::function<void(const GstStructure *reply)>;
    struct Pending;

    // Emits `signal` with a promise; `replied` runs on the owner's thread.
    void run(const char *signal, void *description, Replied replied);
    void setLocalFromReply(const GstStructure *reply, const char *field, MediaDone<QString> done);
    void addReceivers(const QString &offer);
    QStringList transceiverMids() const;

    static void onReplied(GstPromise *promise, gpointer data);

    GstElement *m_webrtc;
    std::shared_ptr<ThreadBridge> m_bridge;
};

} // namespace Kelvra::LiveKit::Media
