/*
 * Runs both ends of the inactivity limit in one class, with m_session.host() choosing the role in
 * each path. On the host, start() creates the tracker and a chain of single-shot timers drives it:
 * each tick() asks the tracker for a step, then warns, ends the session or re-arms. The controller
 * has no tracker or timer of its own, just m_warnedEndsAt, set by a warning and emptied by a
 * clear, a keep or stop(). Once m_stopped is set it stays set, so a stopped object cannot be
 * started again.
 */
#include "session/session_inactivity.h"

#include "session/control_channel.h"
#include "session/session.h"
#include "session/session_link.h"
#include "platform/async.h"
#include "platform/clock.h"
#include "platform/failure_log.h"
#include "service/link_timing.h"

#include <algorithm>

namespace fv {

using Json = nlohmann::ordered_json;

SessionInactivity::SessionInactivity(Session& session, SessionLink& link) : m_session(session), m_link(link) {}

SessionInactivity::~SessionInactivity() = default;

void SessionInactivity::install(ControlChannel& channel)
{
    channel.handle(QStringLiteral("inactivity.warning"),
                   [this](Json message) { return warningReceived(std::move(message)); });
    channel.handle(QStringLiteral("inactivity.cleared"),
                   [this](Json message) { return clearedReceived(std::move(message)); });
    channel.handle(QStringLiteral("inactivity.keep"),
                   [this](Json message) { return keepReceived(std::move(message)); });
}

void SessionInactivity::start()
{
    // An existing tracker also blocks the start, so a repeated call cannot restart a count already
    // running.
    if (m_stopped || !m_session.host() || m_session.pending() || !m_session.hostAuthorized() || m_tracker)
        return;
    const int minutes = m_link.inactivityMinutes();
    if (minutes <= 0)
        return;
    m_tracker.emplace(minutes, m_link.deskClock().nowMs());
    schedule();
}

void SessionInactivity::schedule()
{
    m_timer.reset();
    if (m_stopped || !m_tracker || m_tracker->minutes() < 1)
        return;
    // An overdue check gives a negative difference, which is raised to 0 so that it runs without
    // further delay.
    const qint64 wait = std::max<qint64>(0, m_tracker->nextCheck() - m_link.deskClock().nowMs());
    m_timer = m_link.deskClock().singleShot(wait, [this] { tick(); });
}

void SessionInactivity::tick()
{
    if (m_stopped || !m_tracker || !m_session.host())
        return;
    const qint64 now = m_link.deskClock().nowMs();
    switch (m_tracker->step(now)) {
    case InactivityStep::end: {
        // The state is closed before end() is called, so activity or a limit change arriving while
        // the session ends finds nothing to revive.
        m_tracker.reset();
        m_stopped = true;
        auto ending = m_session.end(QStringLiteral("inactivity_timeout"));
        startDetached(std::move(ending), reportDetachedFailure(QStringLiteral("Ending a session without activity")));
        return;
    }
    case InactivityStep::warn: {
        m_tracker->setWarned();
        // Keeps the number inside the 1 to 60 that warningReceived() accepts: 0 seconds left is
        // sent as 1.
        const qint64 seconds = std::clamp<qint64>(m_tracker->secondsLeft(now), 1, 60);
        m_session.sendControl(Json{{"v", 1}, {"type", "inactivity.warning"}, {"seconds", seconds}});
        Q_EMIT changed();
        schedule();
        return;
    }
    case InactivityStep::none:
        schedule();
        return;
    }
}

void SessionInactivity::sendCleared()
{
    m_session.sendControl(Json{{"v", 1}, {"type", "inactivity.cleared"}});
}

void SessionInactivity::noteActivity()
{
    if (m_stopped || !m_tracker || !m_session.host())
        return;
    // On false the pending timer is left alone; when it fires, tick() consults the tracker again
    // and re-arms from there.
    if (!m_tracker->activity(m_link.deskClock().nowMs()))
        return;
    sendCleared();
    schedule();
    Q_EMIT changed();
}

void SessionInactivity::limitChanged(int minutes)
{
    if (m_stopped || !m_session.host())
        return;
    if (minutes <= 0) {
        // The warned state must be read before the tracker is dropped, or the controller's banner
        // would keep counting down.
        if (m_tracker && m_tracker->warned())
            sendCleared();
        m_timer.reset();
        m_tracker.reset();
    } else if (!m_tracker) {
        start();
    } else {
        m_tracker->setMinutes(minutes);
        // Changing the limit counts as activity.
        if (m_tracker->activity(m_link.deskClock().nowMs()))
            sendCleared();
        schedule();
    }
    Q_EMIT changed();
}

void SessionInactivity::keepSession()
{
    if (m_stopped)
        return;
    if (m_session.host()) {
        noteActivity();
        return;
    }
    if (!m_warnedEndsAt)
        return;
    // Emptied at once, so a second press sends nothing and the host's later "inactivity.cleared"
    // is ignored.
    m_warnedEndsAt.reset();
    m_session.sendControl(Json{{"v", 1}, {"type", "inactivity.keep"}});
    Q_EMIT changed();
}

void SessionInactivity::stop()
{
    m_stopped = true;
    m_timer.reset();
    m_tracker.reset();
    m_lastKeepAt.reset();
    m_warnedEndsAt.reset();
}

std::optional<qint64> SessionInactivity::inactivityEndsAt() const
{
    if (m_stopped)
        return std::nullopt;
    if (!m_session.host())
        return m_warnedEndsAt;
    if (m_tracker && m_tracker->warned())
        return m_tracker->deadline();
    return std::nullopt;
}

QCoro::Task<void> SessionInactivity::warningReceived(Json message)
{
    if (m_stopped || m_session.host() || m_session.pending())
        co_return;
    const auto seconds = wholeNumber(message.value("seconds", Json()));
    if (!seconds || *seconds < 1 || *seconds > 60)
        co_return;
    // The host sends a duration, so the two clocks need not agree: 45 seconds becomes this side's
    // now plus 45000 ms.
    m_warnedEndsAt = m_link.deskClock().nowMs() + *seconds * 1000;
    Q_EMIT changed();
}

QCoro::Task<void> SessionInactivity::clearedReceived(Json)
{
    if (m_stopped || m_session.host() || !m_warnedEndsAt)
        co_return;
    m_warnedEndsAt.reset();
    Q_EMIT changed();
}

QCoro::Task<void> SessionInactivity::keepReceived(Json)
{
    if (m_stopped || !m_session.host() || !m_session.hostAuthorized())
        co_return;
    const qint64 now = m_link.deskClock().nowMs();
    // After a keep counted at 5000 ms, one at 5999 is dropped and one at 6000 counts; dropped ones
    // do not extend the spacing.
    if (m_lastKeepAt && now - *m_lastKeepAt < keepSpacingMs)
        co_return;
    m_lastKeepAt = now;
    noteActivity();
}

} // namespace fv
