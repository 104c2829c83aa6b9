// The host's input path against the real farolivent-input on the X display of the tests.
#include "input_test_support.h"
#include "media/helper_grants.h"
#include "media/host_input.h"
#include "platform/clock.h"
#include "platform/secure_store.h"
#include "support/async_test.h"

#include <gtest/gtest.h>
// Last: Xlib's macros clash with names in the headers above.
#include "support/x11_display_test.h"
#include "support/manual_clock.h"
#include "support/memory_secure_store.h"

using namespace fv;
using Json = nlohmann::ordered_json;

namespace {

// Joins a real input helper process to the host's own gate, grants and helper client. Members are
// built in the order of their declaration, so `helper`, `host` and `store` exist before `grants`,
// which is handed all three, and outlive it.
class RealHelperTest : public fvtest::X11DisplayTest {
protected:
    void SetUp() override
    {
        // The base may skip or fail, but that only leaves its own SetUp; the check below keeps a
        // helper from being probed without a display.
        X11DisplayTest::SetUp();
        if (IsSkipped() || HasFatalFailure())
            return;
        fvtest::await(helper.probe());
        ASSERT_TRUE(helper.supported) << helper.reason.toStdString();
        // Epoch 1 must match the `permissionEpoch` that handle() sends and the epoch callback
        // given to `grants`.
        host.gate.grant(1, true);
    }
    void TearDown() override { fvtest::await(helper.close()); }

    void handle(Json event)
    {
        Json message = {
            {"v", 1}, {"type", "input"}, {"permissionEpoch", 1}, {"seq", ++seq}, {"event", std::move(event)}};
        fvtest::await(host.handleInput(std::move(message), QStringLiteral("s1")));
        // This flushes the test's own connection only. It does not wait for what the helper
        // injects through another one.
        XSync(display, False);
    }
    bool keyDown(int keycode) const
    {
        // The server fills 32 bytes with one bit per keycode: keycode 38 is byte 4 (38 / 8), bit 6
        // (38 % 8).
        char keys[32];
        XQueryKeymap(display, keys);
        return keys[keycode / 8] & (1 << (keycode % 8));
    }

    fvtest::FakeHelperEnvironment env{QStringLiteral(FAROLIVENT_INPUT)};
    ManualClock clock;
    MemorySecureStore store;
    std::vector<Json> control;
    InputHelperClient helper{clock};
    HostInput host{clock,
                   {[] { return std::optional<QString>(QStringLiteral("s1")); }, [] {},
                    [this](const Json& m) { control.push_back(m); }}};
    HelperGrants grants{helper,
                        host,
                        store,
                        {[] { return true; },
                         [] { return true; },
                         [] { return qint64(1); },
                         [] { return std::optional<QString>(); },
                         [] { return true; },
                         {},
                         [](const QString&) {},
                         {}}};
    qint64 seq = 0;
};

} // namespace

TEST_F(RealHelperTest, PointerButtonsWheelAndKeysReachTheDisplay)
{
    // The helper injects on a display connection of its own: its effect is awaited on the server.
    handle({{"kind", "pointer_move"}, {"x", 0.75}, {"y", 0.25}});
    const auto expected = at(0.75, 0.25);
    EXPECT_TRUE(fvtest::waitUntil([&] { return pointer() == expected; }));
    EXPECT_EQ(pointer(), expected);
    handle({{"kind", "pointer_down"}, {"button", 0}});
    handle({{"kind", "pointer_up"}, {"button", 0}});
    handle({{"kind", "wheel"}, {"deltaY", 120}});
    handle({{"kind", "key_down"}, {"code", "KeyA"}, {"key", "a"}});
    // Keycode 38 is the A key in the usual evdev numbering. The press must be seen before the
    // release is sent, or the wait for "not down" below could succeed before anything had
    // happened.
    EXPECT_TRUE(fvtest::waitUntil([&] { return keyDown(38); }));
    handle({{"kind", "key_up"}, {"code", "KeyA"}, {"key", "a"}});
    EXPECT_TRUE(fvtest::waitUntil([&] { return !keyDown(38); }));
    // The streamed `control.front()` is evaluated only when the check fails, so it never reads an
    // empty vector.
    EXPECT_TRUE(control.empty()) << control.front().dump();
    // No test code asked for a grant: handling the first event obtained it.
    EXPECT_EQ(grants.grantedEpoch(), 1);
}

TEST_F(RealHelperTest, APressOnTheAppsOwnWindowIsBlockedAndReported)
{
    // This process is the helper's parent, so its windows are protected.
    const Window own = mapOwnWindow(200, 200);
    handle({{"kind", "pointer_down"}, {"button", 0}, {"x", 0.01}, {"y", 0.01}});
    handle({{"kind", "pointer_up"}, {"button", 0}, {"x", 0.01}, {"y", 0.01}});
    // Two events give one message. The manual clock stands still, so a repeat of the same reason
    // would come too early to be sent.
    ASSERT_EQ(control.size(), 1u);
    EXPECT_EQ(control[0].dump(), R"({"v":1,"type":"input.blocked","reason":"host_app_window"})");
    EXPECT_TRUE(host.inputBlockedRecently());
    XDestroyWindow(display, own);
    XSync(display, False);
}

TEST_F(RealHelperTest, AfterRevocationTheHelperRefusesInput)
{
    // This event makes the host obtain a grant, so there is something to revoke.
    handle({{"kind", "pointer_move"}, {"x", 0.5}, {"y", 0.5}});
    host.gate.grant(1, false);
    fvtest::await(grants.revokeHelper());
    EXPECT_TRUE(helper.running());
    try {
        // Calling the helper directly goes round the closed gate. Sequence number 99 is above
        // those used before, so a repeated number cannot be the reason for the refusal.
        fvtest::await(helper.call(QStringLiteral("input"),
                                  Json{{"sessionId", "s1"},
                                       {"permissionEpoch", grants.helperEpoch()},
                                       {"seq", 99},
                                       {"event", {{"kind", "pointer_move"}, {"x", 0}, {"y", 0}}}}));
        FAIL() << "input after revocation";
    } catch (const HelperError& e) {
        EXPECT_EQ(e.code, QStringLiteral("PERMISSION_DENIED"));
    }
    // The gate refuses too, so nothing more reaches the helper.
    handle({{"kind", "pointer_move"}, {"x", 0}, {"y", 0}});
    EXPECT_NE(pointer(), std::make_pair(0, 0));
}
