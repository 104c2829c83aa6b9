#include "media/host_input_queue.h"

#include <gtest/gtest.h>

using namespace fv;
using Json = nlohmann::ordered_json;

class QueueTest : public ::testing::Test {
protected:
    qint64 now = 1'000'000;
    HostInputQueue queue{[this] { return now; }};
    qint64 seq = 0;

    QueuedInputPtr item(Json event, const QString& session = QStringLiteral("s1"), qint64 generation = 0)
    {
        return std::make_shared<QueuedInput>(session, ++seq, std::move(event), generation);
    }
    static Json key(const char* kind, const char* code, const char* keyValue)
    {
        return {{"kind", kind}, {"code", code}, {"key", keyValue}};
    }
    static Json button(const char* kind, int b) { return {{"kind", kind}, {"button", b}}; }
    static Json move() { return {{"kind", "pointer_move"}, {"x", 0.5}, {"y", 0.5}}; }

    InputFate add(Json event, bool paused = false) { return queue.add(item(std::move(event)), paused); }
    QueuedInputPtr take(bool paused = false)
    {
        return queue.take([](const QueuedInput&) { return true; }, paused);
    }
    // Fills the queue with pointer moves (which never start a burst) up to `count` items.
    void fill(int count)
    {
        while (queue.size() < count)
            ASSERT_EQ(add(move()), InputFate::queued);
    }
    // One pointer move, then 31 key events 8 ms apart: the queue is full, and the next key
    // event completes 32 key events that began when this started.
    void fullQueueOfKeys()
    {
        ASSERT_EQ(add(move()), InputFate::queued);
        for (int i = 0; i < 31; ++i) {
            now += (i == 0 ? 0 : 8);
            ASSERT_EQ(add(key(i % 2 ? "key_up" : "key_down", "KeyA", "a")), InputFate::queued);
        }
    }
};

TEST_F(QueueTest, The33rdEventIsDroppedAndADroppedKeyCutsTypingForASecond)
{
    fill(31);
    EXPECT_EQ(add(move()), InputFate::queued);            // the 32nd
    EXPECT_EQ(add(move()), InputFate::dropped);           // the 33rd, no burst
    auto droppedKey = item(key("key_down", "KeyA", "a"));
    EXPECT_EQ(queue.add(droppedKey, false), InputFate::dropped);
    EXPECT_TRUE(droppedKey->dropped);
    EXPECT_TRUE(droppedKey->isComplete());
    EXPECT_TRUE(queue.cuttingKeys());

    // Room again, but keys stay cut; each key event extends the cut.
    while (queue.size() > 0)
        take();
    now += 900;
    auto during = item(key("key_down", "KeyB", "b"));
    EXPECT_EQ(queue.add(during, false), InputFate::dropped);
    EXPECT_TRUE(during->dropped);
    now += 900; // 1.8 s after the first drop, 0.9 s after the last key
    EXPECT_EQ(add(key("key_down", "KeyC", "c")), InputFate::dropped);
    EXPECT_EQ(add(move()), InputFate::queued); // pointer events are not cut
    now += 1000;
    EXPECT_FALSE(queue.cuttingKeys());
    EXPECT_EQ(add(key("key_down", "KeyD", "d")), InputFate::queued);
}

TEST_F(QueueTest, DuringACutReleasesOfSentPressesPassAndReleasesOfDroppedOnesVanish)
{
    ASSERT_EQ(add(key("key_down", "ShiftLeft", "Shift")), InputFate::queued);
    ASSERT_TRUE(take());
    fill(32);
    auto a = item(key("key_down", "KeyA", "a"));
    ASSERT_EQ(queue.add(a, false), InputFate::dropped);
    ASSERT_TRUE(queue.cuttingKeys());
    EXPECT_EQ(add(key("key_up", "ShiftLeft", "Shift")), InputFate::queued);
    auto upA = item(key("key_up", "KeyA", "a"));
    EXPECT_EQ(queue.add(upA, false), InputFate::dropped);
    EXPECT_FALSE(upA->dropped); // silent: no busy report for it
    EXPECT_EQ(add({{"kind", "release_all"}}), InputFate::queued);
}

TEST_F(QueueTest, AReleaseWhosePressStillWaitsIsNeverDropped)
{
    fill(20);
    ASSERT_EQ(add(button("pointer_down", 0)), InputFate::queued);
    fill(32);
    ASSERT_EQ(add(move()), InputFate::dropped);
    EXPECT_TRUE(queue.releases(button("pointer_up", 0)));
    EXPECT_FALSE(queue.releases(button("pointer_up", 2)));
    EXPECT_EQ(add(button("pointer_up", 0)), InputFate::queued);
    EXPECT_EQ(add(button("pointer_up", 2)), InputFate::dropped);
}


TEST_F(QueueTest, ABurstOfKeysGrowsTheQueueUntilItFallsBelowTheLimit)
{
    const qint64 first = now;
    fullQueueOfKeys();
    now = first + 249; // 32 key events within 249 ms
    EXPECT_EQ(add(key("key_down", "KeyB", "b")), InputFate::queued);
    EXPECT_TRUE(queue.absorbing());
    fill(HostInputQueue::hardCap); // pointer events too
    EXPECT_EQ(queue.size(), 20064);
    EXPECT_EQ(add(move()), InputFate::dropped);
    while (queue.size() >= 32)
        take();
    EXPECT_FALSE(queue.absorbing());
    fill(32);
    EXPECT_EQ(add(move()), InputFate::dropped);
}

TEST_F(QueueTest, KeysSpreadOver250MsAreNoBurst)
{
    const qint64 first = now;
    fullQueueOfKeys();
    now = first + 250;
    EXPECT_EQ(add(key("key_down", "KeyB", "b")), InputFate::dropped);
    EXPECT_FALSE(queue.absorbing());
}

TEST_F(QueueTest, WhilePausedSentPressesMayBeReleasedAndNewPressesAreHeld)
{
    ASSERT_EQ(add(key("key_down", "KeyA", "a")), InputFate::queued);
    ASSERT_TRUE(take());
    EXPECT_EQ(add(key("key_up", "KeyA", "a"), true), InputFate::queued);
    auto taken = take(true);
    ASSERT_TRUE(taken);
    EXPECT_EQ(taken->event["kind"], "key_up");

    auto down = item(button("pointer_down", 0));
    EXPECT_EQ(queue.add(down, true), InputFate::held);
    EXPECT_TRUE(down->held);
    EXPECT_EQ(add(button("pointer_up", 0), false), InputFate::dropped); // its press never went out
    EXPECT_EQ(add(move(), true), InputFate::held);
    EXPECT_EQ(add({{"kind", "release_all"}}, true), InputFate::queued);
}

TEST_F(QueueTest, PauseKeepsOnlyReleaseAllAndReleasesOfSentPresses)
{
    ASSERT_EQ(add(button("pointer_down", 1)), InputFate::queued);
    ASSERT_TRUE(take());
    std::vector<QueuedInputPtr> items;
    for (Json e : {move(), key("key_down", "KeyQ", "q"), button("pointer_up", 1), Json{{"kind", "release_all"}},
                   key("key_up", "KeyQ", "q"), button("pointer_down", 0)}) {
        items.push_back(item(e));
        ASSERT_EQ(queue.add(items.back(), false), InputFate::queued);
    }
    queue.pause();
    ASSERT_EQ(queue.size(), 2);
    EXPECT_TRUE(items[0]->held && items[1]->held && items[4]->held && items[5]->held);
    EXPECT_FALSE(items[2]->isComplete());
    EXPECT_EQ(take()->event["kind"], "pointer_up");
    EXPECT_EQ(take()->event["kind"], "release_all");
}

TEST_F(QueueTest, AReleaseOfAWithheldPressIsDropped)
{
    ASSERT_EQ(add(key("key_down", "KeyQ", "q")), InputFate::queued);
    queue.pause();
    EXPECT_EQ(add(key("key_up", "KeyQ", "q")), InputFate::dropped);
}

TEST_F(QueueTest, StaleItemsAreSkippedWithoutAResult)
{
    auto old = item(move(), QStringLiteral("old"));
    auto stale = item(move(), QStringLiteral("s1"), 1);
    auto current = item(move(), QStringLiteral("s1"), 2);
    for (auto& i : {old, stale, current})
        ASSERT_EQ(queue.add(i, false), InputFate::queued);
    auto taken = queue.take([](const QueuedInput& i) { return i.sessionId == QStringLiteral("s1") && i.generation == 2; },
                            false);
    EXPECT_EQ(taken, current);
    EXPECT_TRUE(old->isComplete() && stale->isComplete());
    EXPECT_FALSE(old->result() || old->held || old->dropped);
}

TEST_F(QueueTest, HeldKeysMatchByPairThenByCode)
{
    HeldInput held;
    held.press(key("key_down", "KeyA", "a"));
    EXPECT_TRUE(held.holds(key("key_up", "KeyA", "A")));
    EXPECT_TRUE(held.release(key("key_up", "KeyA", "A")));
    EXPECT_TRUE(held.keys.empty());
    held.press(key("key_down", "Unidentified", "é"));
    EXPECT_FALSE(held.holds(key("key_up", "Unidentified", "e")));
    EXPECT_TRUE(held.holds(key("key_up", "Unidentified", "é")));
    held.press(button("pointer_down", 7));
    EXPECT_TRUE(held.release(button("pointer_up", 7)));
    EXPECT_FALSE(held.release(button("pointer_up", 7)));
    // A button that is no integer counts as button 0.
    held.press({{"kind", "pointer_down"}});
    EXPECT_TRUE(held.holds(button("pointer_up", 0)));
}

TEST_F(QueueTest, The65thHeldKeyIsNotRecorded)
{
    for (int i = 0; i < 65; ++i) {
        ASSERT_EQ(add(key("key_down", ("K" + std::to_string(i)).c_str(), "x")), InputFate::queued);
        ASSERT_TRUE(take());
    }
    EXPECT_EQ(queue.sentHeld().keys.size(), 64u);
    EXPECT_EQ(add(key("key_up", "K64", "x"), true), InputFate::held);
    EXPECT_EQ(add(key("key_up", "K63", "x"), true), InputFate::queued);
}

TEST_F(QueueTest, ClearCompletesEverythingAndForgetsTheRecords)
{
    ASSERT_EQ(add(key("key_down", "KeyA", "a")), InputFate::queued);
    ASSERT_TRUE(take());
    auto waiting = item(move());
    ASSERT_EQ(queue.add(waiting, false), InputFate::queued);
    queue.clear();
    EXPECT_TRUE(waiting->isComplete());
    EXPECT_FALSE(waiting->held || waiting->dropped || waiting->result());
    EXPECT_TRUE(queue.empty());
    EXPECT_FALSE(queue.releases(key("key_up", "KeyA", "a")));
}

TEST_F(QueueTest, ReleaseAllWhenTakenClearsBothRecords)
{
    ASSERT_EQ(add(button("pointer_down", 0)), InputFate::queued);
    ASSERT_TRUE(take());
    ASSERT_EQ(add(key("key_down", "KeyA", "a"), true), InputFate::held);
    ASSERT_EQ(add({{"kind", "release_all"}}), InputFate::queued);
    ASSERT_TRUE(take());
    EXPECT_FALSE(queue.releases(button("pointer_up", 0)));
    // The held press of A is forgotten too: its release now goes through.
    EXPECT_EQ(add(key("key_up", "KeyA", "a")), InputFate::queued);
}
