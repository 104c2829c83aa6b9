/*
 * Limits key frames by timestamps the caller supplies: each call of made() restarts the spacing,
 * and kept requests share one flag that made() clears.
 */
#include "media/key_frame_limiter.h"

namespace fv {

KeyFrameLimiter::Decision KeyFrameLimiter::request(qint64 nowUs)
{
    if (!m_made || nowUs - m_lastUs >= m_spacingUs) {
        made(nowUs);
        return Decision::Now;
    }
    m_pending = true;
    return Decision::Later;
}

void KeyFrameLimiter::made(qint64 nowUs)
{
    m_made = true;
    m_lastUs = nowUs;
    m_pending = false;
}

bool KeyFrameLimiter::takeDue(qint64 nowUs)
{
    if (!m_pending || nowUs - m_lastUs < m_spacingUs)
        return false;
    made(nowUs);
    return true;
}

} // namespace fv
