// Opening more sessions in tabs: when the window may, how many controller sessions count, and
// the tab's title.
#include "fakes.h"

#include "media/host_input.h"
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

// Builds a session as the service describes it. The desk under test is dev-1, and host decides
// which side of the session it takes; the other side is other-desk.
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
    // Null leaves the field out, which is a different case from an empty name: "" is still sent as
    // the host's name.
    if (!hostName.is_null())
        session["hostName"] = hostName;
    if (!hostPublicId.is_null())
        session["hostPublicId"] = hostPublicId;
    return session;
}

// A hub online with its tabs; each tab may be given a session.
struct TabbedHub {
    ClientFixture hubSide;
    // Bare pointers in the order of opening. The hub owns the tabs, so an entry has to be removed
    // once its tab is closed.
    std::vector<SessionTab*> tabs;

    explicit TabbedHub(const Json& authenticated = Json::object()) { hubSide.goOnline(authenticated); }
    Desk& hub() { return hubSide.c(); }
    // Opens a tab and, if asked, puts a controller session into it. The tab is added before the ID
    // is formed, so the first one gets t1, the second t2.
    SessionTab& addTab(bool withSession)
    {
        tabs.push_back(&hub().openSession());
        if (withSession)
            enterSession(*tabs.back(), sessionTo("t" + std::to_string(tabs.size()), false));
        return *tabs.back();
    }
};

} // namespace

// Sets up a fresh hub for each row and compares both the count of controller sessions and the
// permission to open another.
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
    // Two limits of ten apply. For tabs, 5 + 4 = 9 leaves room and 5 + 5 = 10 does not, with or
    // without sessions in them. For controller sessions the hub's own counts too: 1 + 8 = 9 leaves
    // room, while 1 + 9 = 10 does not, though just nine tabs are open. A hosted session adds
    // nothing to the count but rules out new ones.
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
        // Tests whether there is a value, not what it is: false still means a session, one in
        // which the hub is the controller.
        if (c.hubSession)
            enterSession(t.hub(), sessionTo("h", *c.hubSession));
        for (int i = 0; i < c.tabsWithSessions; ++i)
            t.addTab(true);
        for (int i = 0; i < c.emptyTabs; ++i)
            t.addTab(false);
        if (!c.online) {
            // The hub first goes online like the others and then loses its socket, so its features
            // were known and being offline is what forbids a new session.
            t.hubSide.service.socket()->serverClose(1000, QString());
            t.hubSide.settle();
        }
        EXPECT_EQ(t.hub().controllerSessionCount(), c.count) << c.name;
        EXPECT_EQ(t.hub().canOpenSession(), c.canOpen) << c.name;
    }
    // Closing one of ten tabs makes room again.
    TabbedHub t(multi);
    // Three tabs with sessions and seven without make ten, so it is the tab limit that is reached
    // here and not the session limit.
    for (int i = 0; i < 10; ++i)
        t.addTab(i < 3);
    EXPECT_FALSE(t.hub().canOpenSession());
    fvtest::await(t.hub().closeSession(*t.tabs.back()));
    // The hub has dropped this tab, so the pointer must not stay in the list.
    t.tabs.pop_back();
    EXPECT_TRUE(t.hub().canOpenSession());
}

// The label takes the first that is there: the partner's name with outer blanks removed, the
// partner's desk ID in groups of three, the desk ID asked for, and last a fixed text.
TEST(Tabs, ATabIsNamedAfterItsPartnerElseItsDeskId)
{
    struct Case {
        const char* name;
        std::optional<Json> session;
        // Empty when the tab has asked for no desk.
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
        // Noted before the session enters, so a row can have both; the session's own name or ID
        // then has to win over the desk asked for.
        if (!c.asked.isEmpty())
            requested(f.c(), c.asked);
        if (c.session)
            enterSession(f.c(), *c.session);
        EXPECT_EQ(f.c().tabLabel(), c.label) << c.name;
    }
    // Once its session has ended the tab reads the desk it asked for again.
    ClientFixture f;
    f.goOnline();
    // This is also the host's desk ID in the session entered next. While that session lasts the
    // label would be "Studio", so the number at the end shows that the session's name is gone.
    requested(f.c(), QStringLiteral("222333444"));
    enterSession(f.c(), sessionTo("s", false));
    fvtest::await(f.c().end(QStringLiteral("controller_stopped")));
    f.settle();
    EXPECT_FALSE(f.c().session());
    EXPECT_EQ(f.c().tabLabel(), QStringLiteral("222 333 444"));
}

// Follows two tabs of one hub to see what they share, the token and the change signal, and what
// stays their own: notice, status and the desk asked for.
TEST(Tabs, ANewTabOpensUnderTheHubReadyToConnectAndSpeaksThroughIt)
{
    ClientFixture f(true, nullptr, false);
    f.goOnline();
    Desk& hub = f.c();
    int hubChanges = 0;
    QObject::connect(&hub, &Desk::changed, [&hubChanges] { ++hubChanges; });
    SessionTab& first = hub.openSession();
    SessionTab& second = hub.openSession();
    // The list holds the opened tabs in order and leaves out the hub's own tab, although hasTab()
    // knows that one too.
    EXPECT_EQ(hub.tabs(), (QList<SessionTab*>{&first, &second}));
    EXPECT_EQ(&second.desk, &hub);
    EXPECT_TRUE(hub.hasTab(hub.ownTab()));
    EXPECT_EQ(first.statusText(), QStringLiteral("Ready to connect"));
    EXPECT_EQ(first.tabLabel(), QStringLiteral("New session"));
    EXPECT_FALSE(first.session());
    // At least one change for each of the two tabs opened.
    EXPECT_GE(hubChanges, 2);
    // A change of a tab is a change of the hub for the screens; the other tabs keep theirs.
    withNotice(second, QStringLiteral("Another"));
    withNotice(first, QStringLiteral("Something"));
    // Taken after both notices are set, so that their changes do not count and dismissing one has
    // to add exactly one.
    const int before = hubChanges;
    first.dismissNotice();
    EXPECT_EQ(hubChanges, before + 1);
    EXPECT_TRUE(first.noticeText().isEmpty());
    EXPECT_EQ(second.noticeText(), QStringLiteral("Another"));
    // Its request goes out with the hub's token, to the desk asked for, and is the tab's alone.
    fvtest::await(first.request(QStringLiteral("222 333 444")));
    // The newest request is the one just made. The blanks typed in "222 333 444" are removed for
    // the service, and the label puts them back for display.
    const Recorded& posted = f.service.http->requests.back();
    EXPECT_EQ(posted.path, QStringLiteral("/v1/sessions"));
    EXPECT_EQ(posted.authorization, "Bearer tok-1");
    EXPECT_EQ(posted.body.value("targetPublicId", ""), "222333444");
    EXPECT_EQ(first.tabLabel(), QStringLiteral("222 333 444"));
    EXPECT_EQ(first.statusText(), QStringLiteral("Waiting for approval"));
    EXPECT_EQ(first.requestedDeskId(), QStringLiteral("222333444"));
    // Neither the other tab nor the hub itself may take over the desk this tab asked for.
    EXPECT_TRUE(second.requestedDeskId().isEmpty());
    EXPECT_EQ(second.statusText(), QStringLiteral("Ready to connect"));
    EXPECT_TRUE(hub.requestedDeskId().isEmpty());
}

// What closing a tab posts depends on how far its session has come: nothing without a session, a
// cancellation while it is requested, a stop once it is connected.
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
        SessionTab* tab = &hub.openSession();
        if (c.request)
            fvtest::await(tab->request(QStringLiteral("222333444")));
        // Read now because the records are cleared below, and the late session needs this ID to be
        // matched to the closed tab's request.
        const std::string requestId = c.request ? f.service.http->requests.back().body.value("requestId", "") : "";
        if (c.sessionState) {
            Json session = sessionTo("t1", false);
            // Replaces the "connected" that sessionTo() fills in.
            session["state"] = *c.sessionState;
            enterSession(*tab, session);
        }
        // From here on the records hold just what closing the tab sends.
        f.service.http->requests.clear();
        fvtest::await(hub.closeSession(*tab));
        f.settle();
        // Qt keeps objects passed to deleteLater() until control returns to an event loop, which a
        // test body does not do. This carries out such deletions now, so the late session below
        // meets a hub without the tab.
        QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
        EXPECT_TRUE(hub.tabs().isEmpty()) << c.name;
        EXPECT_FALSE(hub.hasTab(*tab)) << c.name;
        // Path and reason are joined into one text, so a pending request gives
        // "/v1/sessions/t1/end request_cancelled"; an extra report makes the list too long and
        // fails as well.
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
        // Ties the session to the request of the tab that is gone; the desk has to remember that
        // ID after the close.
        late["requestId"] = requestId;
        f.service.socket()->push(Json{{"type", "session.requested"}, {"session", late}});
        f.settle();
        // Asserted because back() needs a non-empty list.
        ASSERT_FALSE(f.service.http->requests.isEmpty()) << c.name;
        EXPECT_EQ(f.service.http->requests.back().path, QStringLiteral("/v1/sessions/late-1/end")) << c.name;
        EXPECT_EQ(f.service.http->requests.back().body.value("reason", ""), "request_cancelled") << c.name;
        EXPECT_FALSE(hub.session()) << c.name;
    }
}

// Both calls have to finish without an error and leave the tabs of both desks as they were.
TEST(Tabs, ClosingTheOwnTabOrAnotherDesksChangesNothing)
{
    ClientFixture f(true, nullptr, false);
    f.goOnline();
    SessionTab& tab = f.c().openSession();
    ClientFixture other(true, nullptr, false);
    // This desk was not put online, yet it gets a tab: openSession() does not itself enforce what
    // canOpenSession() reports.
    SessionTab& foreign = other.c().openSession();
    fvtest::await(f.c().closeSession(foreign));
    fvtest::await(f.c().closeSession(f.c().ownTab()));
    EXPECT_EQ(f.c().tabs(), QList<SessionTab*>{&tab});
    EXPECT_TRUE(f.c().hasTab(f.c().ownTab()));
    EXPECT_EQ(other.c().tabs(), QList<SessionTab*>{&foreign});
}

TEST(Tabs, ARequestThatGotNoAnswerIsNoLongerOnItsWay)
{
    ClientFixture f(true, nullptr, false);
    f.goOnline();
    SessionTab& tab = f.c().openSession();
    // Fails just the session request at the level of the network. Returning nullopt leaves other
    // requests to the usual answers.
    f.service.override = [](const Recorded& r) -> std::optional<HttpAnswer> {
        if (r.path == QStringLiteral("/v1/sessions"))
            throw NetworkError(NetworkError::Kind::Socket, QStringLiteral("refused"));
        return std::nullopt;
    };
    // The failure has to reach the caller, and the tab still has to clear its marks, or it would
    // look busy with a request that no answer will settle.
    EXPECT_ANY_THROW(fvtest::await(tab.request(QStringLiteral("222333444"))));
    EXPECT_FALSE(tab.isRequesting());
    EXPECT_FALSE(tab.pendingRequest());
}

// Settings live in the hub and are read when a request is made, so a tab opened before a change
// follows it.
TEST(Tabs, ATabReadsTheHubsChoicesMadeAfterItOpened)
{
    ClientFixture f(true, nullptr, false);
    f.goOnline(Json{{"relayAvailable", false}});
    Desk& hub = f.c();
    SessionTab& tab = hub.openSession();
    hub.setRelayOnly(true);
    // Relay-only without a relay refuses the tab's request before it goes out.
    f.service.http->requests.clear();
    EXPECT_ANY_THROW(fvtest::await(tab.request(QStringLiteral("222333444"))));
    EXPECT_EQ(tab.statusText(),
              QStringLiteral("Relay-only is selected on this device, but this service offers no TURN relay."));
    EXPECT_TRUE(f.service.http->requests.isEmpty());
    // The refusal is shown in the tab that asked; the hub's own status stays as it was.
    EXPECT_EQ(hub.statusText(), QStringLiteral("Ready to connect"));
    // The quality chosen in one tab is the preference the next request of another takes.
    hub.setRelayOnly(false);
    tab.setQualityMode(QStringLiteral("speed"));
    // The choice is shared at once, but the mode in use by the hub stays at auto until its next
    // request takes the preference over.
    EXPECT_EQ(hub.chosenQuality(), QStringLiteral("speed"));
    EXPECT_EQ(hub.currentQualityMode(), QStringLiteral("auto"));
    fvtest::await(hub.request(QStringLiteral("222333444")));
    EXPECT_EQ(hub.currentQualityMode(), QStringLiteral("speed"));
}

// A tab whose session to "t1" ended while the service held its end report past the wait: the
// report is kept unsent.
static SessionTab& tabWithUnsentEndReport(ClientFixture& f)
{
    f.goOnline();
    SessionTab& tab = f.c().openSession();
    enterSession(tab, sessionTo("t1", false));
    // Holds back the answers, so the end report gets none within the wait.
    f.service.http->hold = true;
    // Not awaited: the end cannot finish while the answer is held and the clock stands still.
    startDetached(tab.end(QStringLiteral("controller_stopped")));
    f.advance(3000);
    EXPECT_TRUE(tab.unsentEndReport().has_value());
    // The late answer does not clear the kept report; the callers check that it is still there.
    f.service.http->release();
    f.settle();
    return tab;
}

// A report kept by an open tab goes out once more when the service authenticates the desk again,
// and is then forgotten.
TEST(Tabs, ATabsEndReportThatTimedOutIsSentAfterTheNextAuthentication)
{
    ClientFixture f(true, nullptr, false);
    SessionTab& tab = tabWithUnsentEndReport(f);
    ASSERT_TRUE(tab.unsentEndReport().has_value());

    fvtest::await(f.c().disconnect(QStringLiteral("Signaling timed out")));
    // Moves the clock past the delay before reconnecting, so that there is a new socket to push
    // to.
    f.advance(1000);
    const auto posts = [&f] { return f.service.http->paths().count(QStringLiteral("POST /v1/sessions/t1/end")); };
    // Taken after the reconnect but before authentication. It leaves the first, timed-out post out
    // of account and shows that the resend waits for the authenticated frame.
    const auto before = posts();
    f.service.socket()->push(Json{{"type", "authenticated"}});
    f.settle();
    EXPECT_EQ(posts(), before + 1);
    EXPECT_FALSE(tab.unsentEndReport().has_value());
}

// Closing the tab must not lose its report: the desk takes it over with session ID and reason and
// sends it after the next authentication.
TEST(Tabs, ATabClosedWithAnUnsentEndReportLeavesItToTheDesk)
{
    ClientFixture f(true, nullptr, false);
    SessionTab& tab = tabWithUnsentEndReport(f);
    ASSERT_TRUE(tab.unsentEndReport().has_value());

    // The hub drops the tab here, so the reference is not used again after this.
    fvtest::await(f.c().closeSession(tab));
    f.settle();
    ASSERT_TRUE(f.c().tabs().isEmpty());
    ASSERT_EQ(f.c().closedTabEndReports().size(), 1u);
    EXPECT_EQ(f.c().closedTabEndReports().front().sessionId, QStringLiteral("t1"));
    EXPECT_EQ(f.c().closedTabEndReports().front().reason, QStringLiteral("controller_stopped"));

    fvtest::await(f.c().disconnect(QStringLiteral("Signaling timed out")));
    f.advance(1000);
    const auto posts = [&f] { return f.service.http->paths().count(QStringLiteral("POST /v1/sessions/t1/end")); };
    const auto before = posts();
    f.service.socket()->push(Json{{"type", "authenticated"}});
    f.settle();
    EXPECT_EQ(posts(), before + 1);
    // Once sent, the report is removed, so a later authentication does not post it again.
    EXPECT_TRUE(f.c().closedTabEndReports().empty());
}

// A session that just ended because its partner went away, then the desk taken over elsewhere:
// the end was this computer's, whichever tab showed it.
TEST(Tabs, ATakeoverRightAfterAPartnerLeftTellsEachTabItsEndWasThisComputers)
{
    const QString replaced = QStringLiteral(
        "This desk went online in another Farolivent window or on another computer.");
    // A tab whose session was just lost shows both sentences in this order; a tab without one
    // shows the second alone.
    const QString lost = QStringLiteral("The connection was lost. ") + replaced;
    struct Case {
        const char* name;
        bool inOwnTab; // the ended session was the own tab's, else an opened tab's
    };
    for (const Case& c : {Case{"the own tab", true}, Case{"an opened tab", false}}) {
        ClientFixture f(true, nullptr, false);
        f.goOnline();
        SessionTab& opened = f.c().openSession();
        // Has no session at any time, so it shows what the takeover alone does to a tab.
        SessionTab& untouched = f.c().openSession();
        SessionTab& ended = c.inOwnTab ? f.c().ownTab() : opened;
        enterSession(ended, sessionTo("t1", false));
        // The other side reports the controller as the one that left. In this session dev-1 is the
        // controller, so the end is put down to this desk.
        EndOptions gone;
        gone.fromPeer = true;
        gone.peerEndedBy = QStringLiteral("controller");
        fvtest::await(ended.end(QStringLiteral("peer_disconnected"), gone));
        f.settle();
        ASSERT_FALSE(ended.session()) << c.name;
        // 4409 is the takeover code. It arrives after the session is gone, so the desk has to go
        // back and change the text of an end already shown.
        f.service.socket()->serverClose(4409, QString());
        f.settle();
        EXPECT_EQ(ended.statusText(), lost) << c.name;
        EXPECT_EQ(untouched.statusText(), replaced) << c.name;
        // In the other case the ended tab is the hub's own, and its status is the longer text
        // checked above.
        if (!c.inOwnTab) {
            EXPECT_EQ(f.c().statusText(), replaced) << c.name;
        }
    }
}

// The session the hub hosts keeps its input whatever the controller sessions of the tabs do:
// they are accepted and end without touching the hub's input gate.
TEST(Tabs, ATabsSessionLeavesTheInputOfTheSessionTheHubHostsAlone)
{
    ClientFixture f(true, nullptr, false);
    f.goOnline();
    SessionTab& tab = f.c().openSession();
    enterSession(f.c(), sessionTo("h1", true));
    InputGate& gate = f.c().hostInput().gate;
    // Epoch 7 differs from the permissionEpoch 1 in the sessions used here, so a grant made for
    // the tab's session by mistake would show in the number as well as in the flag.
    gate.grant(7, true);
    Json session = sessionTo("t1", false);
    // Starts as a request so that the acceptance can arrive through the socket, the step at which
    // a session could touch the input gate.
    session["state"] = "requested";
    enterSession(tab, session);
    session["state"] = "accepted";
    f.service.socket()->push(Json{{"type", "session.accepted"}, {"session", session}});
    f.settle();
    ASSERT_TRUE(tab.session());
    // Shows that the acceptance reached the tab; without it the gate checks at the end would prove
    // little.
    EXPECT_FALSE(tab.pending());
    fvtest::await(tab.end(QStringLiteral("controller_stopped")));
    f.settle();
    EXPECT_FALSE(tab.session());
    // The hosted session has to outlive the end of the tab's session, with its grant unchanged.
    ASSERT_TRUE(f.c().session());
    EXPECT_TRUE(gate.allowed);
    EXPECT_EQ(gate.epoch, 7);
}
