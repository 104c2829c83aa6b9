// The local grant: sessions, epochs, sequences, heartbeat window and bounds.
#include "gate/input_gate.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>

using namespace fv::input;

namespace {

using Result = InputGate::Result;
// An empty Result means the gate raised no objection, so a failed comparison with Ok prints the
// GateError that came back.
constexpr Result Ok = std::nullopt;

// Every test that calls this gets its own gate by value, granted at time 1000. The times used
// later count from there: 3999 is 2999 after the grant.
InputGate grantedGate(const std::string& session = "s", std::uint64_t epoch = 5)
{
    InputGate gate;
    EXPECT_EQ(gate.grant(session, epoch, true, 1000), Ok);
    return gate;
}

} // namespace

TEST(InputGate, GrantChecks)
{
    InputGate gate;
    // Each of these three grants breaks one rule: an empty session name, a name of 129 characters
    // (128 is the longest accepted below), and epoch 0. A refused grant must leave the gate with
    // no session.
    EXPECT_EQ(gate.grant("", 1, true, 0), GateError::InvalidEvent);
    EXPECT_EQ(gate.grant(std::string(129, 's'), 1, true, 0), GateError::InvalidEvent);
    EXPECT_EQ(gate.grant("s", 0, true, 0), GateError::InvalidEvent);
    EXPECT_FALSE(gate.session);
    EXPECT_EQ(gate.grant(std::string(128, 's'), 1, true, 0), Ok);

    gate = grantedGate();
    // Sequence 4 is used up so that the reset is visible. After the grant of epoch 6, lastSeq is 0
    // again and sequence 1 passes, although it is lower than 4.
    EXPECT_EQ(gate.authorize("s", 5, 4, ReleaseAll{}, 1000), Ok);
    EXPECT_EQ(gate.grant("s", 5, true, 1000), GateError::StaleEpoch);
    EXPECT_EQ(gate.grant("s", 6, true, 1000), Ok);
    EXPECT_EQ(gate.lastSeq, 0u);
    EXPECT_EQ(gate.authorize("s", 6, 1, ReleaseAll{}, 1000), Ok);

    // Epochs are compared within one session, so "b" may start at 1 although "s" had reached 6.
    // The takeover retires "s" for good: neither a higher epoch nor its last valid one brings it
    // back.
    EXPECT_EQ(gate.grant("b", 1, true, 1000), Ok);
    EXPECT_EQ(gate.grant("s", 9, true, 1000), GateError::WrongSession);
    EXPECT_EQ(gate.authorize("s", 6, 2, ReleaseAll{}, 1000), GateError::WrongSession);
}

TEST(InputGate, AdmitsAtMost128SessionsOverItsLife)
{
    InputGate gate;
    // Each new name retires the one before it, so 128 grants leave 127 retired sessions and the
    // current one. The 129th name is refused without disturbing "s127", which can still be renewed
    // because it is not a new session.
    for (int i = 0; i < 128; ++i)
        ASSERT_EQ(gate.grant("s" + std::to_string(i), 1, true, 0), Ok) << i;
    EXPECT_EQ(gate.retired.size(), 127u);
    EXPECT_EQ(gate.grant("s128", 1, true, 0), GateError::PermissionDenied);
    EXPECT_EQ(gate.session, "s127");
    EXPECT_EQ(gate.grant("s127", 2, true, 0), Ok);
}

TEST(InputGate, RefusalOrder)
{
    // The calls below break several rules at once, and each step mends one of them, so the error
    // shows which check comes first: control, session, epoch, heartbeat, sequence, then event
    // bounds.
    InputGate gate = grantedGate();
    gate.allowControl = false;
    // Control off wins over every other check, even a wrong session.
    EXPECT_EQ(gate.authorize("other", 1, 0, ReleaseAll{}, 999999), GateError::PermissionDenied);
    EXPECT_EQ(gate.heartbeat("other", 1, 999999), GateError::PermissionDenied);
    gate.allowControl = true;
    EXPECT_EQ(gate.authorize("other", 6, 0, ReleaseAll{}, 999999), GateError::WrongSession);
    // An epoch above the granted one is as stale as one below it; only an exact match with 5 gets
    // past this check.
    EXPECT_EQ(gate.authorize("s", 6, 0, ReleaseAll{}, 999999), GateError::StaleEpoch);
    EXPECT_EQ(gate.authorize("s", 4, 0, ReleaseAll{}, 999999), GateError::StaleEpoch);
    EXPECT_EQ(gate.authorize("s", 5, 0, ReleaseAll{}, 999999), GateError::HeartbeatExpired);
    EXPECT_EQ(gate.authorize("s", 5, 0, PointerMove{2, 2}, 1000), GateError::StaleSequence);
    EXPECT_EQ(gate.authorize("s", 5, 1, PointerMove{2, 2}, 1000), GateError::InvalidEvent);
}

TEST(InputGate, SequencesRiseAndRefusedEventsKeepTheirNumber)
{
    InputGate gate = grantedGate();
    // Sequences may skip numbers but must rise, so 5 is accepted first and then 5 and 3 are
    // refused. The out-of-bounds move does not use up 9, which the next event can still carry.
    EXPECT_EQ(gate.authorize("s", 5, 5, ReleaseAll{}, 1000), Ok);
    EXPECT_EQ(gate.authorize("s", 5, 5, ReleaseAll{}, 1000), GateError::StaleSequence);
    EXPECT_EQ(gate.authorize("s", 5, 3, ReleaseAll{}, 1000), GateError::StaleSequence);
    EXPECT_EQ(gate.authorize("s", 5, 9, PointerMove{-1, 0}, 1000), GateError::InvalidEvent);
    EXPECT_EQ(gate.authorize("s", 5, 9, ReleaseAll{}, 1000), Ok);
    EXPECT_EQ(gate.authorize("s", 5, UINT64_MAX, ReleaseAll{}, 1000), Ok);
}

TEST(InputGate, HeartbeatWindowIsThreeSeconds)
{
    InputGate gate = grantedGate();
    // The window excludes its end. 3999 is 2999 after the grant and passes; 6999 is exactly 3000
    // after that heartbeat and is refused, while input at 6998 still passes.
    EXPECT_EQ(gate.heartbeat("s", 5, 3999), Ok);
    EXPECT_EQ(gate.heartbeatAt, 3999u);
    EXPECT_EQ(gate.heartbeat("s", 5, 6999), GateError::HeartbeatExpired);
    EXPECT_EQ(gate.authorize("s", 5, 1, ReleaseAll{}, 6998), Ok);
    EXPECT_EQ(gate.heartbeatAt, 3999u); // input does not move the clock
    // A clock that went back counts as no time elapsed.
    EXPECT_EQ(gate.heartbeat("s", 5, 10), Ok);

    // With the lapse flag set, a heartbeat is accepted however late it comes. It clears the flag
    // and starts the window again at its own time.
    gate.lapsed = true;
    EXPECT_EQ(gate.heartbeat("s", 5, 50000), Ok);
    EXPECT_FALSE(gate.lapsed);
    EXPECT_EQ(gate.heartbeatAt, 50000u);

    // Input can also end a lapse, and here it does move the clock, unlike the ordinary input
    // above.
    gate.lapsed = true;
    EXPECT_EQ(gate.authorize("s", 5, 2, ReleaseAll{}, 90000), Ok);
    EXPECT_FALSE(gate.lapsed);
    EXPECT_EQ(gate.heartbeatAt, 90000u);
}

TEST(InputGate, EventBounds)
{
    // NaN compares false with everything, so a check that only looked for values below 0 or above
    // 1 would let it through. The NaN rows guard against that.
    const double nan = std::numeric_limits<double>::quiet_NaN();
    const double inf = std::numeric_limits<double>::infinity();
    // Limits are inclusive: 0 and 1 for coordinates, 10000 either way for the wheel, 64 characters
    // for each key string. A button's coordinates come as a pair or not at all, and button 9
    // passes because bounds do not judge which buttons are supported.
    const struct {
        InputEvent event;
        bool valid;
    } cases[] = {
        {PointerMove{0, 1}, true},
        {PointerMove{-0.0, 0}, true},
        {PointerMove{1.0000001, 0}, false},
        {PointerMove{-0.0001, 0}, false},
        {PointerMove{nan, 0}, false},
        {PointerMove{0, nan}, false},
        {PointerDown{0, 0.5, std::nullopt}, false},
        {PointerUp{0, std::nullopt, 0.5}, false},
        {PointerDown{0, std::nullopt, std::nullopt}, true},
        {PointerDown{9, 1, 1}, true},
        {PointerUp{0, 1, 1.5}, false},
        {Wheel{0, -10000}, true},
        {Wheel{10000.5, 0}, false},
        {Wheel{0, -inf}, false},
        {Wheel{nan, 0}, false},
        {KeyDown{std::string(64, 'c'), std::string(64, 'k')}, true},
        {KeyDown{std::string(65, 'c'), ""}, false},
        {KeyUp{"KeyA", std::string(65, 'k')}, false},
        {KeyUp{"", ""}, true},
        {ReleaseAll{}, true},
    };
    for (std::size_t i = 0; i < std::size(cases); ++i)
        EXPECT_EQ(InputGate::eventInBounds(cases[i].event), cases[i].valid) << "case " << i;
}
