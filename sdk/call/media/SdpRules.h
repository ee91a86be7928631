#pragma once

// The SDP and caps decisions of the room client's media, as pure functions
// over SDP text so they can be checked without a network.

#include "call/signalling/SignalMessages.h"

#include <QList>
#include <QString>
#include <QStringList>

#include <optional>

namespace Kelvra::LiveKit::Media {

// An audio m-line of a remote offer.
struct OfferedAudio {
    int mlineIndex = 0;
    QString mid;
    std::optional<int> opusPayloadType; // absent: the m-line offers no Opus
    bool operator==(const OfferedAudio &) const = default;
};

// The audio m-lines of `sdp`, in order. Empty for unreadable SDP.
QList<OfferedAudio> offeredAudio(const QString &sdp);

// The audio m-lines that still need a receive slot: webrtcbin 1.22 creates
// no transceivers when it sets a remote offer, and the slot it makes on its
// own while answering accepts every offered codec (RED included). Each Opus
// m-line whose mid no existing transceiver carries gets one.
QList<OfferedAudio> receiversToAdd(const QList<OfferedAudio> &offered, const QStringList &existingMids);

// codec-preferences for a receive-only Opus slot answering payload type `pt`.
// GstSDP writes encoding names upper-case.
QString opusReceiveCaps(int payloadType);

// The caps the microphone's RTP payloader produces, also the publishing
// transceiver's codec preferences. LiveKit (pion) matches OPUS/48000/2.
QString opusSendCaps();

// webrtcbin 1.22 refuses to bring a slot back from inactive ("transceiver
// direction changes are not implemented"), yet LiveKit re-offers the slot
// of an ended track (which it marks recvonly: it no longer sends) for the
// next track. So webrtcbin is never shown an audio m-line that stopped
// sending: it sees it still sending (no EOS, no direction change), and the
// answer LiveKit gets says inactive for it, as it must.
struct HeldSlots {
    QString offerForWebrtcbin; // the offer with such m-lines shown as sendonly
    QStringList inactiveMids; // the audio m-lines the server stopped sending on
};
HeldSlots holdInactiveSlots(const QString &offer);
// `answer` with the m-lines of `inactiveMids` marked inactive.
QString markInactive(const QString &answer, const QStringList &inactiveMids);

// webrtcbin's ICE server settings made from LiveKit's ICE servers: the first
// STUN URL as stun://host:port and every TURN URL as turn(s)://user:pass@host:port
// with user and password percent-encoded.
struct IceServerSettings {
    QString stunServer;
    QStringList turnServers;
    bool operator==(const IceServerSettings &) const = default;
};
IceServerSettings webrtcbinIceServers(const QList<Signal::IceServer> &servers);

} // namespace Kelvra::LiveKit::Media
