#pragma once
// A clock for tests: time moves only when the test advances it, and due timers fire in time
// order on the way.
#include "platform/clock.h"

namespace fv {

class ManualClock : public Clock {
public:
    explicit ManualClock(QDateTime start = QDateTime(QDate(2026, 1, 1), QTime(12, 0), Qt::UTC));
    ~ManualClock() override;
    QDateTime now() const override;
    qint64 nowMs() const override { return m_wallMs; }
    qint64 monotonicMs() const override { return m_monoMs; }
    std::unique_ptr<Timer> createTimer(QObject* parent = nullptr) override;

    // Moves time forward by `ms`, firing every timer that falls due on the way (including
    // timers started by the handlers of earlier ones) at its own time.
    void advance(qint64 ms);
    // Sets the wall clock alone (as when the user changes the computer's clock).
    void setWallMs(qint64 ms) { m_wallMs = ms; }
    int activeTimers() const;

private:
    friend class ManualTimer;
    struct Entry;
    std::shared_ptr<std::vector<Entry>> m_timers;
    qint64 m_wallMs = 0;
    qint64 m_monoMs = 0;
    quint64 m_seq = 0;
};

} // namespace fv
