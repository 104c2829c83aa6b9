// Opening more sessions in tabs: when the window may, how many controller sessions count, and
// the tab's title.
#include "fakes.h"

#include "support/async_test.h"
#include "support/session_builder.h"

#include <gtest/gtest.h>

using namespace fv;
using namespace fvtest;

namespace {

Json sessionTo(const std::string& id, bool host, Json hostName = "Studio", Json hostPublicId = "222333444")
{
    Json session{{"id", id},
                 {"state", "connected"},
                 {"mode", "attended"},
                 {"hostDeviceId", host ? "dev-1" : "other-desk"},
                 {"controllerDeviceId", host ? "other-desk" : "dev-1"},
                 {"controllerName", "Laptop"},
                 {"controllerPublicId", "555666777"},
                 {"capabilities", Json::array({"screen.view"})},
                 {"permissionEpoch", 1}};
    if (!hostName.is_null())
        session["hostName"] = hostName;
    if (!hostPublicId.is_null())
        session["hostPublicId"] = hostPublicId;
    return session;
}

// A hub online with its tabs; each tab may be given a session.
struct TabbedHub {
    ClientFixture hubSide;
    std::vector<std::unique_ptr<Desk>> tabs;

    explicit TabbedHub(const Json& authenticated = Json::object()) { hubSide.goOnline(authenticated); }
    ~TabbedHub()
    {
        for (auto& tab : tabs)
            hubSide.c().removeTab(*tab);
    }
    Desk& hub() { return hubSide.c(); }
    Desk& addTab(bool withSession)
    {
        DeskOptions options;
        options.live = false;
        options.clock = &hubSide.clock;
        options.http = hubSide.service.http;
        tabs.push_back(std::make_unique<Desk>(options));
        hub().addTab(*tabs.back());
        if (withSession)
            enterSession(*tabs.back(), sessionTo("t" + std::to_string(tabs.size()), false));
        return *tabs.back();
    }
};

} // namespace

TEST(Tabs, ANewSessionMayOpenOnlyWithinTheLimitsOnAnOnlineHubThatHostsNothing)
{
    struct Case {
        const char* name;
        Json authenticated;
        std::optional<bool> hubSession; // none, or whether the hub hosts it
        int tabsWithSessions;
        int emptyTabs;
        bool online;
        int count;
        bool canOpen;
    };
    const Json multi{{"features", Json::array({"session.resume", "session.multi"})}};
    const std::vector<Case> cases = {
        {"nothing open", multi, std::nullopt, 0, 0, true, 0, true},
        {"9 tabs", multi, std::nullopt, 5, 4, true, 5, true},
        {"10 tabs", multi, std::nullopt, 5, 5, true, 5, false},
        {"the hub controls, 8 tab sessions", multi, false, 8, 0, true, 9, true},
        {"the hub controls, 9 tab sessions", multi, false, 9, 0, true, 10, false},
        {"the hub hosts", multi, true, 0, 0, true, 0, false},
        {"offline", multi, std::nullopt, 0, 0, false, 0, false},
        {"no session.multi", Json{{"features", Json::array({"session.resume"})}}, std::nullopt, 0, 0, true, 0, false},
        {"update required", Json{{"features", multi["features"]}, {"update", Json{{"required", true}}}}, std::nullopt, 0, 0, true, 0, false},
    };
    for (const Case& c : cases) {
        TabbedHub t(c.authenticated);
        if (c.hubSession)
            enterSession(t.hub(), sessionTo("h", *c.hubSession));
        for (int i = 0; i < c.tabsWithSessions; ++i)
            t.addTab(true);
        for (int i = 0; i < c.emptyTabs; ++i)
            t.addTab(false);
        if (!c.online) {
            t.hubSide.service.socket()->serverClose(1000, QString());
            t.hubSide.settle();
        }
        EXPECT_EQ(t.hub().controllerSessionCount(), c.count) << c.name;
        EXPECT_EQ(t.hub().canOpenSession(), c.canOpen) << c.name;
        if (!t.tabs.empty()) {
            // A tab answers for its hub.
            EXPECT_EQ(t.tabs.front()->controllerSessionCount(), c.count) << c.name;
            EXPECT_EQ(t.tabs.front()->canOpenSession(), c.canOpen) << c.name;
        }
    }
    // Closing one of ten tabs makes room again.
    TabbedHub t(multi);
    for (int i = 0; i < 10; ++i)
        t.addTab(i < 3);
    EXPECT_FALSE(t.hub().canOpenSession());
    t.hub().removeTab(*t.tabs.back());
    t.tabs.pop_back();
    EXPECT_TRUE(t.hub().canOpenSession());
}

TEST(Tabs, ATabIsNamedAfterItsPartnerElseItsDeskId)
{
    struct Case {
        const char* name;
        std::optional<Json> session;
        QString asked;
        QString label;
    };
    const std::vector<Case> cases = {
        {"the host's name", sessionTo("s", false), QString(), QStringLiteral("Studio")},
        {"the host's name cleaned", sessionTo("s", false, "  Studio  "), QString(), QStringLiteral("Studio")},
        {"no name: the host's desk ID", sessionTo("s", false, Json()), QString(), QStringLiteral("222 333 444")},
        {"an empty name", sessionTo("s", false, ""), QString(), QStringLiteral("222 333 444")},
        {"hosting: the controller's name", sessionTo("s", true), QString(), QStringLiteral("Laptop")},
        {"no name, no desk ID: the desk asked for", sessionTo("s", false, Json(), Json()), QStringLiteral("123456789"),
         QStringLiteral("123 456 789")},
        {"no session yet", std::nullopt, QStringLiteral("123456789"), QStringLiteral("123 456 789")},
        {"nothing at all", std::nullopt, QString(), QStringLiteral("New session")},
    };
    for (const Case& c : cases) {
        ClientFixture f;
        f.goOnline();
        if (!c.asked.isEmpty())
            requested(f.c(), c.asked);
        if (c.session)
            enterSession(f.c(), *c.session);
        EXPECT_EQ(f.c().tabLabel(), c.label) << c.name;
    }
}
