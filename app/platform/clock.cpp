/*
 * Supplies wall time, monotonic time and timers. The base Clock builds nowMs, sleep and singleShot
 * on the virtual now and createTimer, so they follow whichever clock implements those; RealClock
 * does so with Qt.
 */
#include "platform/clock.h"

#include "platform/signal_await.h"
#include <QElapsedTimer>
#include <QTimer>
#include <algorithm>

namespace fv {

qint64 Clock::nowMs() const
{
    return now().toMSecsSinceEpoch();
}

QCoro::Task<void> Clock::sleep(qint64 ms)
{
    auto timer = createTimer();
    timer->start(ms);
    co_await nextSignal(timer.get(), &Timer::timeout);
    // We are inside the timer's own emission: let it go once that has returned.
    timer.release()->deleteLater();
}

std::unique_ptr<Timer> Clock::singleShot(qint64 ms, std::function<void()> fn, QObject* context)
{
    auto timer = createTimer();
    // A given context must outlive the wait for `fn` to run: destroying it drops the connection.
    // Without one, the timer itself is the context.
    QObject::connect(timer.get(), &Timer::timeout, context ? context : timer.get(), std::move(fn));
    timer->start(ms);
    return timer;
}

namespace {
class QtTimer : public Timer {
public:
    explicit QtTimer(QObject* parent) : Timer(parent), m_timer(this)
    {
        m_timer.setTimerType(Qt::PreciseTimer);
        connect(&m_timer, &QTimer::timeout, this, &Timer::timeout);
    }
    void start(qint64 ms) override
    {
        // Copied at each start, so setSingleShot on a running timer counts only from the next
        // start. A negative delay becomes 0.
        m_timer.setSingleShot(m_singleShot);
        m_timer.start(std::chrono::milliseconds(std::max<qint64>(0, ms)));
    }
    void stop() override { m_timer.stop(); }
    bool isActive() const override { return m_timer.isActive(); }

private:
    QTimer m_timer;
};

QElapsedTimer& processTimer()
{
    // Starts at the first call, so only differences between readings carry meaning.
    static QElapsedTimer t = [] {
        QElapsedTimer e;
        e.start();
        return e;
    }();
    return t;
}
} // namespace

QDateTime RealClock::now() const
{
    return QDateTime::currentDateTimeUtc();
}
qint64 RealClock::monotonicMs() const
{
    return processTimer().elapsed();
}
std::unique_ptr<Timer> RealClock::createTimer(QObject* parent)
{
    return std::make_unique<QtTimer>(parent);
}
RealClock& RealClock::instance()
{
    static RealClock clock;
    return clock;
}

} // namespace fv
