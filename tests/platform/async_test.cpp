/*
 * Runs the coroutine helpers for timeouts, detached starts and ordered work against a manual
 * clock, so limits are met to the millisecond without real waiting. A coroutine is started first
 * and runs to its first sleep; the test then advances the clock and reads the locals it wrote by
 * reference. The background helper needs a real thread and is awaited instead.
 */
#include "platform/async.h"
#include "support/async_test.h"
#include "support/manual_clock.h"

#include <QThread>
#include <gtest/gtest.h>

using namespace fv;

namespace {
QCoro::Task<int> after(Clock& clock, qint64 ms, int value)
{
    co_await clock.sleep(ms);
    co_return value;
}

// Throws only after the sleep, so the failure reaches the helper later and not during the call.
QCoro::Task<void> failAfter(Clock& clock, qint64 ms)
{
    co_await clock.sleep(ms);
    throw std::runtime_error("broken");
}
} // namespace

TEST(WithTimeout, ResultBeforeTheLimitAndTimeoutAfterIt)
{
    ManualClock clock;
    std::optional<int> got;
    bool timedOut = false;
    auto run = [&](qint64 work) -> QCoro::Task<void> {
        try {
            got = co_await withTimeout(after(clock, work, 7), 1000, clock);
        } catch (const TimeoutError&) {
            timedOut = true;
        }
    };
    // The returned task is dropped, but the coroutine has already started and goes on; the run
    // lambda must outlive it because its captures are used after each wait.
    run(500);
    clock.advance(500);
    EXPECT_EQ(got, 7);

    got.reset();
    run(5000);
    // 999 ms is just inside the 1000 ms limit, and one more reaches it.
    clock.advance(999);
    EXPECT_FALSE(timedOut);
    clock.advance(1);
    EXPECT_TRUE(timedOut);
    EXPECT_FALSE(got);
    clock.advance(10000); // the late result is dropped
    EXPECT_FALSE(got);
}

TEST(WithTimeout, PassesTheTasksOwnFailure)
{
    ManualClock clock;
    QString error;
    auto run = [&]() -> QCoro::Task<void> {
        try {
            co_await withTimeout(failAfter(clock, 10), 1000, clock);
        } catch (const TimeoutError&) {
            error = QStringLiteral("timeout");
        } catch (const std::exception& e) {
            error = QString::fromUtf8(e.what());
        }
    };
    run();
    clock.advance(20);
    EXPECT_EQ(error, QStringLiteral("broken"));
}

TEST(StartDetached, ReportsFailure)
{
    ManualClock clock;
    QString reported;
    startDetached(failAfter(clock, 5), [&](std::exception_ptr e) { reported = describe(e); });
    EXPECT_TRUE(reported.isEmpty());
    clock.advance(5);
    EXPECT_EQ(reported, QStringLiteral("broken"));
}

TEST(OrderedQueue, EachHandlerFinishesItsWaitsBeforeTheNextAndFailuresDoNotBlock)
{
    ManualClock clock;
    QStringList log;
    QStringList errors;
    OrderedQueue queue([&](std::exception_ptr e) { errors << describe(e); });
    queue.enqueue([&]() -> QCoro::Task<void> {
        log << QStringLiteral("a start");
        co_await clock.sleep(100);
        log << QStringLiteral("a end");
    });
    queue.enqueue([&]() -> QCoro::Task<void> {
        log << QStringLiteral("b");
        co_await clock.sleep(1);
        throw std::runtime_error("b failed");
    });
    queue.enqueue([&]() -> QCoro::Task<void> {
        log << QStringLiteral("c");
        co_return;
    });
    EXPECT_EQ(log, QStringList{QStringLiteral("a start")});
    // This ends a and starts b, whose own sleep begins only now and needs the separate advance by
    // 1.
    clock.advance(100);
    clock.advance(1);
    EXPECT_EQ(
        log,
        (QStringList{QStringLiteral("a start"), QStringLiteral("a end"), QStringLiteral("b"), QStringLiteral("c")}));
    EXPECT_EQ(errors, QStringList{QStringLiteral("b failed")});
    EXPECT_TRUE(queue.idle());
}

TEST(RunInBackground, RunsOffTheCallingThreadAndReturnsTheValue)
{
    const auto mainThread = QThread::currentThread();
    auto task = []() -> QCoro::Task<bool> {
        co_return co_await runInBackground(
            [] { return QThread::currentThread() != QCoreApplication::instance()->thread(); });
    };
    EXPECT_TRUE(fvtest::await(task()));
    EXPECT_EQ(QThread::currentThread(), mainThread);
}
