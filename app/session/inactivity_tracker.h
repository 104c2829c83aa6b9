#pragma once
// The host's measure of a session without remote activity: the end falls `minutes` after the
// last activity, the controller is warned one minute before it. A pure rule on times in ms;
// the session owns the timer that asks it.
#include <QtGlobal>

namespace fv {

enum class InactivityStep { none, warn, end };

class InactivityTracker {
public:
    // The warning comes this long before the end.
    static constexpr qint64 warningMs = 60'000;

    InactivityTracker(int minutes, qint64 nowMs) : m_minutes(minutes), m_lastActivity(nowMs) {}

    int minutes() const { return m_minutes; }
    void setMinutes(int minutes) { m_minutes = minutes; }
    qint64 lastActivity() const { return m_lastActivity; }
    bool warned() const { return m_warned; }
    void setWarned() { m_warned = true; }

    qint64 deadline() const { return m_lastActivity + qint64(m_minutes) * 60'000; }
    qint64 warnAt() const { return deadline() - warningMs; }
    // When the next check is due: the end once warned, else the warning.
    qint64 nextCheck() const { return m_warned ? deadline() : warnAt(); }

    // What is due at `now`.
    InactivityStep step(qint64 now) const;
    // Remote activity at `now` (an earlier time leaves the last one); whether a warning was out,
    // which this takes back.
    bool activity(qint64 now);
    // Whole seconds from `now` to the end, rounded up; 0 once it has passed.
    qint64 secondsLeft(qint64 now) const;

private:
    int m_minutes = 0;
    qint64 m_lastActivity = 0;
    bool m_warned = false;
};

} // namespace fv
