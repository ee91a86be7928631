#pragma once

// The data channels the server opens on a connection: which of them are
// open, and what arrives on them, reported on the owner's thread.

#include <gst/gst.h>

#include <QByteArray>
#include <QList>
#include <QStringList>

#include <functional>
#include <memory>

namespace Kelvra::LiveKit::Media {

class ThreadBridge;

class DataChannels : public std::enable_shared_from_this<DataChannels> {
public:
    using Opened = std::function<void(const QString &label)>;
    using Received = std::function<void(const QByteArray &packet)>;

    DataChannels(std::shared_ptr<ThreadBridge> bridge, Opened opened, Received received);

    // Listens for the channels `webrtc` announces (the server's arrive with
    // its first offer: watch before that).
    void watch(GstElement *webrtc);
    QStringList openLabels() const { return m_open; }

private:
    struct Watcher;
    static void onDataChannel(GstElement *, GObject *channel, gpointer data);
    static void onMessageData(GObject *, GBytes *bytes, gpointer data);
    static void onMessageString(GObject *, gchar *message, gpointer data);
    static void onReadyState(GObject *channel, GParamSpec *, gpointer data);
    static void postIfOpen(GObject *channel, const Watcher &watcher);

    std::shared_ptr<ThreadBridge> m_bridge;
    Opened m_opened;
    Received m_received;
    QList<std::shared_ptr<GObject>> m_channels; // kept alive while open
    QStringList m_open;
};

} // namespace Kelvra::LiveKit::Media
