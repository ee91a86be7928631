/*
 * Pairs the end of the caller's speech with the first sound of a later agent utterance and reports
 * the wait between them.
 */
#include "call/media/TurnLatencyMeter.h"

namespace Kelvra::LiveKit::Media {

TurnLatencyMeter::TurnLatencyMeter(std::function<void(const TurnLatency &)> measured)
    : m_measured(std::move(measured))
{
}

// With three utterances begun so far, the fourth is the earliest that can answer.
void TurnLatencyMeter::callerVoiced(Clock::time_point end)
{
    std::lock_guard lock(m_mutex);
    if (!m_callerVoicedEnd || *m_callerVoicedEnd < end)
        m_callerVoicedEnd = end;
    // Whatever the agent has begun by now is no answer to this speech.
    m_answeringFrom = m_utterances + 1;
}

void TurnLatencyMeter::agentTalking(bool talking)
{
    std::lock_guard lock(m_mutex);
    if (talking && !m_agentTalking)
        ++m_utterances;
    m_agentTalking = talking;
}

void TurnLatencyMeter::agentAudible(Clock::time_point start, Clock::time_point end)
{
    std::optional<TurnLatency> turn;
    {
        std::lock_guard lock(m_mutex);
        // If agent audio ended at 500 ms, a start at 560 ms continues the same sound, while one at
        // 600 ms begins a new one.
        const bool soundStarts = !m_agentAudibleEnd || start - *m_agentAudibleEnd >= soundGap;
        if (soundStarts && m_callerVoicedEnd && m_utterances >= m_answeringFrom) {
            const auto waited = start - *m_callerVoicedEnd;
            if (waited > Clock::duration::zero())
                turn = TurnLatency{++m_turns, std::chrono::duration<double, std::milli>(waited).count()};
            // Closes the turn even without a positive wait, so later sounds can't answer it again.
            m_callerVoicedEnd.reset();
        }
        if (!m_agentAudibleEnd || *m_agentAudibleEnd < end)
            m_agentAudibleEnd = end;
    }
    if (turn && m_measured)
        m_measured(*turn);
}

} // namespace Kelvra::LiveKit::Media
