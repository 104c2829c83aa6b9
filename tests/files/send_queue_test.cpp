/*
 * Exercises the queue of files waiting to be sent to one session: its size limit, the pause after
 * a delivery and the retries when the receiver is busy. A manual clock drives the waits, so
 * minutes pass at once, and where delays matter the random jitter is replaced by 1.0. The usual
 * cycle is add, busy, a wait, then takeNext with the same file.
 */
#include "session/files/send_queue.h"
#include "support/manual_clock.h"

#include "text_stream.h"

#include <gtest/gtest.h>

using namespace fv;
using namespace fv::files;

namespace {

QStringList picked(int count, const QString& prefix = QStringLiteral("f"))
{
    QStringList list;
    for (int i = 0; i < count; ++i)
        list << prefix + QString::number(i);
    return list;
}

const QString s1 = QStringLiteral("s1");

} // namespace

// The delay is 3000 ms times 1.5 to the power n, capped at 15000 before jitter is applied, so n =
// 4 with 1.15 gives 17250. The result is rounded, not cut: 4500 times 1.1499999 gives 5175.
TEST(SendQueue, RetryDelaysGrowFromThreeToFifteenSeconds)
{
    const struct {
        int n;
        double jitter;
        qint64 delay;
    } cases[] = {
        {0, 1.0, 3000},  {1, 1.0, 4500},  {2, 1.0, 6750},   {3, 1.0, 10125}, {4, 1.0, 15000},
        {9, 1.0, 15000}, {0, 0.85, 2550}, {4, 1.15, 17250}, {3, 0.85, 8606}, {1, 1.1499999, 5175},
    };
    for (const auto& c : cases)
        EXPECT_EQ(busyRetryDelay(c.n, c.jitter), c.delay) << c.n << " " << c.jitter;
    // The real jitter is random, so only its range can be checked: 0.85 is included, 1.15 is not.
    for (int i = 0; i < 100; ++i) {
        const double j = busyJitter();
        EXPECT_GE(j, 0.85);
        EXPECT_LT(j, 1.15);
    }
}

TEST(SendQueue, RefusedAsBusyItRetriesUntilItGivesUpAfter180Seconds)
{
    ManualClock clock;
    SendQueue queue(clock, [] { return 1.0; });
    std::vector<qint64> retriedAt;
    const qint64 t0 = clock.monotonicMs();
    queue.onRetry = [&](const QString& session) {
        EXPECT_EQ(session, s1);
        retriedAt.push_back(clock.monotonicMs() - t0);
    };
    const SendQueue::Added added = queue.add(picked(3), s1, true);
    ASSERT_EQ(added.offerNow, QStringLiteral("f0"));
    // The receiver refuses every offer as busy, each at once.
    QString offered = *added.offerNow;
    int refusals = 0;
    SendQueue::BusyOutcome outcome;
    while (true) {
        // A refused file goes back to the front, which is why takeNext returns f0 each time.
        outcome = queue.busy(offered, s1);
        ++refusals;
        if (outcome.gaveUp)
            break;
        EXPECT_FALSE(queue.canOffer(true));
        clock.advance(outcome.delayMs);
        ASSERT_TRUE(queue.canOffer(true));
        offered = *queue.takeNext();
        EXPECT_EQ(offered, QStringLiteral("f0"));
    }
    // The limit is tested at a refusal, not by a timer. At 174375 ms the series is still under 180
    // seconds and waits 15000 more, so the refusal at 189375 ends it. The first offer and 15
    // retries make 16 refusals.
    const std::vector<qint64> expected = {3000,  7500,   14250,  24375,  39375,  54375,  69375, 84375,
                                          99375, 114375, 129375, 144375, 159375, 174375, 189375};
    EXPECT_EQ(retriedAt, expected);
    EXPECT_EQ(refusals, 16);
    EXPECT_EQ(outcome.notSent, 3);
    EXPECT_EQ(queue.waiting(), 0);
    EXPECT_FALSE(queue.session());
}

TEST(SendQueue, AnotherAnswerEndsTheBusySeries)
{
    ManualClock clock;
    SendQueue queue(clock, [] { return 1.0; });
    queue.add(picked(1), s1, true);
    EXPECT_EQ(queue.busy(QStringLiteral("f0"), s1).delayMs, 3000);
    clock.advance(3000);
    queue.takeNext();
    EXPECT_EQ(queue.busy(QStringLiteral("f0"), s1).delayMs, 4500);
    clock.advance(4500);
    queue.takeNext();
    queue.endBusySeries(); // accepted
    // Longer than the 180-second limit: if the series were still open, the next refusal would give
    // up instead of starting again at 3000.
    clock.advance(200000);
    EXPECT_EQ(queue.busy(QStringLiteral("f0"), s1).delayMs, 3000);
}

TEST(SendQueue, AtMostTwentyWait)
{
    ManualClock clock;
    // When idle with nothing waiting, the first pick is offered at once and takes no place: of 22,
    // one is offered, 20 wait and 1 does not fit. With 18 waiting, none is offered, 2 of 5 fit and
    // 3 do not.
    const struct {
        int waitingBefore;
        bool idle;
        int picked;
        bool offerNow;
        int notFit;
        int waitingAfter;
    } cases[] = {
        {0, true, 21, true, 0, 20},  {0, true, 22, true, 1, 20},  {0, false, 22, false, 2, 20},
        {18, true, 5, false, 3, 20}, {20, true, 1, false, 1, 20}, {0, true, 0, false, 0, 0},
    };
    for (const auto& c : cases) {
        SendQueue queue(clock);
        if (c.waitingBefore > 0)
            queue.add(picked(c.waitingBefore, QStringLiteral("old")), s1, false);
        const SendQueue::Added added = queue.add(picked(c.picked), s1, c.idle);
        EXPECT_EQ(added.offerNow.has_value(), c.offerNow) << c.waitingBefore << "+" << c.picked;
        EXPECT_EQ(added.notFit, c.notFit) << c.waitingBefore << "+" << c.picked;
        EXPECT_EQ(queue.waiting(), c.waitingAfter) << c.waitingBefore << "+" << c.picked;
    }
}

TEST(SendQueue, HoldsAfterADeliveryAndDropsWithItsWaits)
{
    ManualClock clock;
    SendQueue queue(clock, [] { return 1.0; });
    int retries = 0;
    queue.onRetry = [&](const QString&) { ++retries; };
    // This hands out f0 at once, so f1 and f2 remain and are the two counted by the drop.
    queue.add(picked(3), s1, true);
    queue.holdAfterDelivery();
    EXPECT_FALSE(queue.canOffer(true));
    EXPECT_TRUE(queue.sendNext());
    EXPECT_TRUE(queue.canOffer(true));

    queue.busy(*queue.takeNext(), s1);
    const SendQueue::Dropped dropped = queue.drop();
    EXPECT_EQ(dropped.count, 2);
    EXPECT_TRUE(dropped.wasWaitingForBusy);
    // Well past the 3000 ms delay, so a retry that survived the drop would have fired by now.
    clock.advance(60000);
    EXPECT_EQ(retries, 0);
    EXPECT_FALSE(queue.sendNext());
}
