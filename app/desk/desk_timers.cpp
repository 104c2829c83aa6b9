// Whether a live session of this desk asks for the link's shorter heartbeat and watchdog.
#include "desk/desk.h"
#include "session/session_peer.h"

namespace fv {

bool Desk::liveTimers(const SessionTab& tab) const
{
    if (!link().graceOffered() || !tab.m_session || tab.m_session->pending())
        return false;
    const bool connected = tab.m_session->state().state() == QLatin1String("connected");
    return connected || tab.m_session->peer().connected();
}

bool Desk::liveTimersAny() const
{
    for (const auto& tab : m_sessionTabs)
        if (liveTimers(*tab))
            return true;
    return false;
}

void Desk::armWatchdog()
{
    link().armWatchdog();
}

} // namespace fv
