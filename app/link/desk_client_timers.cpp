// Whether a live session of this desk asks for the link's shorter heartbeat and watchdog.
#include "link/desk_client.h"

namespace fv {

bool DeskClient::_liveTimers() const
{
    if (!link().graceOffered() || !currentSession || pending())
        return false;
    const bool connected = currentSession->state() == QLatin1String("connected");
    return connected || peerConnected;
}

bool DeskClient::_liveTimersAny() const
{
    if (_liveTimers())
        return true;
    for (const DeskClient* tab : tabs)
        if (tab->_liveTimers())
            return true;
    return false;
}

void DeskClient::_armWatchdog()
{
    if (hub && !link().isOnline())
        return;
    link().armWatchdog();
}

} // namespace fv
