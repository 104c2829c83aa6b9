/*
 * Stores the end time of each wait in three maps keyed by normalized desk ID and answers questions
 * by comparing those times with the clock. Ended waits stay in the maps until prune() runs, so
 * remaining() and isLockout() leave them out themselves. text() combines both answers to choose
 * the sentence, and expiryDelay() tells when prune() will next find something to drop.
 */
#include "session/request_waits.h"

#include "platform/clock.h"
#include "text/desk_ids.h"

#include <algorithm>
#include <chrono>

namespace fv {

RequestWaits::RequestWaits(const Clock& clock) : m_clock(clock) {}

// A new refusal replaces the desk's earlier wait in the same map, even if the new one ends sooner.
void RequestWaits::rateLimited(const QString& deskId, OwnRefusal kind, qint64 untilMs, bool pairLimit)
{
    (pairLimit ? m_pairWaits : m_waits)[normalizeDeskId(deskId)] = Wait{kind, untilMs};
}

void RequestWaits::lockedOut(const QString& deskId, qint64 untilMs)
{
    m_lockouts[normalizeDeskId(deskId)] = untilMs;
}

QStringList RequestWaits::prune()
{
    const qint64 now = m_clock.nowMs();
    // A desk is listed once for each map in which its wait ended, so it can appear more than once.
    QStringList ended;
    for (auto* map : {&m_waits, &m_pairWaits})
        std::erase_if(*map, [&](const auto& item) {
            if (item.second.untilMs > now)
                return false;
            ended << item.first;
            return true;
        });
    std::erase_if(m_lockouts, [&](const auto& item) {
        if (item.second > now)
            return false;
        ended << item.first;
        return true;
    });
    return ended;
}

std::optional<qint64> RequestWaits::remaining(const QString& deskId, bool unattended) const
{
    const QString desk = normalizeDeskId(deskId);
    const qint64 now = m_clock.nowMs();
    // At 4000, with a rate limit until 5000, a pair limit until 9000 and a lockout until 7000, an
    // attended request waits 1000 ms and an unattended one 5000 ms.
    qint64 until = 0;
    auto take = [&](const std::map<QString, Wait>& map) {
        const auto it = map.find(desk);
        if (it != map.end())
            until = std::max(until, it->second.untilMs);
    };
    take(m_waits);
    if (unattended) {
        take(m_pairWaits);
        const auto lock = m_lockouts.find(desk);
        if (lock != m_lockouts.end())
            until = std::max(until, lock->second);
    }
    if (until <= now)
        return std::nullopt;
    return until - now;
}

bool RequestWaits::isLockout(const QString& deskId, bool unattended) const
{
    if (!unattended)
        return false;
    const QString desk = normalizeDeskId(deskId);
    const auto lock = m_lockouts.find(desk);
    if (lock == m_lockouts.end() || lock->second <= m_clock.nowMs())
        return false;
    // Ended waits need no check of their own: they cannot end later than a lockout that is still
    // running.
    for (const auto* map : {&m_waits, &m_pairWaits}) {
        const auto it = map->find(desk);
        if (it != map->end() && it->second.untilMs > lock->second)
            return false;
    }
    return true;
}

std::optional<QString> RequestWaits::text(const QString& deskId, std::optional<qint64> waitMs, bool unattended,
                                          const std::optional<QString>& deskName) const
{
    // A given `waitMs` sets only the duration shown. The kind of sentence still comes from the
    // stored waits, so a desk without any gets none.
    const auto wait = waitMs ? waitMs : remaining(deskId, unattended);
    if (!wait || *wait <= 0)
        return std::nullopt;
    const std::chrono::microseconds duration = std::chrono::milliseconds(*wait);
    if (isLockout(deskId, unattended))
        return lockoutCountdown(duration);
    const QString desk = normalizeDeskId(deskId);
    const qint64 now = m_clock.nowMs();
    const auto attended = m_waits.find(desk);
    const auto pair = m_pairWaits.find(desk);
    if (unattended && pair != m_pairWaits.end() && pair->second.untilMs > now
        && (attended == m_waits.end() || attended->second.untilMs <= pair->second.untilMs))
        return cooldownMessage(pair->second.kind, duration, deskName, true);
    if (attended != m_waits.end())
        return cooldownMessage(attended->second.kind, duration);
    return std::nullopt;
}

std::optional<qint64> RequestWaits::expiryDelay() const
{
    std::optional<qint64> earliest;
    for (const auto* map : {&m_waits, &m_pairWaits})
        for (const auto& [desk, wait] : *map)
            earliest = earliest ? std::min(*earliest, wait.untilMs) : wait.untilMs;
    for (const auto& [desk, until] : m_lockouts)
        earliest = earliest ? std::min(*earliest, until) : until;
    if (!earliest)
        return std::nullopt;
    // With the earliest end at 10000 and the clock at 9700 this gives 350 ms; an end already
    // passed gives just the 50 ms margin.
    return std::max<qint64>(0, *earliest - m_clock.nowMs()) + expiryMarginMs;
}

} // namespace fv
