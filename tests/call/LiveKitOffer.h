/*
 * Supplies a fixed session description as a string, so that code which reads or answers an offer
 * can be tested without a server.
 */
#pragma once

// A subscriber offer as LiveKit (pion) writes it: data channels first, then
// one audio m-line per subscribed track offering Opus and RED.

#include <QString>

// The BUNDLE group names mids 0 and 1, so data and audio share one transport and repeat the same
// ICE credentials. Payload 63 is RED, and its "111/111" refers to the Opus payload 111, so the two
// numbers must change together. Lines end in CR LF, as SDP requires.
inline QString serverOffer()
{
    return QStringLiteral(
        "v=0\r\n"
        "o=- 4215775240449105457 2 IN IP4 0.0.0.0\r\n"
        "s=-\r\n"
        "t=0 0\r\n"
        "a=msid-semantic:WMS*\r\n"
        "a=fingerprint:sha-256 5A:0D:97:9C:32:73:8D:8C:23:6B:52:87:5C:1B:74:62:CF:8C:31:9D:59:F0:39:5C:A6:9F:23:AE:B3:EE:76:2A\r\n"
        "a=ice-lite\r\n"
        "a=group:BUNDLE 0 1\r\n"
        "m=application 9 UDP/DTLS/SCTP webrtc-datachannel\r\n"
        "c=IN IP4 0.0.0.0\r\n"
        "a=setup:actpass\r\n"
        "a=mid:0\r\n"
        "a=sendrecv\r\n"
        "a=sctp-port:5000\r\n"
        "a=max-message-size:65535\r\n"
        "a=ice-ufrag:EsAwAHfdtXvAdbhA\r\n"
        "a=ice-pwd:tTdUDQTQtGwnqATZYuZJpNJTmXmaGvDo\r\n"
        "m=audio 9 UDP/TLS/RTP/SAVPF 111 63\r\n"
        "c=IN IP4 0.0.0.0\r\n"
        "a=setup:actpass\r\n"
        "a=mid:1\r\n"
        "a=ice-ufrag:EsAwAHfdtXvAdbhA\r\n"
        "a=ice-pwd:tTdUDQTQtGwnqATZYuZJpNJTmXmaGvDo\r\n"
        "a=rtcp-mux\r\n"
        "a=rtcp-rsize\r\n"
        "a=rtpmap:111 opus/48000/2\r\n"
        "a=fmtp:111 minptime=10;useinbandfec=1\r\n"
        "a=rtpmap:63 red/48000/2\r\n"
        "a=fmtp:63 111/111\r\n"
        "a=ssrc:3735928559 cname:PA_agent\r\n"
        "a=ssrc:3735928559 msid:PA_agent|TR_AMx TR_AMx\r\n"
        "a=msid:PA_agent|TR_AMx TR_AMx\r\n"
        "a=sendonly\r\n");
}
