// Whether a live session of this desk asks for the link's shorter heartbeat and watchdog.
#include "desk/desk.h"
#include "session/session_peer.h"

namespace fv {

bool Desk::liveTimers() const
{
    if (!link().graceOffered() || !m_own->session || m_own->session->pending())
        return false;
    const bool connected = m_own->session->state().state() == QLatin1String("connected");
    return connected || m_own->session->peer().connected();
}

bool Desk::liveTimersAny() const
{
    if (liveTimers())
        return true;
    for (const Desk* tab : m_tabs)
        if (tab->liveTimers())
            return true;
    return false;
}

void Desk::armWatchdog()
{
    if (hub && !link().isOnline())
        return;
    link().armWatchdog();
}

} // namespace fv
