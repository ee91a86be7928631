/*
 * Cuts queued PCM clips into fixed-size frames and reports each clip's progress from what was
 * really sent. Taking a clip's first bytes stamps it with the running sample count; sent() later
 * compares the sent range with that stamp to find where the clip starts and ends. One mutex guards
 * the queue, the counters and the listener. A clip stays queued until its last sample is reported
 * sent.
 */
#include "call/room/ScriptedMicrophone.h"

#include <algorithm>

namespace Kelvra::LiveKit {

namespace {

constexpr qsizetype bytesPerSample = 2;
constexpr qsizetype frameBytes = ScriptedMicrophone::frameSamples * bytesPerSample;

// `sample` must not be below `from`, as the unsigned difference would wrap. From 960 to 1440 is
// 480 samples, so the result is `at` plus 10 ms.
ScriptedMicrophone::Clock::time_point atSample(ScriptedMicrophone::Clock::time_point at, quint64 from, quint64 sample)
{
    return at
        + std::chrono::duration_cast<ScriptedMicrophone::Clock::duration>(
               std::chrono::duration<double>(double(sample - from) / ScriptedMicrophone::sampleRate));
}

} // namespace

void ScriptedMicrophone::setListener(Listener listener)
{
    std::lock_guard lock(m_mutex);
    m_listener = std::move(listener);
}

int ScriptedMicrophone::play(const QByteArray &pcm)
{
    std::lock_guard lock(m_mutex);
    // An empty clip is a frame of silence, so that it too starts and ends.
    m_clips.append(Clip{.number = ++m_played, .pcm = pcm.isEmpty() ? QByteArray(frameBytes, '\0') : pcm});
    return m_played;
}

ScriptedMicrophone::Frame ScriptedMicrophone::nextFrame()
{
    std::lock_guard lock(m_mutex);
    Frame frame{QByteArray(frameBytes, '\0'), m_taken};
    m_taken += frameSamples;
    for (Clip &clip : m_clips) {
        // Clips taken in full wait here for sent() to drop them, so the search passes over them.
        if (clip.takenBytes >= clip.pcm.size())
            continue;
        if (clip.takenBytes == 0)
            clip.firstSample = frame.firstSample;
        // A clip starts on a frame: the rest of its last frame is silence.
        const qsizetype part = std::min(frameBytes, clip.pcm.size() - clip.takenBytes);
        // A clip of 2,000 bytes fills one frame of 1,920 and puts its last 80 in the next.
        std::copy_n(clip.pcm.constData() + clip.takenBytes, part, frame.pcm.data());
        clip.takenBytes += part;
        break;
    }
    return frame;
}

void ScriptedMicrophone::sent(quint64 firstSample, qsizetype samples,
                              std::optional<std::chrono::nanoseconds> firstVoiced, Clock::time_point at)
{
    std::lock_guard lock(m_mutex);
    // A frame holds at most one clip, the oldest being sent.
    if (m_clips.isEmpty() || m_clips.first().takenBytes == 0)
        return;
    Clip &clip = m_clips.first();
    const quint64 end = firstSample + quint64(samples);
    const quint64 clipEnd = clip.firstSample + quint64(clip.pcm.size() / bytesPerSample);
    // Both ranges exclude their end, so a clip ending exactly at `firstSample` is not in this
    // range.
    if (clip.firstSample >= end || clipEnd <= firstSample)
        return;
    if (clip.firstSample >= firstSample)
        tell(clip.number, Progress::Kind::started, atSample(at, firstSample, clip.firstSample));
    if (firstVoiced && !clip.voiced) {
        clip.voiced = true;
        tell(clip.number, Progress::Kind::voiced, at + std::chrono::duration_cast<Clock::duration>(*firstVoiced));
    }
    // A clip of 1,000 samples from 960 ends at 1960, so the range from 1920 to 2880 finishes it,
    // 40 samples in.
    if (clipEnd <= end) {
        tell(clip.number, Progress::Kind::finished, atSample(at, firstSample, clipEnd));
        m_clips.removeFirst();
    }
}

// Runs with m_mutex held, which is what lets setListener() promise that the old listener is done.
// A listener must therefore not call play() or setListener(), which would lock the same mutex
// again.
void ScriptedMicrophone::tell(int clip, Progress::Kind kind, Clock::time_point at) const
{
    if (m_listener)
        m_listener(Progress{clip, kind, at});
}

} // namespace Kelvra::LiveKit
