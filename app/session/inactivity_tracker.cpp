/*
 * Judges a session's silence from times the caller passes in; step() changes nothing, so the
 * caller must record a warning with setWarned() or it is asked for again.
 */
#include "session/inactivity_tracker.h"

namespace fv {

InactivityStep InactivityTracker::step(qint64 now) const
{
    if (m_minutes <= 0)
        return InactivityStep::none;
    // Tested before the warning, so a late check ends the session without warning first.
    if (now >= deadline())
        return InactivityStep::end;
    if (!m_warned && now >= warnAt())
        return InactivityStep::warn;
    return InactivityStep::none;
}

bool InactivityTracker::activity(qint64 now)
{
    if (now > m_lastActivity)
        m_lastActivity = now;
    const bool wasWarned = m_warned;
    m_warned = false;
    return wasWarned;
}

qint64 InactivityTracker::secondsLeft(qint64 now) const
{
    const qint64 left = deadline() - now;
    // With 1 ms left this gives (1 + 999) / 1000 = 1, so 0 appears only at the deadline.
    return left > 0 ? (left + 999) / 1000 : 0;
}

} // namespace fv
