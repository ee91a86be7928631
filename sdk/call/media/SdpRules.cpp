/*
 * Parses SDP text with GstSDP, reads or edits its m-lines and hands back plain Qt values; no state
 * is kept between calls. offeredAudio() lists what receiversToAdd() narrows down to the m-lines
 * that need a slot. holdInactiveSlots() and markInactive() form a pair: the mids the first
 * collects from the offer are those the second marks in the answer. Both edit through
 * rewriteDirections(), which returns its input as it was when that cannot be parsed.
 */
#include "call/media/SdpRules.h"

#include "call/media/GstSupport.h"

#include <gst/sdp/sdp.h>

#include <QUrl>

#include <memory>

namespace Kelvra::LiveKit::Media {

namespace {

struct SdpDeleter {
    void operator()(GstSDPMessage *message) const { gst_sdp_message_free(message); }
};
using SdpMessage = std::unique_ptr<GstSDPMessage, SdpDeleter>;

// `owned` takes the message before the parse, so a failed parse frees it too. Null on either
// failure: callers must test for it.
SdpMessage parse(const QString &sdp)
{
    GstSDPMessage *message = nullptr;
    if (gst_sdp_message_new(&message) != GST_SDP_OK)
        return nullptr;
    SdpMessage owned(message);
    const auto text = sdp.toUtf8();
    if (gst_sdp_message_parse_buffer(reinterpret_cast<const guint8 *>(text.constData()),
                                     static_cast<guint>(text.size()), message)
        != GST_SDP_OK)
        return nullptr;
    return owned;
}

// "111 OPUS/48000/2" -> (111, "OPUS")
std::optional<std::pair<int, QString>> rtpmap(const QString &value)
{
    const auto space = value.indexOf(u' ');
    // -1 means there is no space, 0 that nothing stands before it; both leave no payload type to
    // read.
    if (space <= 0)
        return std::nullopt;
    bool ok = false;
    const int pt = value.left(space).toInt(&ok);
    if (!ok)
        return std::nullopt;
    return std::pair{pt, value.mid(space + 1).section(u'/', 0, 0)};
}

bool isAudio(const GstSDPMedia *media)
{
    return text(gst_sdp_media_get_media(media)) == u"audio";
}

// The payload types and encoding names of one m-line's rtpmap attributes.
QList<std::pair<int, QString>> rtpmaps(const GstSDPMedia *media)
{
    QList<std::pair<int, QString>> maps;
    for (guint a = 0; a < gst_sdp_media_attributes_len(media); ++a) {
        const auto *attribute = gst_sdp_media_get_attribute(media, a);
        if (text(attribute->key) != u"rtpmap")
            continue;
        if (const auto map = rtpmap(text(attribute->value)))
            maps.append(*map);
    }
    return maps;
}

} // namespace

// An audio m-line without Opus is still listed, with `opusPayloadType` absent. `mlineIndex` counts
// m-lines of every kind: with video first and audio second, the audio entry gets 1.
QList<OfferedAudio> offeredAudio(const QString &sdp)
{
    QList<OfferedAudio> result;
    const auto message = parse(sdp);
    if (!message)
        return result;
    for (guint i = 0; i < gst_sdp_message_medias_len(message.get()); ++i) {
        const auto *media = gst_sdp_message_get_media(message.get(), i);
        if (!isAudio(media))
            continue;
        OfferedAudio audio{.mlineIndex = int(i), .mid = text(gst_sdp_media_get_attribute_val(media, "mid"))};
        for (const auto &[payloadType, name] : rtpmaps(media)) {
            if (name.compare(u"opus", Qt::CaseInsensitive) == 0) {
                audio.opusPayloadType = payloadType;
                break;
            }
        }
        result.append(audio);
    }
    return result;
}

QList<OfferedAudio> receiversToAdd(const QList<OfferedAudio> &offered, const QStringList &existingMids)
{
    QList<OfferedAudio> result;
    for (const auto &audio : offered) {
        // Tests that a payload type is present, not its value, so 0 would pass. An m-line without
        // a mid cannot be matched to a transceiver and is kept. Offered mids "0" and "1" with "0"
        // existing leave only "1".
        if (!audio.opusPayloadType || (!audio.mid.isEmpty() && existingMids.contains(audio.mid)))
            continue;
        result.append(audio);
    }
    return result;
}

QString opusReceiveCaps(int payloadType)
{
    return QStringLiteral("application/x-rtp, media=(string)audio, encoding-name=(string)OPUS, "
                          "clock-rate=(int)48000, payload=(int)%1")
        .arg(payloadType);
}

QString opusSendCaps()
{
    return QStringLiteral("application/x-rtp, media=(string)audio, encoding-name=(string)OPUS, "
                          "clock-rate=(int)48000, encoding-params=(string)2, payload=(int)111");
}

namespace {

// Rewrites the direction attribute of the m-lines `select` picks.
template <typename Select>
QString rewriteDirections(const QString &sdp, Select select, const char *direction)
{
    const auto message = parse(sdp);
    if (!message)
        return sdp;
    bool changed = false;
    for (guint i = 0; i < gst_sdp_message_medias_len(message.get()); ++i) {
        // The cast lets the edits land in the message owned here, which is what gets written out
        // below.
        auto *media = const_cast<GstSDPMedia *>(gst_sdp_message_get_media(message.get(), i));
        if (!select(media))
            continue;
        // Runs from the last attribute down, because removing one shifts those after it. Every
        // direction attribute goes, so the one added below is the only one left.
        for (guint a = gst_sdp_media_attributes_len(media); a-- > 0;) {
            const auto key = text(gst_sdp_media_get_attribute(media, a)->key);
            if (key == u"sendrecv" || key == u"sendonly" || key == u"recvonly" || key == u"inactive")
                gst_sdp_media_remove_attribute(media, a);
        }
        gst_sdp_media_add_attribute(media, direction, nullptr);
        changed = true;
    }
    // Without a match the original text goes back, not a re-serialized copy.
    if (!changed)
        return sdp;
    gchar *written = gst_sdp_message_as_text(message.get());
    const auto result = text(written);
    g_free(written);
    return result;
}

} // namespace

// The selector has a side effect: it records the mid of each m-line it picks, so the list and the
// rewritten offer cover the same m-lines.
HeldSlots holdInactiveSlots(const QString &offer)
{
    HeldSlots held;
    held.offerForWebrtcbin = rewriteDirections(
        offer,
        [&](const GstSDPMedia *media) {
            // LiveKit marks a slot whose track ended recvonly (it no longer
            // sends), or inactive.
            if (!isAudio(media)
                || (!gst_sdp_media_get_attribute_val(media, "inactive")
                    && !gst_sdp_media_get_attribute_val(media, "recvonly")))
                return false;
            held.inactiveMids.append(text(gst_sdp_media_get_attribute_val(media, "mid")));
            return true;
        },
        "sendonly");
    return held;
}

QString markInactive(const QString &answer, const QStringList &inactiveMids)
{
    if (inactiveMids.isEmpty())
        return answer;
    return rewriteDirections(
        answer,
        [&](const GstSDPMedia *media) {
            return inactiveMids.contains(text(gst_sdp_media_get_attribute_val(media, "mid")));
        },
        "inactive");
}

IceServerSettings webrtcbinIceServers(const QList<Signal::IceServer> &servers)
{
    IceServerSettings settings;
    for (const auto &server : servers) {
        for (const auto &url : server.urls) {
            // LiveKit writes "stun:host:port" and "turn:host:port?transport=udp".
            const auto scheme = url.section(u':', 0, 0).toLower();
            // Keeps everything after the first colon: "turn:host:3478?transport=udp" gives
            // "host:3478?transport=udp". Leading slashes are then stripped, so a URL already
            // written with "//" does not get them twice.
            auto rest = url.section(u':', 1);
            while (rest.startsWith(u'/'))
                rest.remove(0, 1);
            if (scheme == u"stun" || scheme == u"stuns") {
                if (settings.stunServer.isEmpty())
                    settings.stunServer = QStringLiteral("stun://") + rest.section(u'?', 0, 0);
            } else if (scheme == u"turn" || scheme == u"turns") {
                // Encoding keeps a ":" or "@" in the credentials from being read as a separator:
                // user "a:b" becomes "a%3Ab". The query stays on TURN URLs, where it names the
                // transport, but is cut from STUN ones.
                const auto user = QString::fromLatin1(QUrl::toPercentEncoding(server.username));
                const auto password = QString::fromLatin1(QUrl::toPercentEncoding(server.credential));
                settings.turnServers.append(QStringLiteral("%1://%2:%3@%4").arg(scheme, user, password, rest));
            }
        }
    }
    return settings;
}

} // namespace Kelvra::LiveKit::Media
