#pragma once

// A live level meter of one audio stream: the loudest 10 ms frame of each
// stretch of at least 100 ms, reported once per stretch, so a meter moves
// ten times a second whatever the buffer size. Thread-safe; `report` is
// called on the thread that added the buffer closing the stretch.

#include <chrono>
#include <functional>
#include <mutex>
#include <optional>

namespace Kelvra::LiveKit::Media {

class LevelMeter {
public:
    using Clock = std::chrono::steady_clock;
    static constexpr std::chrono::milliseconds interval{100};

    explicit LevelMeter(std::function<void(double dbfs)> report);

    // A buffer whose loudest 10 ms frame was `peakDbfs` arrived `at`.
    void add(double peakDbfs, Clock::time_point at);

private:
    std::function<void(double)> m_report;
    std::mutex m_mutex;
    std::optional<Clock::time_point> m_stretchStart;
    double m_peakDbfs = -120.0;
};

} // namespace Kelvra::LiveKit::Media
