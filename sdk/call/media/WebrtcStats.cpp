/*
 * Sorts the entries of a webrtcbin report by type and fills in the connection figures that are
 * still absent. Received streams are read first, then the remote side's reports on what is sent,
 * so the latter only fill gaps. A figure once set is not overwritten, which lets several reports
 * be applied to the same stats in order of preference. padCodec() is a separate way to the codec
 * name, through the caps on the element's pads.
 */
#include "call/media/WebrtcStats.h"

#include "call/media/GstSupport.h"

#define GST_USE_UNSTABLE_API
#include <gst/webrtc/webrtc.h>

#include <QHash>
#include <QList>

namespace Kelvra::LiveKit::Media {

namespace {

// A counter or figure of any of the numeric types webrtcbin uses for it
// (packets-lost is a signed int in one entry and a 64-bit unsigned in
// another).
std::optional<double> number(const GstStructure *entry, const char *field)
{
    // A missing field and one of an unexpected type both come back as absent, so callers can tell
    // "not reported" from zero.
    const GValue *value = gst_structure_get_value(entry, field);
    if (!value)
        return std::nullopt;
    switch (G_VALUE_TYPE(value)) {
    case G_TYPE_DOUBLE: return g_value_get_double(value);
    case G_TYPE_FLOAT: return g_value_get_float(value);
    case G_TYPE_INT: return g_value_get_int(value);
    case G_TYPE_UINT: return g_value_get_uint(value);
    case G_TYPE_INT64: return static_cast<double>(g_value_get_int64(value));
    case G_TYPE_UINT64: return static_cast<double>(g_value_get_uint64(value));
    default: return std::nullopt;
    }
}

std::optional<GstWebRTCStatsType> statsType(const GstStructure *entry)
{
    gint type = 0;
    if (!gst_structure_get_enum(entry, "type", GST_TYPE_WEBRTC_STATS_TYPE, &type))
        return std::nullopt;
    return static_cast<GstWebRTCStatsType>(type);
}

// "OPUS" -> "opus". The name comes from the server's description: kept
// to 32 letters, digits, "-", "_" and ".".
QString safeCodecName(const QString &encodingName)
{
    QString name;
    for (const QChar character : encodingName.left(32).toLower()) {
        // isLetterOrNumber() also accepts letters outside ASCII, hence the second test. The cut to
        // 32 comes before the filter, so dropped characters count towards it.
        if ((character.isLetterOrNumber() && character.unicode() < 128) || QStringLiteral("-_.").contains(character))
            name += character;
    }
    return name;
}

// "audio/OPUS" -> "opus"
QString codecName(const GstStructure *codec)
{
    const QString mime = text(gst_structure_get_string(codec, "mime-type"));
    // Without a slash indexOf() gives -1, so mid(0) keeps the whole text; for "audio/OPUS" it
    // gives 5 and mid(6) is "OPUS".
    return safeCodecName(mime.mid(mime.indexOf(QLatin1Char('/')) + 1));
}

// Called for one pad after another; returning false ends the walk, so the first pad with a usable
// name decides. The caps come with a reference that has to be released.
gboolean findPadCodec(GstElement *, GstPad *pad, gpointer data)
{
    auto &codec = *static_cast<QString *>(data);
    if (GstCaps *caps = gst_pad_get_current_caps(pad)) {
        if (!gst_caps_is_empty(caps))
            codec = safeCodecName(text(gst_structure_get_string(gst_caps_get_structure(caps, 0), "encoding-name")));
        gst_caps_unref(caps);
    }
    return codec.isEmpty();
}

// The pointers are borrowed from the report and are valid only as long as it is.
struct Entries {
    QList<const GstStructure *> inbound;
    QList<const GstStructure *> remoteInbound;
    QHash<QString, const GstStructure *> codecs; // by id
};

Entries entriesOf(const GstStructure *report)
{
    Entries entries;
    const int fields = gst_structure_n_fields(report);
    for (int i = 0; i < fields; ++i) {
        const GValue *value = gst_structure_get_value(report, gst_structure_nth_field_name(report, i));
        if (!value || G_VALUE_TYPE(value) != GST_TYPE_STRUCTURE)
            continue;
        const GstStructure *entry = gst_value_get_structure(value);
        // An entry without a readable type compares unequal to all three and is left out.
        const auto type = statsType(entry);
        if (type == GST_WEBRTC_STATS_INBOUND_RTP)
            entries.inbound.append(entry);
        else if (type == GST_WEBRTC_STATS_REMOTE_INBOUND_RTP)
            entries.remoteInbound.append(entry);
        else if (type == GST_WEBRTC_STATS_CODEC)
            entries.codecs.insert(text(gst_structure_get_string(entry, "id")), entry);
    }
    return entries;
}

} // namespace

void addConnectionStats(const GstStructure *report, ConnectionStats &stats)
{
    if (!report)
        return;
    const Entries entries = entriesOf(report);

    // The audio received: the worst jitter of its streams, their losses
    // together, and the codec of the first that names one.
    double lost = 0;
    double received = 0;
    std::optional<double> jitter;
    QString codec;
    for (const GstStructure *inbound : entries.inbound) {
        // Seconds become milliseconds and the largest wins: streams at 0.004 and 0.012 give 12 ms.
        // With no jitter reported the value stays absent instead of 0.
        if (const auto seconds = number(inbound, "jitter"))
            jitter = std::max(jitter.value_or(0), *seconds * 1000);
        // The count can be negative, as RTP counts duplicates as received. Clamping each stream
        // keeps one stream's duplicates from hiding another's losses.
        lost += std::max(0.0, number(inbound, "packets-lost").value_or(0));
        received += number(inbound, "packets-received").value_or(0);
        if (codec.isEmpty()) {
            // An id that matches no codec entry gives a null pointer, and the next stream is
            // tried.
            if (const GstStructure *entry = entries.codecs.value(text(gst_structure_get_string(inbound, "codec-id"))))
                codec = codecName(entry);
        }
    }
    if (!stats.jitterMs)
        stats.jitterMs = jitter;
    // 5 lost and 95 received give 5 percent. Before any packet the figure stays absent, which also
    // avoids dividing by zero.
    if (!stats.packetLossPercent && lost + received > 0)
        stats.packetLossPercent = lost / (lost + received) * 100;
    if (stats.codec.isEmpty())
        stats.codec = codec;

    // The audio sent, as the server's receiver reports describe it.
    for (const GstStructure *remote : entries.remoteInbound) {
        // Each figure is taken from the first entry that has it, so they may come from different
        // entries. Here the loss is already a fraction: 0.02 becomes 2 percent.
        if (!stats.roundTripMs) {
            if (const auto seconds = number(remote, "round-trip-time"))
                stats.roundTripMs = *seconds * 1000;
        }
        if (!stats.jitterMs) {
            if (const auto seconds = number(remote, "jitter"))
                stats.jitterMs = *seconds * 1000;
        }
        if (!stats.packetLossPercent) {
            if (const auto fraction = number(remote, "fraction-lost"))
                stats.packetLossPercent = *fraction * 100;
        }
    }
    if (stats.codec.isEmpty()) {
        // A sending connection's codec: what is sent is what is received.
        for (const GstStructure *entry : entries.codecs) {
            // QHash has no fixed order, so with several named codecs it is not defined which one
            // is taken.
            if (const QString name = codecName(entry); !name.isEmpty()) {
                stats.codec = name;
                break;
            }
        }
    }
}

QString padCodec(GstElement *webrtc)
{
    QString codec;
    gst_element_foreach_src_pad(webrtc, findPadCodec, &codec);
    // Sink pads are asked only when no source pad named a codec.
    if (codec.isEmpty())
        gst_element_foreach_sink_pad(webrtc, findPadCodec, &codec);
    return codec;
}

} // namespace Kelvra::LiveKit::Media
