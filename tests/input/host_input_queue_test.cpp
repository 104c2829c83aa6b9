/*
 * Adds events to a HostInputQueue by hand and checks whether each is queued, held or dropped, and
 * what can be taken afterwards. There is no consumer behind the queue: taking an item counts as
 * sending it, and a press taken this way is recorded so that its release can pass later, even when
 * the queue is full or paused. Time moves only when a test changes `now`, which makes the limits
 * for bursts and key cuts exact to the millisecond. The last part replays written event lists
 * against a full queue to check how moves are merged.
 */
#include "media/host_input_queue.h"

#include <gtest/gtest.h>

#include <cmath>

using namespace fv;
using Json = nlohmann::ordered_json;

class QueueTest : public ::testing::Test {
protected:
    qint64 now = 1'000'000;
    // The queue reads the time through this callback, so raising `now` is all it takes to let time
    // pass.
    HostInputQueue queue{[this] { return now; }};
    qint64 seq = 0;

    // The item is shared, so a test can keep its pointer and read `held`, `dropped` and completion
    // after the queue has let go of it.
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
        // The filter accepts everything here; only the test of stale items passes one that
        // refuses.
        return queue.take([](const QueuedInput&) { return true; }, paused);
    }
    // Fills the queue with pointer moves (which never start a burst) up to `count` items.
    void fill(int count)
    {
        // A failed assertion leaves only this function, which also ends the loop; the calling test
        // goes on.
        while (queue.size() < count)
            ASSERT_EQ(add(move()), InputFate::queued);
    }
    // One pointer move, then 31 key events 8 ms apart: the queue is full, and the next key
    // event completes 32 key events that began when this started.
    void fullQueueOfKeys()
    {
        // The move takes one of the 32 places without counting as a key. The 31 keys then fill the
        // queue, and the key a test adds next is the 32nd key but the 33rd item.
        ASSERT_EQ(add(move()), InputFate::queued);
        for (int i = 0; i < 31; ++i) {
            // The first key comes at 0 ms and the last at 30 * 8 = 240 ms, leaving the test to
            // choose when the 32nd arrives.
            now += (i == 0 ? 0 : 8);
            ASSERT_EQ(add(key(i % 2 ? "key_up" : "key_down", "KeyA", "a")), InputFate::queued);
        }
    }
};

TEST_F(QueueTest, The33rdEventIsDroppedAndADroppedKeyCutsTypingForASecond)
{
    fill(31);
    EXPECT_EQ(add(move()), InputFate::queued);                     // the 32nd
    EXPECT_EQ(add(button("pointer_down", 0)), InputFate::dropped); // the 33rd, no burst
    // Unlike the pointer press above, a dropped key starts the cut. The item is completed at once,
    // so nobody is left waiting for it.
    auto droppedKey = item(key("key_down", "KeyA", "a"));
    EXPECT_EQ(queue.add(droppedKey, false), InputFate::dropped);
    EXPECT_TRUE(droppedKey->dropped);
    EXPECT_TRUE(droppedKey->isComplete());
    EXPECT_TRUE(queue.cuttingKeys());

    // Room again, but keys stay cut; each key event extends the cut.
    while (queue.size() > 0)
        take();
    // Still inside the one-second cut. The queue is empty by now, so only the cut can explain the
    // drop.
    now += 900;
    auto during = item(key("key_down", "KeyB", "b"));
    EXPECT_EQ(queue.add(during, false), InputFate::dropped);
    EXPECT_TRUE(during->dropped);
    now += 900; // 1.8 s after the first drop, 0.9 s after the last key
    EXPECT_EQ(add(key("key_down", "KeyC", "c")), InputFate::dropped);
    EXPECT_EQ(add(move()), InputFate::queued); // pointer events are not cut
    // Exactly 1000 ms after the last dropped key the cut is over: KeyC was dropped at 1800 ms, and
    // this is 2800 ms.
    now += 1000;
    EXPECT_FALSE(queue.cuttingKeys());
    EXPECT_EQ(add(key("key_down", "KeyD", "d")), InputFate::queued);
}

TEST_F(QueueTest, DuringACutReleasesOfSentPressesPassAndReleasesOfDroppedOnesVanish)
{
    ASSERT_EQ(add(key("key_down", "ShiftLeft", "Shift")), InputFate::queued);
    // Taking the press puts Shift on the record of sent presses.
    ASSERT_TRUE(take());
    fill(32);
    auto a = item(key("key_down", "KeyA", "a"));
    ASSERT_EQ(queue.add(a, false), InputFate::dropped);
    ASSERT_TRUE(queue.cuttingKeys());
    // Shift is down on the host, so its release passes both the full queue and the cut; otherwise
    // the key would stay pressed.
    EXPECT_EQ(add(key("key_up", "ShiftLeft", "Shift")), InputFate::queued);
    auto upA = item(key("key_up", "KeyA", "a"));
    EXPECT_EQ(queue.add(upA, false), InputFate::dropped);
    EXPECT_FALSE(upA->dropped); // silent: no busy report for it
    // A release of everything needs no matching press and also gets past the full queue.
    EXPECT_EQ(add({{"kind", "release_all"}}), InputFate::queued);
}

TEST_F(QueueTest, AReleaseWhosePressStillWaitsIsNeverDropped)
{
    fill(20);
    // This press is the 21st item and is still waiting when the queue fills up.
    ASSERT_EQ(add(button("pointer_down", 0)), InputFate::queued);
    fill(32);
    ASSERT_EQ(add(button("pointer_down", 1)), InputFate::dropped);
    // releases() counts a press that is waiting as well as one already taken. Button 2 has
    // neither, so its release is treated like any other event and finds no room.
    EXPECT_TRUE(queue.releases(button("pointer_up", 0)));
    EXPECT_FALSE(queue.releases(button("pointer_up", 2)));
    EXPECT_EQ(add(button("pointer_up", 0)), InputFate::queued);
    EXPECT_EQ(add(button("pointer_up", 2)), InputFate::dropped);
}

TEST_F(QueueTest, ABurstOfKeysGrowsTheQueueUntilItFallsBelowTheLimit)
{
    const qint64 first = now;
    fullQueueOfKeys();
    // The keys lie at 0, 8, ... 240 ms and this one at 249 ms, so all 32 fall within the burst
    // window and the queue takes a 33rd item.
    now = first + 249; // 32 key events within 249 ms
    EXPECT_EQ(add(key("key_down", "KeyB", "b")), InputFate::queued);
    EXPECT_TRUE(queue.absorbing());
    fill(HostInputQueue::hardCap); // pointer events too
    EXPECT_EQ(queue.size(), 20064);
    // A burst lifts the ordinary limit but not the hard cap, where a new pointer press is dropped.
    EXPECT_EQ(add(button("pointer_down", 0)), InputFate::dropped);
    // Draining stops at 31 items, the first size below the limit. That ends the burst, and the
    // next press beyond 32 is dropped again.
    while (queue.size() >= 32)
        take();
    EXPECT_FALSE(queue.absorbing());
    fill(32);
    EXPECT_EQ(add(button("pointer_down", 0)), InputFate::dropped);
}

TEST_F(QueueTest, KeysSpreadOver250MsAreNoBurst)
{
    const qint64 first = now;
    fullQueueOfKeys();
    // One millisecond more than in the burst test: at exactly 250 ms the first key no longer
    // counts, leaving 31 in the window.
    now = first + 250;
    EXPECT_EQ(add(key("key_down", "KeyB", "b")), InputFate::dropped);
    EXPECT_FALSE(queue.absorbing());
}

TEST_F(QueueTest, WhilePausedSentPressesMayBeReleasedAndNewPressesAreHeld)
{
    ASSERT_EQ(add(key("key_down", "KeyA", "a")), InputFate::queued);
    ASSERT_TRUE(take());
    // The host already has this key down, so a pause must let the release through, both when it is
    // added and when it is taken.
    EXPECT_EQ(add(key("key_up", "KeyA", "a"), true), InputFate::queued);
    auto taken = take(true);
    ASSERT_TRUE(taken);
    EXPECT_EQ(taken->event["kind"], "key_up");

    auto down = item(button("pointer_down", 0));
    EXPECT_EQ(queue.add(down, true), InputFate::held);
    EXPECT_TRUE(down->held);
    // The pause is over, but the held press stays on record. Sending its release alone would give
    // the host a button-up with no button-down.
    EXPECT_EQ(add(button("pointer_up", 0), false), InputFate::dropped); // its press never went out
    EXPECT_EQ(add(move(), true), InputFate::held);
    EXPECT_EQ(add({{"kind", "release_all"}}, true), InputFate::queued);
}

TEST_F(QueueTest, PauseKeepsOnlyReleaseAllAndReleasesOfSentPresses)
{
    // Button 1 is sent before the others are queued, which is why its release survives the pause.
    ASSERT_EQ(add(button("pointer_down", 1)), InputFate::queued);
    ASSERT_TRUE(take());
    std::vector<QueuedInputPtr> items;
    // By index: 0 a move, 1 Q down, 2 button 1 up, 3 release_all, 4 Q up, 5 button 0 down. Only 2
    // and 3 may stay.
    for (Json e : {move(), key("key_down", "KeyQ", "q"), button("pointer_up", 1), Json{{"kind", "release_all"}},
                   key("key_up", "KeyQ", "q"), button("pointer_down", 0)}) {
        items.push_back(item(e));
        ASSERT_EQ(queue.add(items.back(), false), InputFate::queued);
    }
    queue.pause();
    ASSERT_EQ(queue.size(), 2);
    EXPECT_TRUE(items[0]->held && items[1]->held && items[4]->held && items[5]->held);
    // A kept item has not been sent yet, so whoever waits for it must go on waiting.
    EXPECT_FALSE(items[2]->isComplete());
    // The two that stay keep their order.
    EXPECT_EQ(take()->event["kind"], "pointer_up");
    EXPECT_EQ(take()->event["kind"], "release_all");
}

TEST_F(QueueTest, AReleaseOfAWithheldPressIsDropped)
{
    ASSERT_EQ(add(key("key_down", "KeyQ", "q")), InputFate::queued);
    // pause() deals once with what is waiting; whether later events are held depends on the flag
    // given to add(). Here that flag is false and the queue has room, so the drop comes from the
    // record of the withheld press alone.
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
    // take() walks past the items the filter refuses, completing and removing them, until one
    // fits. The first fails on its session, the second on its generation.
    auto taken = queue.take(
        [](const QueuedInput& i) { return i.sessionId == QStringLiteral("s1") && i.generation == 2; }, false);
    EXPECT_EQ(taken, current);
    EXPECT_TRUE(old->isComplete() && stale->isComplete());
    // No result and neither flag: whoever waited learns only that the item is finished.
    EXPECT_FALSE(old->result() || old->held || old->dropped);
}

TEST_F(QueueTest, HeldKeysMatchByPairThenByCode)
{
    HeldInput held;
    held.press(key("key_down", "KeyA", "a"));
    // With Shift pressed in between, the same key goes down as "a" and comes up as "A". The pair
    // differs, but the code still matches.
    EXPECT_TRUE(held.holds(key("key_up", "KeyA", "A")));
    EXPECT_TRUE(held.release(key("key_up", "KeyA", "A")));
    EXPECT_TRUE(held.keys.empty());
    held.press(key("key_down", "Unidentified", "é"));
    // "Unidentified" names no particular key, so the code alone is not enough and the key value
    // must match too.
    EXPECT_FALSE(held.holds(key("key_up", "Unidentified", "e")));
    EXPECT_TRUE(held.holds(key("key_up", "Unidentified", "é")));
    held.press(button("pointer_down", 7));
    EXPECT_TRUE(held.release(button("pointer_up", 7)));
    // The first release removed the button from the record, so a second one finds nothing.
    EXPECT_FALSE(held.release(button("pointer_up", 7)));
    // A button that is no integer counts as button 0.
    held.press({{"kind", "pointer_down"}});
    EXPECT_TRUE(held.holds(button("pointer_up", 0)));
}

TEST_F(QueueTest, The65thHeldKeyIsNotRecorded)
{
    for (int i = 0; i < 65; ++i) {
        ASSERT_EQ(add(key("key_down", ("K" + std::to_string(i)).c_str(), "x")), InputFate::queued);
        // Each press is taken at once, so the queue never fills and only the size of the record is
        // tested.
        ASSERT_TRUE(take());
    }
    EXPECT_EQ(queue.sentHeld().keys.size(), 64u);
    // K64 was the 65th press and is not on record. Its release counts as one without a sent press
    // and is held, while K63, the 64th, may still be released during the pause.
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
    // Before clear() this release would have matched the press of KeyA that was taken.
    EXPECT_FALSE(queue.releases(key("key_up", "KeyA", "a")));
}

TEST_F(QueueTest, ReleaseAllWhenTakenClearsBothRecords)
{
    ASSERT_EQ(add(button("pointer_down", 0)), InputFate::queued);
    ASSERT_TRUE(take());
    // One press is now on each record: button 0 as sent, KeyA as withheld.
    ASSERT_EQ(add(key("key_down", "KeyA", "a"), true), InputFate::held);
    ASSERT_EQ(add({{"kind", "release_all"}}), InputFate::queued);
    // Both records are checked only after release_all has been taken, the point at which it counts
    // as sent.
    ASSERT_TRUE(take());
    EXPECT_FALSE(queue.releases(button("pointer_up", 0)));
    // The held press of A is forgotten too: its release now goes through.
    EXPECT_EQ(add(key("key_up", "KeyA", "a")), InputFate::queued);
}

// Events written short: "m7" a move to position 7, "d0"/"u0" button 0 down/up, "kd"/"ku" KeyA
// down/up. The queue first holds `waiting`, then takes `burst` without anything being taken;
// afterwards it is drained.
struct CoalesceCase {
    const char* name;
    // The word "moves" stands for as many numbered moves as are needed for the whole list to fill
    // the queue exactly. It has to come first.
    std::vector<std::string> waiting;
    std::vector<std::string> burst;
    std::vector<std::string> drained; // what the helper gets after the waiting moves m0..
};

class MoveCoalescing : public QueueTest, public ::testing::WithParamInterface<CoalesceCase> {
protected:
    static Json event(const std::string& text)
    {
        // Dividing by 100000 keeps x between 0 and 1 for the positions used here, and label()
        // undoes it: m10999 becomes 0.10999 and then m10999 again.
        if (text[0] == 'm')
            return {{"kind", "pointer_move"}, {"x", std::stoi(text.substr(1)) / 100000.0}, {"y", 0.5}};
        if (text == "kd" || text == "ku")
            return key(text == "kd" ? "key_down" : "key_up", "KeyA", "a");
        return button(text[0] == 'd' ? "pointer_down" : "pointer_up", std::stoi(text.substr(1)));
    }
    static std::string label(const Json& e)
    {
        const std::string kind = e["kind"];
        // Rounding is needed because the product may land just below the whole number, and plain
        // truncation would then give the position before it.
        if (kind == "pointer_move")
            return "m" + std::to_string(std::lround(e["x"].get<double>() * 100000));
        if (kind == "key_down" || kind == "key_up")
            return kind == "key_down" ? "kd" : "ku";
        return (kind == "pointer_down" ? "d" : "u") + std::to_string(e["button"].get<int>());
    }
};

TEST_P(MoveCoalescing, AFullQueueKeepsTheLatestPositionAndTheOrderOfEverythingElse)
{
    const auto& c = GetParam();
    int position = 0;
    for (const auto& text : c.waiting) {
        if (text == "moves") {
            // With a limit of 32 and the list {"moves", "d0"} this adds 32 - 2 + 1 = 31 moves,
            // leaving one place for the press.
            while (queue.size() < HostInputQueue::busyAt - int(c.waiting.size()) + 1)
                ASSERT_EQ(add(event("m" + std::to_string(position++))), InputFate::queued);
        } else {
            ASSERT_EQ(add(event(text)), InputFate::queued);
        }
    }
    ASSERT_EQ(queue.size(), HostInputQueue::busyAt);
    // The fates are not checked here, as some cases drop events on purpose; what comes out below
    // is the proof.
    for (const auto& text : c.burst)
        add(event(text));
    std::vector<std::string> drained;
    int movesBefore = 0;
    while (auto taken = take()) {
        const auto text = label(taken->event);
        // Counts the leading moves m0, m1, ... in place of listing them. Once something else has
        // come out, every later move is recorded, whatever its number.
        if (drained.empty() && text == "m" + std::to_string(movesBefore) && movesBefore < position)
            ++movesBefore;
        else
            drained.push_back(text);
    }
    // The filler moves must all come out, in order: merging may overwrite only a move at the end
    // of the queue.
    EXPECT_EQ(movesBefore, position);
    EXPECT_EQ(drained, c.drained);
}

std::vector<std::string> movesFrom(int first, int count, std::vector<std::string> then = {})
{
    std::vector<std::string> texts;
    for (int i = 0; i < count; ++i)
        texts.push_back("m" + std::to_string(first + i));
    // `then` lets a list go on after the moves: movesFrom(2000, 20, {"u0"}) is m2000 to m2019
    // followed by u0.
    texts.insert(texts.end(), then.begin(), then.end());
    return texts;
}

// A traced case, AroundAKey: m1000 to m1004 overwrite the waiting m600 in turn, leaving m1004. The
// release "ku" is queued behind it because its press is waiting. Then m7 cannot merge across the
// key, so it takes a new place, and m8 overwrites it.
INSTANTIATE_TEST_SUITE_P(
    Queue, MoveCoalescing,
    ::testing::Values(
        // 10,000 moves into a full queue: the pointer ends at the last one.
        CoalesceCase{"TenThousandMoves", {"moves", "m500"}, movesFrom(1000, 10000), {"m10999"}},
        // A press waits last: the moves go after it and keep only their latest position.
        CoalesceCase{"AfterAPress", {"moves", "d0"}, movesFrom(1000, 50), {"d0", "m1049"}},
        // The release of a waiting press is kept in its place between the moves.
        CoalesceCase{
            "AroundADrag", {"moves", "d0"}, movesFrom(1000, 20, movesFrom(2000, 20, {"u0"})), {"d0", "m2019", "u0"}},
        CoalesceCase{
            "AroundAKey", {"moves", "kd", "m600"}, movesFrom(1000, 5, {"ku", "m7", "m8"}), {"kd", "m1004", "ku", "m8"}},
        // A new press has no room and is dropped with its release; the moves still arrive.
        CoalesceCase{"PastADroppedClick", {"moves", "m700"}, {"m1", "d2", "m2", "u2", "m3"}, {"m3"}}),
    [](const auto& info) { return std::string(info.param.name); });
