#include "platform/clock.h"
#include "support/manual_clock.h"

#include <gtest/gtest.h>

using namespace fv;

TEST(ManualClock, DrivesASixtySecondTimerWithoutWaiting)
{
    ManualClock clock;
    const qint64 start = clock.nowMs();
    int fired = 0;
    auto timer = clock.singleShot(60'000, [&] { ++fired; });
    clock.advance(59'999);
    EXPECT_EQ(fired, 0);
    EXPECT_TRUE(timer->isActive());
    clock.advance(1);
    EXPECT_EQ(fired, 1);
    EXPECT_FALSE(timer->isActive());
    clock.advance(120'000);
    EXPECT_EQ(fired, 1);
    EXPECT_EQ(clock.nowMs() - start, 180'000);
}

TEST(ManualClock, FiresInTimeOrderAndSeesTimeOfEachFiring)
{
    ManualClock clock;
    const qint64 t0 = clock.monotonicMs();
    std::vector<std::pair<int, qint64>> log;
    auto a = clock.singleShot(300, [&] { log.push_back({1, clock.monotonicMs() - t0}); });
    auto b = clock.singleShot(100, [&] { log.push_back({2, clock.monotonicMs() - t0}); });
    // A timer started by a handler still fires within the same advance when due.
    std::unique_ptr<Timer> c;
    auto d = clock.singleShot(150, [&] {
        c = clock.singleShot(50, [&] { log.push_back({3, clock.monotonicMs() - t0}); });
    });
    auto repeating = clock.createTimer();
    repeating->setSingleShot(false);
    int ticks = 0;
    QObject::connect(repeating.get(), &Timer::timeout, [&] { ++ticks; });
    repeating->start(100);
    clock.advance(1000);
    ASSERT_EQ(log.size(), 3u);
    EXPECT_EQ(log[0], std::make_pair(2, qint64(100)));
    EXPECT_EQ(log[1], std::make_pair(3, qint64(200)));
    EXPECT_EQ(log[2], std::make_pair(1, qint64(300)));
    EXPECT_EQ(ticks, 10);
}

TEST(ManualClock, StoppedOrDestroyedTimersDoNotFire)
{
    ManualClock clock;
    int fired = 0;
    auto a = clock.singleShot(10, [&] { ++fired; });
    auto b = clock.singleShot(10, [&] { ++fired; });
    a->stop();
    b.reset();
    clock.advance(100);
    EXPECT_EQ(fired, 0);
    EXPECT_EQ(clock.activeTimers(), 0);
}
