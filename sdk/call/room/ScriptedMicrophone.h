#pragma once

#include <QByteArray>
#include <QList>

#include <chrono>
#include <functional>
#include <mutex>
#include <optional>

namespace Kelvra::LiveKit {

// What a scripted caller says, clip by clip: a call's microphone in place of
// a device or a file (AudioDevices::scriptedMicrophone). The call's capture takes it
// 20 ms at a time (an Opus frame; smaller frames cost the capture more for
// nothing) at the pace of the clock, and only once the published
// track may send, so a clip queued before then is heard whole. Between clips
// it sends silence. 16-bit mono PCM at 48 kHz.
//
// The clip's progress is told as the capture sends it, after mute, where
// the turn latency meter hears the caller: when its first sample, its first
// voiced 10 ms and its end leave for the encoder.
//
// Thread-safe: the program plays clips on its thread, the capture takes them
// on a GStreamer thread, which also calls the listener.
class ScriptedMicrophone {
public:
    using Clock = std::chrono::steady_clock;
    static constexpr int sampleRate = 48000;
    static constexpr int frameSamples = sampleRate / 50;

    struct Progress {
        enum class Kind { started, voiced, finished };
        int clip = 0; // as play() answered it
        Kind kind = Kind::started;
        Clock::time_point at;
    };
    using Listener = std::function<void(const Progress &)>;

    // Replaces the listener; once this returns the previous one is not
    // called any more.
    void setListener(Listener listener);

    // Queues `pcm` after what is queued; answers the clip's number (from 1).
    int play(const QByteArray &pcm);

    // The capture's side. The next frame to send and the number of its
    // first sample (counted over everything taken).
    struct Frame {
        QByteArray pcm;
        quint64 firstSample = 0;
    };
    Frame nextFrame();
    // The samples from `firstSample` on, `samples` of them, left for the
    // encoder at `at`; `firstVoiced`: where in them the first voiced 10 ms
    // starts, when one does.
    void sent(quint64 firstSample, qsizetype samples, std::optional<std::chrono::nanoseconds> firstVoiced,
              Clock::time_point at);

private:
    struct Clip {
        int number = 0;
        QByteArray pcm;
        qsizetype takenBytes = 0;
        quint64 firstSample = 0; // once taking began
        bool voiced = false; // its voiced start told
    };
    void tell(int clip, Progress::Kind kind, Clock::time_point at) const;

    mutable std::mutex m_mutex;
    Listener m_listener;
    QList<Clip> m_clips; // queued, or being sent until wholly sent
    int m_played = 0;
    quint64 m_taken = 0; // samples
};

} // namespace Kelvra::LiveKit
