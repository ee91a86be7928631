#pragma once

// Small conversions between GLib/GStreamer values and Qt's, shared by the
// media units.

#include <gst/gst.h>

#include <QString>

#include <memory>
#include <utility>

namespace Kelvra::LiveKit::Media {

inline QString text(const char *value)
{
    return value ? QString::fromUtf8(value) : QString();
}

// The message of `error` (empty without one); frees it.
inline QString takeMessage(GError *&error)
{
    const auto message = text(error ? error->message : nullptr);
    g_clear_error(&error);
    return message;
}

inline GstCaps *capsFrom(const QString &description)
{
    return gst_caps_from_string(description.toUtf8().constData());
}

// Connects `handler` to `signal` of `instance` with its own copy of `data`,
// which lives as long as the connection (GStreamer may call the handler on
// any of its threads until the instance is gone).
template <typename Data>
void connectWithData(gpointer instance, const char *signal, GCallback handler, Data data)
{
    g_signal_connect_data(
        instance, signal, handler, new Data(std::move(data)),
        [](gpointer owned, GClosure *) { delete static_cast<Data *>(owned); }, GConnectFlags(0));
}

} // namespace Kelvra::LiveKit::Media
