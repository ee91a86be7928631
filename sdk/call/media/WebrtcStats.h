#pragma once

// Reads the figures of ConnectionStats out of a webrtcbin "get-stats"
// reply: one structure whose fields are the stats entries, each a
// GstStructure with a "type" (GstWebRTCStatsType). Used are "inbound-rtp"
// (jitter in seconds, packets-lost, packets-received, codec-id),
// "remote-inbound-rtp" (round-trip-time and jitter in seconds,
// fraction-lost from 0 to 1) and "codec" (mime-type, "audio/OPUS"; empty
// in webrtcbin 1.22's reports, see padCodec).

#include "call/room/ConnectionStats.h"

#include <gst/gst.h>

namespace Kelvra::LiveKit::Media {

// Fills the figures of `stats` still absent from `report` (may be null).
// The figures of the audio received come first: read the receiving
// connection's report, then the sending one's.
void addConnectionStats(const GstStructure *report, ConnectionStats &stats);

// The codec of what `webrtc` receives (its source pads' RTP caps,
// "encoding-name"), else of what it sends; empty before media flows.
QString padCodec(GstElement *webrtc);

} // namespace Kelvra::LiveKit::Media
