// Opening more sessions in tabs: when the window may, how many controller sessions count, and
// the tab's title.
#include "fakes.h"

#include "platform/async.h"
#include "platform/errors.h"
#include "support/async_test.h"
#include "support/desk_state.h"
#include "support/session_builder.h"

#include <QCoreApplication>
#include <QPointer>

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
        {"update required", Json{{"features", multi["features"]}, {"update", Json{{"required", true}}}}, std::nullopt,
         0, 0, true, 0, false},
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
    // Once its session has ended the tab reads the desk it asked for again.
    ClientFixture f;
    f.goOnline();
    requested(f.c(), QStringLiteral("222333444"));
    enterSession(f.c(), sessionTo("s", false));
    fvtest::await(f.c().end(QStringLiteral("controller_stopped")));
    f.settle();
    EXPECT_FALSE(f.c().session());
    EXPECT_EQ(f.c().tabLabel(), QStringLiteral("222 333 444"));
}

TEST(Tabs, ANewTabOpensUnderTheHubReadyToConnectAndSpeaksThroughIt)
{
    ClientFixture f(true, nullptr, false);
    f.goOnline();
    Desk& hub = f.c();
    int hubChanges = 0;
    QObject::connect(&hub, &Desk::changed, [&hubChanges] { ++hubChanges; });
    Desk& first = hub.openSession();
    // Opened from a tab, the next tab is the hub's too.
    Desk& second = first.openSession();
    EXPECT_EQ(hub.tabs(), (QList<Desk*>{&first, &second}));
    EXPECT_EQ(second.hubClient(), &hub);
    EXPECT_EQ(first.statusText(), QStringLiteral("Ready to connect"));
    EXPECT_FALSE(first.initializing());
    EXPECT_EQ(first.tabLabel(), QStringLiteral("New session"));
    EXPECT_GE(hubChanges, 2);
    // A change of a tab is a change of the hub for the screens.
    withNotice(first, QStringLiteral("Something"));
    const int before = hubChanges;
    first.dismissNotice();
    EXPECT_EQ(hubChanges, before + 1);
    // Its request goes out with the hub's token, to the desk asked for.
    fvtest::await(first.request(QStringLiteral("222 333 444")));
    const Recorded& posted = f.service.http->requests.back();
    EXPECT_EQ(posted.path, QStringLiteral("/v1/sessions"));
    EXPECT_EQ(posted.authorization, "Bearer tok-1");
    EXPECT_EQ(posted.body.value("targetPublicId", ""), "222333444");
    EXPECT_EQ(first.tabLabel(), QStringLiteral("222 333 444"));
}

TEST(Tabs, ClosingATabEndsWhatItHasWithItsOwnStopCodeThenDropsIt)
{
    struct Case {
        const char* name;
        std::optional<const char*> sessionState; // none: no session
        bool request;                            // a request went out and its session has not come
        std::optional<const char*> endReason;    // the end report posted for the tab's session
    };
    const std::vector<Case> cases = {
        {"nothing asked yet", std::nullopt, false, std::nullopt},
        {"a request on its way", std::nullopt, true, std::nullopt},
        {"a pending request", "requested", false, "request_cancelled"},
        {"a live session", "connected", false, "controller_stopped"},
    };
    for (const Case& c : cases) {
        ClientFixture f(true, nullptr, false);
        f.goOnline();
        Desk& hub = f.c();
        QPointer<Desk> tab(&hub.openSession());
        if (c.request)
            fvtest::await(tab->request(QStringLiteral("222333444")));
        const std::string requestId = c.request ? f.service.http->requests.back().body.value("requestId", "") : "";
        if (c.sessionState) {
            Json session = sessionTo("t1", false);
            session["state"] = *c.sessionState;
            enterSession(*tab, session);
        }
        f.service.http->requests.clear();
        fvtest::await(hub.closeSession(*tab));
        f.settle();
        QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
        EXPECT_TRUE(hub.tabs().isEmpty()) << c.name;
        EXPECT_TRUE(tab.isNull()) << c.name;
        QStringList ends;
        for (const Recorded& r : f.service.http->requests)
            if (r.path.endsWith(QStringLiteral("/end")))
                ends << r.path + QLatin1Char(' ') + QString::fromStdString(r.body.value("reason", ""));
        EXPECT_EQ(ends,
                  c.endReason ? QStringList{QStringLiteral("/v1/sessions/t1/end ") + QString::fromLatin1(*c.endReason)}
                              : QStringList())
            << c.name;
        if (!c.request)
            continue;
        // The session the service made for the closed tab's request comes late: it is withdrawn,
        // and the hub does not take it.
        Json late = sessionTo("late-1", false);
        late["state"] = "requested";
        late["controllerDeviceId"] = "dev-1";
        late["requestId"] = requestId;
        f.service.socket()->push(Json{{"type", "session.requested"}, {"session", late}});
        f.settle();
        ASSERT_FALSE(f.service.http->requests.isEmpty()) << c.name;
        EXPECT_EQ(f.service.http->requests.back().path, QStringLiteral("/v1/sessions/late-1/end")) << c.name;
        EXPECT_EQ(f.service.http->requests.back().body.value("reason", ""), "request_cancelled") << c.name;
        EXPECT_FALSE(hub.session()) << c.name;
    }
}

TEST(Tabs, ClosingADeskThatIsNotATabChangesNothing)
{
    ClientFixture f(true, nullptr, false);
    f.goOnline();
    Desk& tab = f.c().openSession();
    ClientFixture other(true, nullptr, false);
    fvtest::await(f.c().closeSession(other.c()));
    fvtest::await(f.c().closeSession(f.c()));
    EXPECT_EQ(f.c().tabs(), QList<Desk*>{&tab});
}

TEST(Tabs, ARequestThatGotNoAnswerIsNoLongerOnItsWay)
{
    ClientFixture f(true, nullptr, false);
    f.goOnline();
    Desk& tab = f.c().openSession();
    f.service.override = [](const Recorded& r) -> std::optional<HttpAnswer> {
        if (r.path == QStringLiteral("/v1/sessions"))
            throw NetworkError(NetworkError::Kind::Socket, QStringLiteral("refused"));
        return std::nullopt;
    };
    EXPECT_ANY_THROW(fvtest::await(tab.request(QStringLiteral("222333444"))));
    EXPECT_FALSE(tab.isRequesting());
    EXPECT_FALSE(tab.pendingRequest());
}

TEST(Tabs, ATabReadsTheHubsChoicesMadeAfterItOpened)
{
    ClientFixture f(true, nullptr, false);
    f.goOnline(Json{{"relayAvailable", false}});
    Desk& hub = f.c();
    Desk& tab = hub.openSession();
    hub.setQualityMode(QStringLiteral("speed"));
    hub.setRelayOnly(true);
    EXPECT_EQ(tab.chosenQuality(), QStringLiteral("speed"));
    EXPECT_TRUE(tab.relayOnlyChosen());
    EXPECT_EQ(tab.serviceEndpoint(), hub.serviceEndpoint());
    // Relay-only without a relay refuses the tab's request before it goes out.
    f.service.http->requests.clear();
    EXPECT_ANY_THROW(fvtest::await(tab.request(QStringLiteral("222333444"))));
    EXPECT_EQ(tab.statusText(),
              QStringLiteral("Relay-only is selected on this device, but this service offers no TURN relay."));
    EXPECT_TRUE(f.service.http->requests.isEmpty());
    // Turned off from the tab, it is off for the hub too.
    tab.setRelayOnly(false);
    EXPECT_FALSE(hub.relayOnlyChosen());
}

TEST(Tabs, ATabsEndReportThatTimedOutIsSentAfterTheNextAuthentication)
{
    ClientFixture f(true, nullptr, false);
    f.goOnline();
    Desk& tab = f.c().openSession();
    enterSession(tab, sessionTo("t1", false));
    f.service.http->hold = true;
    startDetached(tab.end(QStringLiteral("controller_stopped")));
    f.advance(3000);
    ASSERT_TRUE(tab.unsentEndReport().has_value());
    f.service.http->release();
    f.settle();

    fvtest::await(f.c().disconnect(QStringLiteral("Signaling timed out")));
    f.advance(1000);
    const auto posts = [&f] { return f.service.http->paths().count(QStringLiteral("POST /v1/sessions/t1/end")); };
    const auto before = posts();
    f.service.socket()->push(Json{{"type", "authenticated"}});
    f.settle();
    EXPECT_EQ(posts(), before + 1);
    EXPECT_FALSE(tab.unsentEndReport().has_value());
}
