// The three timers of the link: the heartbeat, the watchdog and the reconnect.
#include "link/desk_client.h"
#include "link/link_timing.h"
#include "platform/async.h"
#include "platform/clock.h"

#include <cmath>

namespace fv {

namespace {

qint64 toMs(Micros value)
{
    return qint64(std::chrono::duration_cast<std::chrono::milliseconds>(value).count());
}

qint64 forGraceMs(qint64 configuredMs, Micros derived, qint64 standardMs)
{
    return toMs(_forGrace(Micros(configuredMs * 1000), derived, Micros(standardMs * 1000)));
}

} // namespace

bool DeskClient::_graceOffered() const
{
    return serviceFeatures.contains(QStringLiteral("session.resume")) && linkGraceSeconds > 0;
}

bool DeskClient::_liveTimers() const
{
    const DeskClient& link = target();
    if (!link._graceOffered() || !currentSession || pending())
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

qint64 DeskClient::heartbeatPeriod() const
{
    return forGraceMs(timings.liveHeartbeatEvery, liveHeartbeatFor(Json(linkGraceSeconds)), 5000);
}

qint64 DeskClient::watchdogLimit() const
{
    if (_liveTimersAny())
        return forGraceMs(timings.liveWatchdogAfter, liveWatchdogFor(Json(linkGraceSeconds)), 15000);
    return timings.watchdogAfter;
}

void DeskClient::_armHeartbeat()
{
    cancelTimer(heartbeatTimer);
    const qint64 period = heartbeatPeriod();
    const int every = std::max<int>(1, int(std::llround(2.0 * double(timings.liveHeartbeatEvery) / double(period))));
    heartbeatPeriodInUse = period;
    heartbeatTicks = 0;
    heartbeatTimer = clock->createTimer();
    heartbeatTimer->setSingleShot(false);
    QObject::connect(heartbeatTimer.get(), &Timer::timeout, this, [this, every] {
        if (_liveTimersAny()) {
            send(Json{{"type", "heartbeat"}});
            return;
        }
        ++heartbeatTicks;
        if (heartbeatTicks % every == 0)
            send(Json{{"type", "heartbeat"}});
    });
    heartbeatTimer->start(period);
}

void DeskClient::_armWatchdog()
{
    if (hub) {
        if (hub->isOnline)
            hub->_armWatchdog();
        return;
    }
    cancelTimer(watchdogTimer);
    const qint64 now = clock->nowMs();
    const qint64 remaining = std::max<qint64>(0, watchdogLimit() - (now - lastIncoming.value_or(now)));
    const int generation = linkGeneration;
    watchdogTimer = clock->singleShot(remaining, [this, generation] {
        if (linkGeneration == generation)
            startDetached(disconnect(QStringLiteral("Signaling timed out")));
    });
}

void DeskClient::_scheduleReconnect()
{
    cancelTimer(reconnectTimer);
    if (signInBlocking() || !blockedNotice().isEmpty())
        return;
    qint64 delay = 0;
    if (_anyHeld()) {
        ++holdAttempts;
        delay = timings.holdReconnectDelay(holdAttempts);
    } else {
        delay = timings.reconnectDelay(reconnectAttempts);
        ++reconnectAttempts;
    }
    reconnectTimer = clock->createTimer();
    Timer* mine = reconnectTimer.get();
    QObject::connect(mine, &Timer::timeout, this, [this, mine] {
        if (reconnectTimer.get() == mine)
            cancelTimer(reconnectTimer);
        if (isOnline || isConnecting || offline)
            return;
        startDetached(connect(true));
    });
    reconnectTimer->start(delay);
}

} // namespace fv
