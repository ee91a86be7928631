/*
 * Measures loudness by cutting a buffer into 10 ms windows and taking the RMS of each over all
 * channels together. The probe entry point finds the format from the pad's caps and maps the
 * buffer, then hands over to the plain one. That one picks the sample type for the shared scan.
 */
#include "call/media/AudioLevels.h"

#include <algorithm>
#include <cmath>

namespace Kelvra::LiveKit::Media {

namespace {

template <typename Sample>
double normalised(Sample sample)
{
    if constexpr (std::is_same_v<Sample, gint16>)
        return sample / 32768.0;
    else
        return static_cast<double>(sample);
}

template <typename Sample>
BufferLevels scan(const Sample *samples, gsize frames, int channels, int rate)
{
    using std::chrono::nanoseconds;
    const auto at = [rate](gsize frame) {
        return nanoseconds(static_cast<std::int64_t>(frame) * 1'000'000'000 / rate);
    };
    // At 48000 Hz this is 480 frames. The minimum of 1 keeps the loop advancing at rates below 100
    // Hz.
    const gsize window = std::max(1, rate / 100);
    BufferLevels levels;
    levels.duration = at(frames);
    for (gsize first = 0; first < frames; first += window) {
        const gsize last = std::min(frames, first + window);
        double sum = 0;
        for (gsize i = first * channels; i < last * channels; ++i) {
            const double value = normalised(samples[i]);
            sum += value * value;
        }
        // Divides by the window's real length, so a short last window is not read as quieter.
        const double rms = std::sqrt(sum / double((last - first) * channels));
        // The floor turns digital silence into -120 dBFS instead of minus infinity.
        const double dbfs = 20.0 * std::log10(std::max(rms, 1e-6));
        levels.peakFrameDbfs = std::max(levels.peakFrameDbfs, dbfs);
        // With three windows and only the middle one loud, firstAudible is 10 ms and
        // lastAudibleEnd 20 ms.
        if (dbfs > audibleLevelDbfs) {
            if (!levels.firstAudible)
                levels.firstAudible = at(first);
            levels.lastAudibleEnd = at(last);
        }
    }
    return levels;
}

} // namespace

std::optional<BufferLevels> measureLevels(const GstAudioInfo &info, const guint8 *data, gsize size)
{
    const int channels = GST_AUDIO_INFO_CHANNELS(&info);
    const int rate = GST_AUDIO_INFO_RATE(&info);
    const int stride = GST_AUDIO_INFO_BPF(&info);
    if (channels <= 0 || rate <= 0 || stride <= 0)
        return std::nullopt;
    // Whole frames only: 1920 bytes of stereo S16, 4 bytes a frame, give 480.
    const gsize frames = size / stride;
    switch (GST_AUDIO_INFO_FORMAT(&info)) {
    case GST_AUDIO_FORMAT_S16: return scan(reinterpret_cast<const gint16 *>(data), frames, channels, rate);
    case GST_AUDIO_FORMAT_F32: return scan(reinterpret_cast<const float *>(data), frames, channels, rate);
    default: return std::nullopt;
    }
}

std::optional<BufferLevels> measureProbedBuffer(GstPad *pad, GstPadProbeInfo *probe)
{
    GstCaps *caps = gst_pad_get_current_caps(pad);
    GstAudioInfo info;
    const bool known = caps && gst_audio_info_from_caps(&info, caps);
    if (caps)
        gst_caps_unref(caps);
    GstBuffer *buffer = GST_PAD_PROBE_INFO_BUFFER(probe);
    GstMapInfo map;
    // `info` is filled only when `known` holds, so that is tested before anything reads it.
    if (!known || !buffer || !gst_buffer_map(buffer, &map, GST_MAP_READ))
        return std::nullopt;
    auto levels = measureLevels(info, map.data, map.size);
    gst_buffer_unmap(buffer, &map);
    return levels;
}

} // namespace Kelvra::LiveKit::Media
