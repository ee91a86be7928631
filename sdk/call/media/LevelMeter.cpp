/*
 * Keeps the loudest peak under a lock until a stretch is full: -40, -12 and -30 dBFS at 0, 60 and
 * 100 ms report -12.
 */
#include "call/media/LevelMeter.h"

#include <algorithm>
#include <utility>

namespace Kelvra::LiveKit::Media {

LevelMeter::LevelMeter(std::function<void(double dbfs)> report)
    : m_report(std::move(report))
{
}

void LevelMeter::add(double peakDbfs, Clock::time_point at)
{
    std::optional<double> reported;
    {
        std::lock_guard lock(m_mutex);
        if (!m_stretchStart)
            m_stretchStart = at;
        m_peakDbfs = std::max(m_peakDbfs, peakDbfs);
        if (at - *m_stretchStart >= interval) {
            reported = std::exchange(m_peakDbfs, -120.0);
            m_stretchStart = at;
        }
    }
    // Called outside the lock, so a slow callback does not block other threads in add().
    if (reported && m_report)
        m_report(*reported);
}

} // namespace Kelvra::LiveKit::Media
