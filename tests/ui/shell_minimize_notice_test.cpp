// The controller's bar notice that the host's own window is in the way: it offers "Minimize it"
// while the controller may use keyboard and mouse, and the action sends the request on the
// session's control channel.
#include "shell_fixture.h"

#include "session/session_minimize.h"
#include "support/async_test.h"
#include "support/desk_state.h"
#include "support/memory_rtc.h"
#include "support/session_builder.h"

#include <gtest/gtest.h>

using namespace fv;
using namespace fvtest;

namespace {

// Only the granted capabilities vary. Control is always among the requested ones, so the view-only
// case is a session that asked for control and did not get it.
Json controllerSession(const Json& capabilities)
{
    return Json{{"id", "s1"},
                {"state", "active"},
                {"mode", "attended"},
                {"hostDeviceId", "host-desk"},
                {"controllerDeviceId", "dev-1"},
                {"hostName", "Studio"},
                {"controllerName", "Laptop"},
                {"hostPublicId", "222333444"},
                {"capabilities", capabilities},
                {"requestedCapabilities", Json::array({"screen.view", "input.control"})},
                {"permissionEpoch", 1}};
}

TEST(ShellMinimizeNotice, TheHostWindowNoticeOffersMinimizeWhileControlIsAllowed)
{
    const struct {
        const char* name;
        Json capabilities;
        bool offered;
    } cases[] = {
        {"with control", Json::array({"screen.view", "input.control"}), true},
        {"view only", Json::array({"screen.view"}), false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        ShellFixture shell;
        Desk& client = shell->hub();
        // The id has to match controllerDeviceId in the session and be set before entering it, as
        // it makes this desk the controller.
        registeredAs(client, QStringLiteral("dev-1"));
        enterSession(client, controllerSession(c.capabilities));
        // The test keeps the host's end of the pair and gives the other end to the session, so
        // what it sends on hostEnd reaches the client as if from the host.
        auto [hostEnd, controllerEnd] = MemoryDataChannel::pair(QStringLiteral("control"));
        client.session()->controlChannel().take(controllerEnd);
        ASSERT_TRUE(waitUntil([&] { return client.session()->controlOpen(); }));

        hostEnd->send(QStringLiteral(R"({"v":1,"type":"input.blocked","reason":"host_app_window"})"));
        ASSERT_TRUE(waitUntil([&] {
            return shell->barNotice().text
                == QStringLiteral("The host's Farolivent window can't be controlled remotely.");
        }));
        // Both cases show the same text, and only the action depends on the granted capabilities.
        if (!c.offered) {
            EXPECT_EQ(shell->barNotice().action, std::nullopt);
            continue;
        }
        ASSERT_EQ(shell->barNotice().action, QStringLiteral("Minimize it"));
        ASSERT_TRUE(shell->barNotice().onAction);
        // Calls a copy, so the function stays alive even if running it replaces the notice that
        // holds it.
        const auto action = shell->barNotice().onAction;
        action();
        const auto sent = controllerEnd->sent();
        ASSERT_FALSE(sent.empty());
        // The newest message is taken because others may have gone out before it.
        const Json request = Json::parse(sent.back().data.toStdString(), nullptr, false);
        EXPECT_EQ(request.value("type", std::string()), "window.minimize");
        // A missing id reads as an empty string of size 0 and fails here.
        EXPECT_EQ(request.value("id", std::string()).size(), 36u);
    }
}

} // namespace
