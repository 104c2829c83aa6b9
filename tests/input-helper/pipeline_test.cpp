// What happens to an admitted event: the window check, its verdict memory,
// the locked desktop and sink failures.
#include "fakes.h"
#include "helper/input_service.h"

#include <gtest/gtest.h>

using namespace fv::input;
using namespace fvtest;

namespace {

using Calls = std::vector<std::string>;
// 100 is the process id that the fixture hands to the service as protected; 300 stands for any
// other program.
const std::vector<std::uint32_t> kProtectedOwner = {100};
const std::vector<std::uint32_t> kOtherOwner = {300};

// The service owns the fake sink and guard, while the tests keep plain pointers to script them.
// Both fakes write to one journal, so a test can check the order of calls across the two.
class PipelineTest : public ::testing::Test {
protected:
    PipelineTest()
    {
        // The locals shadow the members, hence this->. The raw pointers must be taken before the
        // moves below, which leave the locals empty.
        auto sink = std::make_unique<FakeSink>(journal);
        auto guard = std::make_unique<FakeGuard>(journal);
        this->sink = sink.get();
        this->guard = guard.get();
        service = std::make_unique<InputService>(std::move(sink), std::move(guard), std::vector<std::int64_t>{100},
                                                 [this](std::string_view line) { diagnostics.emplace_back(line); });
        // Setup grants control and runs one tick, then empties the journal so that a test sees its
        // own calls alone.
        service->gate().grant("s", 1, true, 0);
        service->tick(0);
        journal->take();
    }

    // The encoded result, or "ERROR <code> <message>".
    std::string apply(const std::string& eventJson)
    {
        const auto event = decodeInputEvent(Json::parse(eventJson));
        EXPECT_TRUE(event) << eventJson;
        // This goes straight to the step after the gate, so the events here need no session, epoch
        // or sequence number.
        auto result = service->applyInput(*event);
        if (auto* e = std::get_if<CommandError>(&result))
            return "ERROR " + e->code + " " + e->message;
        return encodeReply(std::get<Json>(result));
    }

    // take() hands over the entries and empties the journal, so each check covers what happened
    // since the one before.
    std::shared_ptr<Journal> journal = std::make_shared<Journal>();
    FakeSink* sink = nullptr;
    FakeGuard* guard = nullptr;
    std::unique_ptr<InputService> service;
    std::vector<std::string> diagnostics;
};

// A withheld event is still a successful reply, with "applied" false and a reason; errors are kept
// for failures.
const std::string kApplied = "{}";
const std::string kHostWindow = R"({"applied":false,"blocked":"host_app_window"})";

} // namespace

TEST_F(PipelineTest, UnsupportedButtonTouchesNothing)
{
    // The button is judged before anything else. Although the press carries a position, the
    // pointer does not move and no window is looked up.
    EXPECT_EQ(apply(R"({"kind":"pointer_down","button":3,"x":0.5,"y":0.5})"),
              R"({"applied":false,"ignored":"unsupported_button"})");
    EXPECT_EQ(apply(R"({"kind":"pointer_up","button":255})"), R"({"applied":false,"ignored":"unsupported_button"})");
    EXPECT_TRUE(journal->take().empty());
}

TEST_F(PipelineTest, BlockedPressKeepsItsReleaseBlockedAfterThePointerMoved)
{
    guard->pointer = kProtectedOwner;
    EXPECT_EQ(apply(R"({"kind":"pointer_down","button":0,"x":0.25,"y":0.5})"), kHostWindow);
    // The move is injected first, and the owner check sees its position.
    EXPECT_EQ(journal->take(),
              (Calls{"note_pointer 0.250000,0.500000", "apply pointer_move 0.25,0.5", "pointer_owners"}));
    // The release follows the verdict of its press, not the window now under the pointer, or a
    // program would get a release without a press. The journal shows no owner lookup here, while
    // the move to the new position still goes through.
    guard->pointer = kOtherOwner;
    EXPECT_EQ(apply(R"({"kind":"pointer_up","button":0,"x":0.9,"y":0.9})"), kHostWindow);
    EXPECT_EQ(journal->take(), (Calls{"note_pointer 0.900000,0.900000", "apply pointer_move 0.9,0.9"}));
    // The slot was emptied: the next release passes.
    EXPECT_EQ(apply(R"({"kind":"pointer_up","button":0})"), kApplied);
}

TEST_F(PipelineTest, PassedPressKeepsItsVerdictOverABlockedRepeat)
{
    // The first press reached the desktop, so the button is down there. If the blocked repeat
    // replaced that verdict, the release would be withheld and the button would stay down.
    EXPECT_EQ(apply(R"({"kind":"pointer_down","button":2})"), kApplied);
    guard->pointer = kProtectedOwner;
    EXPECT_EQ(apply(R"({"kind":"pointer_down","button":2})"), kHostWindow);
    EXPECT_EQ(apply(R"({"kind":"pointer_up","button":2})"), kApplied);
    EXPECT_EQ(journal->take().back(), "apply pointer_up 2");
}

TEST_F(PipelineTest, TitleBarGrabOnlyExemptsTheLeftButton)
{
    // One protected owner in the list is enough to block, as the right button shows. The title bar
    // lifts this for button 0 alone.
    guard->pointer = std::vector<std::uint32_t>{300, 100};
    guard->titleBar = true;
    EXPECT_EQ(apply(R"({"kind":"pointer_down","button":0})"), kApplied);
    EXPECT_EQ(apply(R"({"kind":"pointer_down","button":2})"), kHostWindow);
    guard->titleBar = false;
    EXPECT_EQ(apply(R"({"kind":"pointer_down","button":0})"), kHostWindow);
    EXPECT_EQ(apply(R"({"kind":"pointer_up","button":0})"), kApplied); // the earlier pass stays
    // The wheel has no press to remember and is checked against the pointer's owners each time.
    EXPECT_EQ(apply(R"({"kind":"wheel","deltaX":0,"deltaY":120})"), kHostWindow);
}

TEST_F(PipelineTest, KeysFollowFocusAndSecureInput)
{
    // Keys are judged by the focused window instead of the one under the pointer. As with buttons,
    // the release of a blocked press stays blocked after the focus has moved on.
    guard->focus = kProtectedOwner;
    EXPECT_EQ(apply(R"({"kind":"key_down","code":"KeyA","key":"a"})"), kHostWindow);
    guard->focus = kOtherOwner;
    EXPECT_EQ(apply(R"({"kind":"key_up","code":"KeyA","key":"a"})"), kHostWindow);
    // Secure input blocks a key even though the focused window is not protected, and reports a
    // reason of its own.
    guard->secure = true;
    EXPECT_EQ(apply(R"({"kind":"key_down","code":"KeyB","key":"b"})"), R"({"applied":false,"blocked":"secure_input"})");
    guard->secure = false;
    // A blocked press is superseded by a later press that passes.
    EXPECT_EQ(apply(R"({"kind":"key_down","code":"KeyB","key":"b"})"), kApplied);
    // Press and release are matched by code: the key text changed from "b" to "B" in between.
    EXPECT_EQ(apply(R"({"kind":"key_up","code":"KeyB","key":"B"})"), kApplied);
    // A release of a key never pressed passes to the sink.
    journal->take();
    EXPECT_EQ(apply(R"({"kind":"key_up","code":"KeyZ"})"), kApplied);
    EXPECT_EQ(journal->take(), Calls{"apply key_up KeyZ"});
}

TEST_F(PipelineTest, OnlySixtyFourKeyVerdictsAreRemembered)
{
    // These presses, with codes K0 to K63, fill the verdict memory.
    for (int i = 0; i < 64; ++i)
        ASSERT_EQ(apply(R"({"kind":"key_down","code":"K)" + std::to_string(i) + "\"}"), kApplied);
    guard->focus = kProtectedOwner;
    // The press is blocked, but there is no room to remember it. Its release is then treated like
    // that of a key never pressed and reaches the sink.
    EXPECT_EQ(apply(R"({"kind":"key_down","code":"Extra"})"), kHostWindow);
    guard->focus = kOtherOwner;
    journal->take();
    EXPECT_EQ(apply(R"({"kind":"key_up","code":"Extra"})"), kApplied);
    EXPECT_EQ(journal->take(), (Calls{"apply key_up Extra"}));
}

TEST_F(PipelineTest, FailedLookupBlocksAndIsReportedOnce)
{
    // A string in place of the owner list means that the lookup failed. The event is then withheld
    // as if the window were protected, since nothing shows that it is not.
    guard->pointer = std::string("The window list is unavailable");
    EXPECT_EQ(apply(R"({"kind":"wheel","deltaX":1,"deltaY":0})"), kHostWindow);
    EXPECT_EQ(diagnostics,
              std::vector<std::string>{
                  "farolivent-input: window check failed, input withheld: The window list is unavailable"});
    // Once the lookup works again, input passes and no further line is written.
    guard->pointer = kOtherOwner;
    EXPECT_EQ(apply(R"({"kind":"wheel","deltaX":1,"deltaY":0})"), kApplied);
    EXPECT_EQ(diagnostics.size(), 1u);
}

TEST_F(PipelineTest, LockedDesktopRules)
{
    // One passed and one blocked key are set up first, so that the lock has both kinds of verdict
    // to forget.
    EXPECT_EQ(apply(R"({"kind":"key_down","code":"KeyA"})"), kApplied);
    guard->focus = kProtectedOwner;
    EXPECT_EQ(apply(R"({"kind":"key_down","code":"KeyB"})"), kHostWindow);
    journal->take();
    guard->active = false;
    EXPECT_EQ(apply(R"({"kind":"pointer_move","x":0,"y":0})"), R"({"applied":false,"ignored":"secure_desktop"})");
    // The lock released everything and forgot the verdicts.
    EXPECT_EQ(journal->take(), Calls{"release_all"});
    // KeyB was blocked before the lock, yet its release is "ignored" and not "blocked", which
    // shows that the old verdict is gone.
    EXPECT_EQ(apply(R"({"kind":"key_up","code":"KeyB"})"), R"({"applied":false,"ignored":"secure_desktop"})");
    // A press during the lock is blocked and remembered, so its own release reports "blocked" as
    // well.
    EXPECT_EQ(apply(R"({"kind":"key_down","code":"KeyC"})"), R"({"applied":false,"blocked":"secure_desktop"})");
    EXPECT_EQ(apply(R"({"kind":"key_up","code":"KeyC"})"), R"({"applied":false,"blocked":"secure_desktop"})");
    EXPECT_EQ(apply(R"({"kind":"pointer_down","button":1,"x":0.5,"y":0.5})"),
              R"({"applied":false,"blocked":"secure_desktop"})");
    // Nothing reached the sink, not even the move that the button press carried.
    EXPECT_TRUE(journal->take().empty());
    // Releasing everything is still carried out on a locked desktop.
    EXPECT_EQ(apply(R"({"kind":"release_all"})"), kApplied);
    EXPECT_EQ(journal->take(), Calls{"release_all"});
    // The first event after the unlock releases everything once more and drops the verdicts made
    // during the lock. Button 1 was blocked then, but its release now passes.
    guard->active = true;
    EXPECT_EQ(apply(R"({"kind":"pointer_up","button":1})"), kApplied);
    EXPECT_EQ(journal->take(), (Calls{"release_all", "apply pointer_up 1"}));
}

TEST_F(PipelineTest, SinkFailureSwitchesControlOff)
{
    // The queued outcome makes the next sink call fail, which here is the pointer move.
    sink->outcomes.push_back(SinkOutcome::failed("the display went away"));
    EXPECT_EQ(apply(R"({"kind":"pointer_move","x":0,"y":0})"), "ERROR INPUT_FAILED the display went away");
    // Control is withdrawn and held input released. A later request with the right session and
    // epoch is then refused at the gate, even one that only asks to release everything.
    EXPECT_FALSE(service->gate().allowControl);
    EXPECT_EQ(journal->take(), (Calls{"note_pointer 0.000000,0.000000", "apply pointer_move 0,0", "release_all"}));
    EXPECT_EQ(encodeReply(service->handle(
                  Json::parse(R"({"requestId":"i","type":"input","sessionId":"s","permissionEpoch":1,"seq":9,)"
                              R"("event":{"kind":"release_all"}})"),
                  1)),
              R"({"error":{"code":"PERMISSION_DENIED","message":"Local input permission has not been granted"},)"
              R"("ok":false,"requestId":"i"})");
}

TEST_F(PipelineTest, SinkFailureDuringALockFollowsTheLockedRules)
{
    sink->outcomes.push_back(SinkOutcome::failed("lost"));
    // The guard's answers are scripted in order, so the lock falls between the first check and the
    // second look after the failure.
    guard->activeScript = {true, false}; // usable at first, locked when the failure is examined
    // The failure is put down to the lock, so the reply is "blocked" instead of INPUT_FAILED and
    // control stays granted. The sink failed on the move, and the button press itself was never
    // tried.
    EXPECT_EQ(apply(R"({"kind":"pointer_down","button":0,"x":0.5,"y":0.5})"),
              R"({"applied":false,"blocked":"secure_desktop"})");
    EXPECT_TRUE(service->gate().allowControl);
    EXPECT_EQ(journal->take(), (Calls{"note_pointer 0.500000,0.500000", "apply pointer_move 0.5,0.5", "release_all"}));
}
