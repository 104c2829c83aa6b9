/*
 * Keeps a virtual time that moves when advance() is called, and runs timers against it. Timers and
 * clock share one list of entries: start() and stop() edit a timer's entry, and advance() picks
 * the earliest due one, steps time to it and emits its timeout. The list has shared ownership, so
 * a timer may be destroyed after its clock, though start() still needs the clock alive.
 */
#include "support/manual_clock.h"

#include <QPointer>
#include <algorithm>

namespace fv {

struct ManualClock::Entry {
    QPointer<Timer> timer;
    qint64 due = 0;
    qint64 interval = 0;
    quint64 seq = 0;
    bool active = false;
};

class ManualTimer : public Timer {
public:
    ManualTimer(ManualClock* clock, QObject* parent) : Timer(parent), m_clock(clock), m_list(clock->m_timers)
    {
        m_list->push_back({this, 0, 0, 0, false});
    }
    ~ManualTimer() override
    {
        if (auto* e = entry())
            e->timer = nullptr, e->active = false;
    }
    void start(qint64 ms) override
    {
        auto* e = entry();
        e->interval = std::max<qint64>(0, ms);
        e->due = m_clock->m_monoMs + e->interval;
        // A restart takes a new number, so the timer goes behind others due at the same time.
        e->seq = ++m_clock->m_seq;
        e->active = true;
    }
    void stop() override
    {
        if (auto* e = entry())
            e->active = false;
    }
    bool isActive() const override
    {
        auto* e = const_cast<ManualTimer*>(this)->entry();
        return e && e->active;
    }

private:
    ManualClock::Entry* entry()
    {
        for (auto& e : *m_list)
            if (e.timer == this)
                return &e;
        return nullptr;
    }
    ManualClock* m_clock;
    std::shared_ptr<std::vector<ManualClock::Entry>> m_list;
};

ManualClock::ManualClock(QDateTime start)
    : m_timers(std::make_shared<std::vector<Entry>>()), m_wallMs(start.toMSecsSinceEpoch())
{
}

ManualClock::~ManualClock() = default;

QDateTime ManualClock::now() const
{
    return QDateTime::fromMSecsSinceEpoch(m_wallMs, Qt::UTC);
}

std::unique_ptr<Timer> ManualClock::createTimer(QObject* parent)
{
    return std::make_unique<ManualTimer>(this, parent);
}

int ManualClock::activeTimers() const
{
    return int(std::count_if(m_timers->begin(), m_timers->end(), [](const Entry& e) { return e.active && e.timer; }));
}

void ManualClock::advance(qint64 ms)
{
    const qint64 target = m_monoMs + std::max<qint64>(0, ms);
    for (;;) {
        // Forget entries of destroyed timers.
        std::erase_if(*m_timers, [](const Entry& e) { return !e.timer; });
        // Searched afresh after each timeout, since a handler may start, stop, create or destroy
        // timers. With a 10 ms repeating timer and a single shot at 15, advance(25) fires at 10,
        // 15 and 20, then ends at 25.
        Entry* next = nullptr;
        for (auto& e : *m_timers)
            if (e.active && e.due <= target
                && (!next || e.due < next->due || (e.due == next->due && e.seq < next->seq)))
                next = &e;
        if (!next)
            break;
        m_wallMs += next->due - m_monoMs;
        m_monoMs = next->due;
        QPointer<Timer> timer = next->timer;
        if (timer->isSingleShot()) {
            next->active = false;
        } else {
            // At least 1 ms ahead, or a repeating timer with interval 0 would hold this loop
            // forever.
            next->due = m_monoMs + std::max<qint64>(1, next->interval);
            next->seq = ++m_seq;
        }
        Q_EMIT timer->timeout();
    }
    m_wallMs += target - m_monoMs;
    m_monoMs = target;
}

} // namespace fv
