// The request service: envelope, every command and the periodic duties.
#include "fakes.h"
#include "helper/input_service.h"

#include <gtest/gtest.h>

using namespace fv::input;
using namespace fvtest;

namespace {

// Drives the service with fake parts that write into one journal and with a clock that the tests
// move by hand. A test sends JSON through call, grant or input, compares the encoded reply, and
// then takes the journal to see which releases took place. Taking also empties the journal, so it
// is often done once just before the step of interest. The service owns the fakes, and the
// fixture's plain pointers to them are usable while the service exists.
class ServiceTest : public ::testing::Test {
protected:
    ServiceTest()
    {
        auto sink = std::make_unique<FakeSink>(journal);
        auto guard = std::make_unique<FakeGuard>(journal);
        // The addresses are saved before ownership moves to the service, since the local pointers
        // are empty afterwards.
        this->sink = sink.get();
        this->guard = guard.get();
        // The process ids are unsorted and contain a duplicate, so the capabilities reply has to
        // turn them into [100,200].
        service = std::make_unique<InputService>(std::move(sink), std::move(guard),
                                                 std::vector<std::int64_t>{200, 100, 200},
                                                 [this](std::string_view line) { diagnostics.emplace_back(line); });
    }

    std::string call(const std::string& request, std::uint64_t at)
    {
        // The time is remembered, so later calls without a time run at the same moment. The
        // service learns the time from its arguments.
        now = at;
        return encodeReply(service->handle(Json::parse(request), at));
    }
    std::string call(const std::string& request) { return call(request, now); }

    // Extra text goes in just before the closing brace, so it must begin with a comma.
    std::string grant(const std::string& session, std::uint64_t epoch, const std::string& extra = "")
    {
        return call(R"({"requestId":"g","type":"grant","sessionId":")" + session + R"(","permissionEpoch":)"
                    + std::to_string(epoch) + R"(,"allowControl":true)" + extra + "}");
    }

    std::string input(const std::string& event, const std::string& session = "s", std::uint64_t epoch = 1)
    {
        // The sequence rises with each call, whatever the session or the outcome, so these inputs
        // are not refused as repeated.
        return call(R"({"requestId":"i","type":"input","sessionId":")" + session + R"(","permissionEpoch":)"
                    + std::to_string(epoch) + R"(,"seq":)" + std::to_string(++seq) + R"(,"event":)" + event + "}");
    }

    // Ownership is shared with the fakes, so the journal can still be read after the service has
    // destroyed them.
    std::shared_ptr<Journal> journal = std::make_shared<Journal>();
    FakeSink* sink = nullptr;
    FakeGuard* guard = nullptr;
    std::unique_ptr<InputService> service;
    std::vector<std::string> diagnostics;
    std::uint64_t now = 0;
    std::uint64_t seq = 0;
};

const std::string kOk = R"({"ok":true,"requestId":"i","result":{}})";

// The id is inserted as raw JSON: callers pass null, or a string complete with its quotes.
std::string error(const std::string& id, const std::string& code, const std::string& message)
{
    return R"({"error":{"code":")" + code + R"(","message":")" + message + R"("},"ok":false,"requestId":)" + id + "}";
}

} // namespace

TEST_F(ServiceTest, EnvelopeNeedsABoundedRequestId)
{
    const std::string bounded = error("null", "INVALID_REQUEST", "A bounded requestId is required");
    // These are two payloads that are not objects, then a missing id, a number, an empty string
    // and 129 characters. An id of 128 is accepted below.
    for (const std::string& bad : std::vector<std::string>{
             R"([1])", R"("capabilities")", R"({"type":"stop"})", R"({"requestId":7,"type":"stop"})",
             R"({"requestId":"","type":"stop"})", R"({"requestId":")" + std::string(129, 'r') + R"(","type":"stop"})"})
        EXPECT_EQ(call(bad), bounded) << bad;
    const std::string id128(128, 'r');
    EXPECT_EQ(call(R"({"requestId":")" + id128 + R"(","type":"stop"})"),
              R"({"ok":true,"requestId":")" + id128 + R"(","result":{"stopped":true}})");
    // The id is decoded and then escaped again in the reply. It is echoed although the type is
    // unknown, because the envelope is checked first.
    EXPECT_EQ(call(R"({"requestId":"r\n\"1","type":"nope"})"),
              error(R"("r\n\"1")", "INVALID_REQUEST", "Malformed local input request"));
    EXPECT_EQ(call(R"({"type":"heartbeat","requestId":"r1","sessionId":"s","permissionEpoch":3.0})"),
              error(R"("r1")", "INVALID_REQUEST", "Malformed local input request"));
}

TEST_F(ServiceTest, CapabilitiesDescribeSinkGuardAndProtectedProcesses)
{
    sink->displayList = {{"DP-1", "DP-1", -1920, 0, 1920, 1080, true}};
    EXPECT_EQ(call(R"({"requestId":"a","type":"capabilities"})"),
              R"({"ok":true,"requestId":"a","result":{"coordinateSpace":"primary-screen","display":"primary",)"
              R"("displays":[{"height":1080,"id":"DP-1","name":"DP-1","primary":true,"width":1920,"x":-1920,"y":0}],)"
              R"("guard":"x11","height":1080,"platform":"linux","protectedPids":[100,200],"reason":null,)"
              R"("supported":true,"width":1920}})");
    sink->isAvailable = false;
    sink->unavailableReason = "Native input is unavailable: no display";
    // The sink's extra members are applied over the service's own, so this guard value replaces
    // the one reported before.
    sink->extra = Json{{"guard", "other"}, {"consent", "none"}};
    const Json result = Json::parse(call(R"({"requestId":"a","type":"capabilities"})"))["result"];
    EXPECT_EQ(result["supported"], false);
    EXPECT_EQ(result["reason"], "Native input is unavailable: no display");
    EXPECT_EQ(result["guard"], "other");
    EXPECT_EQ(result["consent"], "none");
}

TEST_F(ServiceTest, GrantChecksInOrder)
{
    sink->isAvailable = false;
    sink->unavailableReason = "No display";
    EXPECT_EQ(grant("s", 1), error(R"("g")", "UNSUPPORTED", "No display"));
    sink->unavailableReason.reset();
    // Without a reason from the sink, a general message takes its place.
    EXPECT_EQ(grant("s", 1), error(R"("g")", "UNSUPPORTED", "Native input is unavailable"));
    journal->take();
    // Switching control off works even while the sink is unavailable, and it releases input as
    // well.
    EXPECT_EQ(call(R"({"requestId":"g","type":"grant","sessionId":"s","permissionEpoch":1,"allowControl":false})"),
              R"({"ok":true,"requestId":"g","result":{"allowControl":false,"permissionEpoch":1}})");
    EXPECT_EQ(journal->take(), std::vector<std::string>{"release_all"});

    sink->isAvailable = true;
    EXPECT_EQ(grant("s", 2), R"({"ok":true,"requestId":"g","result":{"allowControl":true,"permissionEpoch":2}})");
    // A new session may start at a lower epoch than the previous one. From here on, s is retired.
    EXPECT_EQ(grant("t", 1), R"({"ok":true,"requestId":"g","result":{"allowControl":true,"permissionEpoch":1}})");
    // A bad display id is reported before the retired session.
    EXPECT_EQ(grant("s", 9, R"(,"displayId":"")"), error(R"("g")", "INVALID_REQUEST", "Invalid display id"));
    EXPECT_EQ(grant("s", 9, R"(,"displayId":")" + std::string(65, 'd') + "\""),
              error(R"("g")", "INVALID_REQUEST", "Invalid display id"));
    // The same request without a display id gets past that check and fails on the session. A
    // higher epoch does not bring a retired session back.
    EXPECT_EQ(grant("s", 9), error(R"("g")", "WRONG_SESSION", "The session does not match the local grant"));
    sink->blocker = CommandError{"PORTAL_REQUIRED", "Consent first"};
    // Session t is current and its epoch rises, so the blocker is what stops this grant.
    EXPECT_EQ(grant("t", 2), error(R"("g")", "PORTAL_REQUIRED", "Consent first"));
}

TEST_F(ServiceTest, FailedDisplaySelectionSwitchesControlOff)
{
    grant("s", 1);
    EXPECT_EQ(grant("s", 2, R"(,"displayId":"DP-1")"),
              R"({"ok":true,"requestId":"g","result":{"allowControl":true,"permissionEpoch":2}})");
    journal->take();
    EXPECT_EQ(grant("s", 3, R"(,"displayId":"HDMI-9")"),
              error(R"("g")", "DISPLAY_UNAVAILABLE", "The selected display is not connected"));
    EXPECT_EQ(journal->take(), std::vector<std::string>{"release_all"});
    EXPECT_FALSE(service->gate().allowControl);
    // The failed grant does not bring in its epoch: control is off, but the epoch stays at 2 and
    // not 3.
    EXPECT_EQ(service->gate().epoch, 2u);
    // This input carries the epoch that is still current, so it is refused for the missing
    // permission and not as stale.
    EXPECT_EQ(input(R"({"kind":"release_all"})", "s", 2),
              error(R"("i")", "PERMISSION_DENIED", "Local input permission has not been granted"));
}

TEST_F(ServiceTest, RenewedGrantKeepsHeldInputAndANewSessionReleasesIt)
{
    grant("s", 1);
    EXPECT_EQ(input(R"({"kind":"key_down","code":"KeyA","key":"a"})"), kOk);
    journal->take();
    // A higher epoch in the same session is a renewal, so the key stays down and nothing is
    // released.
    grant("s", 2);
    EXPECT_TRUE(journal->take().empty());
    grant("t", 1);
    EXPECT_EQ(journal->take(), std::vector<std::string>{"release_all"});
}

TEST_F(ServiceTest, RevokeAndHeartbeat)
{
    // The text ends where the epoch goes, so each call adds the number and the brace.
    const std::string revoke = R"({"requestId":"v","type":"revoke","sessionId":"s","permissionEpoch":)";
    EXPECT_EQ(call(revoke + "1}"), error(R"("v")", "WRONG_SESSION", "The session does not match the local grant"));
    grant("s", 5);
    // A revoke may not be older than the grant: 4 is below the granted 5.
    EXPECT_EQ(call(revoke + "4}"), error(R"("v")", "STALE_EPOCH", "The permission epoch is no longer current"));
    EXPECT_EQ(call(R"({"requestId":"v","type":"revoke","sessionId":"t","permissionEpoch":5})"),
              error(R"("v")", "WRONG_SESSION", "The session does not match the local grant"));
    journal->take();
    // An epoch ahead of the grant is accepted and becomes the current one.
    EXPECT_EQ(call(revoke + "7}"), R"({"ok":true,"requestId":"v","result":{"allowControl":false}})");
    EXPECT_EQ(journal->take(), std::vector<std::string>{"release_all"});
    // Repeating the revoke succeeds again, so a sender may retry it.
    EXPECT_EQ(call(revoke + "7}"), R"({"ok":true,"requestId":"v","result":{"allowControl":false}})");
    EXPECT_EQ(call(R"({"requestId":"h","type":"heartbeat","sessionId":"s","permissionEpoch":7})"),
              error(R"("h")", "PERMISSION_DENIED", "Local input permission has not been granted"));
    // The revoke used up epoch 7, so control returns only with a higher one.
    EXPECT_EQ(grant("s", 7), error(R"("g")", "STALE_EPOCH", "The permission epoch is no longer current"));
    EXPECT_EQ(grant("s", 8), R"({"ok":true,"requestId":"g","result":{"allowControl":true,"permissionEpoch":8}})");
    EXPECT_EQ(call(R"({"requestId":"h","type":"heartbeat","sessionId":"s","permissionEpoch":8})"),
              R"({"ok":true,"requestId":"h","result":{}})");
}

TEST_F(ServiceTest, ConsentHostWindowAndStop)
{
    EXPECT_EQ(call(R"({"requestId":"c","type":"consent","restoreToken":"t","timeoutMs":5})"),
              error(R"("c")", "UNSUPPORTED", "This desktop needs no separate consent for remote input"));
    EXPECT_EQ(call(R"({"requestId":"w","type":"host_window","pointerInside":true,"focused":false})"),
              R"({"ok":true,"requestId":"w","result":{"used":false}})");
    journal->take();
    EXPECT_EQ(call(R"({"requestId":"shutdown","type":"stop"})"),
              R"({"ok":true,"requestId":"shutdown","result":{"stopped":true}})");
    // Stop releases input even though nothing was granted or pressed here.
    EXPECT_EQ(journal->take(), std::vector<std::string>{"release_all"});
}

TEST_F(ServiceTest, HeartbeatLapseReleasesOnceAndTheNextInputRestartsTheClock)
{
    grant("s", 1);
    input(R"({"kind":"key_down","code":"KeyA"})");
    journal->take();
    // The grant and the key press happened at time 0. At 2999 the heartbeat still holds, and at
    // 3000 it has lapsed.
    service->tick(2999);
    EXPECT_TRUE(journal->take().empty());
    service->tick(3000);
    EXPECT_EQ(journal->take(), std::vector<std::string>{"release_all"});
    // The lapse continues through both ticks, but its release is not repeated.
    service->tick(3100);
    service->tick(9000);
    EXPECT_TRUE(journal->take().empty());
    // Arriving long after the lapse, the input passes the heartbeat check.
    now = 9000;
    EXPECT_EQ(input(R"({"kind":"pointer_move","x":0,"y":0})"), kOk);
    // The accepted input counts as a sign of life, so the next lapse is measured from 9000.
    EXPECT_EQ(service->gate().heartbeatAt, 9000u);
}

TEST_F(ServiceTest, EveryRequestRunsThePeriodicDutiesFirst)
{
    grant("s", 1);
    input(R"({"kind":"key_down","code":"KeyA"})");
    journal->take();
    // The request is refused at the envelope, yet the lapse at 3000 is still handled, because the
    // duties run before the request is examined.
    EXPECT_EQ(call(R"([])", 3000), error("null", "INVALID_REQUEST", "A bounded requestId is required"));
    EXPECT_EQ(journal->take(), std::vector<std::string>{"release_all"});
}

TEST_F(ServiceTest, DesktopPollReleasesAtEachTransition)
{
    // This first tick polls the desktop at 0, which makes the next poll due at 250.
    service->tick(0);
    journal->take();
    guard->active = false;
    service->tick(100);
    EXPECT_TRUE(journal->take().empty()); // not yet due
    service->tick(250);
    EXPECT_EQ(journal->take(), std::vector<std::string>{"release_all"});
    // Remaining inactive is not a transition, so these two polls release nothing.
    service->tick(500);
    service->tick(750);
    EXPECT_TRUE(journal->take().empty());
    guard->active = true;
    service->tick(1000);
    // Becoming active again also releases, so input held from before the change does not carry
    // over.
    EXPECT_EQ(journal->take(), std::vector<std::string>{"release_all"});
}

TEST_F(ServiceTest, SinkFailureOutsideARequestSwitchesControlOff)
{
    grant("s", 1);
    journal->take();
    sink->failure = "the display connection was lost";
    service->tick(10);
    // The sink supplies the bare message, and the program name is put in front of it. With no
    // request to answer, the failure is reported through the diagnostics callback.
    EXPECT_EQ(diagnostics, std::vector<std::string>{"farolivent-input: the display connection was lost"});
    EXPECT_EQ(journal->take(), std::vector<std::string>{"release_all"});
    EXPECT_FALSE(service->gate().allowControl);
}

TEST_F(ServiceTest, DestructionReleasesHeldInput)
{
    grant("s", 1);
    journal->take();
    auto keep = journal;
    // This also destroys the fakes, so the fixture's plain pointers must not be used afterwards.
    service.reset();
    // The release needs no stop request beforehand; ending the service is enough.
    EXPECT_EQ(keep->take(), std::vector<std::string>{"release_all"});
}
