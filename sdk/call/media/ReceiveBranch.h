#pragma once

// The subscriber's receiving side: every remote audio track decoded into one
// mixer, whose output goes to the speaker output (or nowhere without one).

#include <gst/gst.h>

#include <memory>

namespace Kelvra::LiveKit::Media {

class SpeakerOutput;

// Adds the mixer and its way to `speaker` to `pipeline`, and links each
// source pad `webrtc` adds to the mixer through a decoding branch of its own.
// `speaker` may be null: received audio is then discarded.
void buildReceiveBranch(GstElement *pipeline, GstElement *webrtc, const std::shared_ptr<SpeakerOutput> &speaker);

} // namespace Kelvra::LiveKit::Media
