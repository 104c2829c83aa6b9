#pragma once
// Time as the App sees it: the wall clock, a monotonic clock and single-shot or repeating
// timers, all injectable. `RealClock` runs on Qt's timers; tests use a clock of their own
// that moves only when they advance it.
#include <QCoroTask>
#include <QDateTime>
#include <QObject>
#include <QPointer>
#include <functional>
#include <memory>
#include <vector>

class QTimer;

namespace fv {

class Timer : public QObject {
    Q_OBJECT
public:
    using QObject::QObject;
    // (Re)starts the timer; a single-shot timer fires once, a repeating one every interval.
    virtual void start(qint64 ms) = 0;
    virtual void stop() = 0;
    virtual bool isActive() const = 0;
    void setSingleShot(bool single) { m_singleShot = single; }
    bool isSingleShot() const { return m_singleShot; }

Q_SIGNALS:
    void timeout();

protected:
    bool m_singleShot = true;
};

class Clock {
public:
    virtual ~Clock() = default;
    virtual QDateTime now() const = 0;      // wall clock, UTC
    virtual qint64 nowMs() const;           // wall clock in ms since the epoch
    virtual qint64 monotonicMs() const = 0; // never goes back
    virtual std::unique_ptr<Timer> createTimer(QObject* parent = nullptr) = 0;

    // Waits `ms` milliseconds on this clock. With a manual clock the waiting coroutine resumes
    // inside advance(), at the moment it falls due.
    QCoro::Task<void> sleep(qint64 ms);
    // Calls `fn` once after `ms`; the returned timer cancels it when stopped or destroyed.
    std::unique_ptr<Timer> singleShot(qint64 ms, std::function<void()> fn, QObject* context = nullptr);
};

class RealClock : public Clock {
public:
    QDateTime now() const override;
    qint64 monotonicMs() const override;
    std::unique_ptr<Timer> createTimer(QObject* parent = nullptr) override;
    static RealClock& instance();
};

} // namespace fv
