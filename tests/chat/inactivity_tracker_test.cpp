// The inactivity rule on its own: a script of activity and checks on a 5-minute limit, and the
// seconds shown while the warning is out.
#include "session/inactivity_tracker.h"

#include <gtest/gtest.h>

using namespace fv;

namespace {

constexpr qint64 s = 1000;
constexpr qint64 min = 60 * s;

TEST(InactivityTracker, WarnsAMinuteAheadEndsAtTheDeadlineAndActivityMovesBoth)
{
    enum Kind { check, act };
    const struct {
        Kind kind;
        qint64 at;
        InactivityStep step; // check: what is due
        bool wasWarned;      // act: whether a warning was out
        qint64 nextCheck;    // after the step
    } script[] = {
        {check, 0, InactivityStep::none, false, 4 * min},
        {check, 4 * min - 1, InactivityStep::none, false, 4 * min},
        {check, 4 * min, InactivityStep::warn, false, 5 * min}, // the caller marks it warned
        {check, 4 * min + 30 * s, InactivityStep::none, false, 5 * min},
        {act, 4 * min + 30 * s, InactivityStep::none, true, 8 * min + 30 * s},
        {act, 4 * min, InactivityStep::none, false, 8 * min + 30 * s}, // an earlier time moves nothing
        {check, 8 * min + 30 * s, InactivityStep::warn, false, 9 * min + 30 * s},
        {check, 9 * min + 30 * s - 1, InactivityStep::none, false, 9 * min + 30 * s},
        {check, 9 * min + 30 * s, InactivityStep::end, false, 9 * min + 30 * s},
        {check, 20 * min, InactivityStep::end, false, 9 * min + 30 * s},
    };
    InactivityTracker tracker(5, 0);
    for (const auto& line : script) {
        SCOPED_TRACE(testing::Message() << (line.kind == check ? "check at " : "activity at ") << line.at << " ms");
        if (line.kind == check) {
            const InactivityStep step = tracker.step(line.at);
            EXPECT_EQ(step, line.step);
            if (step == InactivityStep::warn)
                tracker.setWarned();
        } else {
            EXPECT_EQ(tracker.activity(line.at), line.wasWarned);
        }
        EXPECT_EQ(tracker.nextCheck(), line.nextCheck);
    }
}

TEST(InactivityTracker, SecondsLeftRoundUpAndStopAtZero)
{
    const struct {
        qint64 at;
        qint64 seconds;
    } cases[] = {{4 * min, 60},    {4 * min + 1, 60}, {4 * min + 999, 60}, {4 * min + 1000, 59},
                 {5 * min - 1, 1}, {5 * min, 0},      {6 * min, 0}};
    const InactivityTracker tracker(5, 0);
    for (const auto& c : cases)
        EXPECT_EQ(tracker.secondsLeft(c.at), c.seconds) << c.at;
}

TEST(InactivityTracker, NoLimitNeverWarnsOrEnds)
{
    for (const int minutes : {0, -5}) {
        const InactivityTracker tracker(minutes, 0);
        for (const qint64 at : {qint64(0), 10 * min, 1000 * min})
            EXPECT_EQ(tracker.step(at), InactivityStep::none) << minutes << " " << at;
    }
}

} // namespace
