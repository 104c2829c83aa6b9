// Whether a live session of this desk asks for the link's shorter heartbeat and watchdog.
#include "link/desk_client.h"
#include "session/session_peer.h"

namespace fv {

bool DeskClient::liveTimers() const
{
    if (!link().graceOffered() || !m_session || m_session->pending())
        return false;
    const bool connected = m_session->state().state() == QLatin1String("connected");
    return connected || m_session->peer().connected();
}

bool DeskClient::liveTimersAny() const
{
    if (liveTimers())
        return true;
    for (const DeskClient* tab : m_tabs)
        if (tab->liveTimers())
            return true;
    return false;
}

void DeskClient::armWatchdog()
{
    if (hub && !link().isOnline())
        return;
    link().armWatchdog();
}

} // namespace fv
