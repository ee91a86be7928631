/*
 * Carries data channel signals from webrtcbin's threads to the owner's thread. watch() hooks the
 * element, and each announced channel then gets its own message and ready-state handlers. The
 * handlers copy what they need and touch the object's members only inside a posted function, so
 * the lists need no lock.
 */
#include "call/media/DataChannels.h"

#include "call/media/GstSupport.h"
#include "call/media/ThreadBridge.h"
#include "common/Logging.h"

#define GST_USE_UNSTABLE_API
#include <gst/webrtc/webrtc.h>

#define lcMedia ::Kelvra::peerConnectionLog

namespace Kelvra::LiveKit::Media {

// What each GStreamer callback holds: the way to the owner's thread, and the
// channels object, which may be gone by the time a post runs there.
struct DataChannels::Watcher {
    std::shared_ptr<ThreadBridge> bridge;
    std::weak_ptr<DataChannels> channels;

    template <typename Function>
    void post(Function function) const
    {
        // The weak pointer is locked only when the post runs: a queued post does not prolong the
        // object's life, yet `self` keeps it alive through the call.
        bridge->post([channels = channels, function = std::move(function)] {
            if (const auto self = channels.lock())
                function(*self);
        });
    }
};

DataChannels::DataChannels(std::shared_ptr<ThreadBridge> bridge, Opened opened, Received received)
    : m_bridge(std::move(bridge))
    , m_opened(std::move(opened))
    , m_received(std::move(received))
{
}

void DataChannels::watch(GstElement *webrtc)
{
    // weak_from_this() is empty unless a shared_ptr already owns this object, and then each post
    // would do nothing.
    connectWithData(webrtc, "on-data-channel", G_CALLBACK(onDataChannel), Watcher{m_bridge, weak_from_this()});
}

void DataChannels::onDataChannel(GstElement *, GObject *channel, gpointer data)
{
    const auto &watcher = *static_cast<Watcher *>(data);
    connectWithData(channel, "on-message-data", G_CALLBACK(onMessageData), watcher);
    connectWithData(channel, "on-message-string", G_CALLBACK(onMessageString), watcher);
    connectWithData(channel, "notify::ready-state", G_CALLBACK(onReadyState), watcher);
    // The signal only lends the channel. This extra reference keeps it alive until the post has
    // stored it, and goes with the last copy of `held`.
    std::shared_ptr<GObject> held(G_OBJECT(g_object_ref(channel)), g_object_unref);
    watcher.post([held](DataChannels &self) { self.m_channels.append(held); });
    // A channel may already be open when announced, and then no later notify would tell. Checking
    // after the handlers are connected leaves no gap between the two.
    postIfOpen(channel, watcher);
}

void DataChannels::onMessageData(GObject *, GBytes *bytes, gpointer data)
{
    if (!bytes)
        return;
    gsize size = 0;
    const auto *raw = static_cast<const char *>(g_bytes_get_data(bytes, &size));
    // Copied with its size, because `bytes` is only lent for the signal and may contain zero
    // bytes.
    QByteArray packet(raw, static_cast<qsizetype>(size));
    static_cast<Watcher *>(data)->post([packet](DataChannels &self) { self.m_received(packet); });
}

void DataChannels::onMessageString(GObject *, gchar *message, gpointer data)
{
    // A null message arrives as an empty packet, through the same callback as binary data.
    QByteArray packet(message ? message : "");
    static_cast<Watcher *>(data)->post([packet](DataChannels &self) { self.m_received(packet); });
}

void DataChannels::onReadyState(GObject *channel, GParamSpec *, gpointer data)
{
    postIfOpen(channel, *static_cast<Watcher *>(data));
}

void DataChannels::postIfOpen(GObject *channel, const Watcher &watcher)
{
    GstWebRTCDataChannelState state = GST_WEBRTC_DATA_CHANNEL_STATE_CLOSED;
    gchar *label = nullptr;
    g_object_get(channel, "ready-state", &state, "label", &label, nullptr);
    const auto name = text(label);
    g_free(label);
    if (state != GST_WEBRTC_DATA_CHANNEL_STATE_OPEN)
        return;
    watcher.post([name](DataChannels &self) {
        // The check on announcement and a later notify can both report one channel; the list lets
        // m_opened run once per label.
        if (self.m_open.contains(name))
            return;
        self.m_open.append(name);
        qCDebug(lcMedia) << "data channel open:" << name;
        self.m_opened(name);
    });
}

} // namespace Kelvra::LiveKit::Media
