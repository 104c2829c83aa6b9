// The three timers of the link: the heartbeat, the watchdog and the reconnect.
#include "service/service_link.h"

#include "service/link_timing.h"
#include "platform/clock.h"

#include <cmath>

namespace fv {

namespace {

qint64 toMs(Micros value)
{
    return qint64(std::chrono::duration_cast<std::chrono::milliseconds>(value).count());
}

// Milliseconds are scaled up for `forGrace` and its result is cut to whole milliseconds: 5000 goes
// in as 5000000.
qint64 forGraceMs(qint64 configuredMs, Micros derived, qint64 standardMs)
{
    return toMs(forGrace(Micros(configuredMs * 1000), derived, Micros(standardMs * 1000)));
}

} // namespace

bool ServiceLink::graceOffered() const
{
    return m_serviceFeatures.contains(QStringLiteral("session.resume")) && m_graceSeconds > 0;
}

qint64 ServiceLink::heartbeatPeriod() const
{
    return forGraceMs(m_timings.liveHeartbeatEvery, liveHeartbeatFor(nlohmann::ordered_json(m_graceSeconds)), 5000);
}

// Asked again at each arming, so a session that goes live shortens the limit from the next frame
// or explicit `armWatchdog` on.
qint64 ServiceLink::watchdogLimit() const
{
    if (m_desk.liveSessionTimers())
        return forGraceMs(m_timings.liveWatchdogAfter, liveWatchdogFor(nlohmann::ordered_json(m_graceSeconds)), 15000);
    return m_timings.watchdogAfter;
}

void ServiceLink::armHeartbeat()
{
    cancelTimer(m_heartbeatTimer);
    const qint64 period = heartbeatPeriod();
    // The timer keeps the live pace, and without a live session only each `every`-th tick sends,
    // about every two `liveHeartbeatEvery`. With 5000 configured, a period of 2000 gives 5 ticks,
    // so 10 s. A period of 25000 rounds to 0, and the minimum of 1 keeps the modulo valid.
    const int every = std::max<int>(1, int(std::llround(2.0 * double(m_timings.liveHeartbeatEvery) / double(period))));
    m_heartbeatPeriodInUse = period;
    m_heartbeatTicks = 0;
    m_heartbeatTimer = m_clock.createTimer();
    m_heartbeatTimer->setSingleShot(false);
    QObject::connect(m_heartbeatTimer.get(), &Timer::timeout, this, [this, every] {
        if (m_desk.liveSessionTimers()) {
            sendOwn(nlohmann::ordered_json{{"type", "heartbeat"}});
            return;
        }
        ++m_heartbeatTicks;
        if (m_heartbeatTicks % every == 0)
            sendOwn(nlohmann::ordered_json{{"type", "heartbeat"}});
    });
    m_heartbeatTimer->start(period);
}

void ServiceLink::armWatchdog()
{
    cancelTimer(m_watchdogTimer);
    const qint64 now = m_clock.nowMs();
    // Re-arming does not forgive silence already passed: with a limit of 15000 and the last frame
    // 4000 ago, 11000 remain. An overdue limit gives 0.
    const qint64 remaining = std::max<qint64>(0, watchdogLimit() - (now - m_lastIncoming.value_or(now)));
    const int generation = m_generation;
    m_watchdogTimer = m_clock.singleShot(remaining, [this, generation] {
        if (m_generation == generation)
            Q_EMIT timedOut(QStringLiteral("Signaling timed out"));
    });
}

void ServiceLink::scheduleReconnect()
{
    // Cancelled before the check, so a blocked desk also loses a reconnect scheduled earlier.
    cancelTimer(m_reconnectTimer);
    if (m_desk.reconnectBlocked())
        return;
    qint64 delay = 0;
    // The counters are separate and passed differently: the first hold delay is asked for with 1,
    // the first ordinary one with 0.
    if (m_desk.holdsSession()) {
        ++m_holdAttempts;
        delay = m_timings.holdReconnectDelay(m_holdAttempts);
    } else {
        delay = m_timings.reconnectDelay(m_reconnectAttempts);
        ++m_reconnectAttempts;
    }
    m_reconnectTimer = m_clock.createTimer();
    Timer* mine = m_reconnectTimer.get();
    QObject::connect(mine, &Timer::timeout, this, [this, mine] {
        // The slot is emptied before `reconnectDue`, so its receiver sees no reconnect pending and
        // may schedule another.
        if (m_reconnectTimer.get() == mine)
            cancelTimer(m_reconnectTimer);
        if (m_online || m_connecting || m_offline)
            return;
        Q_EMIT reconnectDue();
    });
    m_reconnectTimer->start(delay);
}

void ServiceLink::cancelReconnect()
{
    cancelTimer(m_reconnectTimer);
}

} // namespace fv
