// What the tab strip, its chips, the return bar and the New session dialog read from the hub
// and its tabs.
#include "fakes.h"

#include "session/request_waits.h"
#include "support/async_test.h"
#include "support/desk_state.h"
#include "support/session_builder.h"
#include "ui/tabs/tab_list.h"
#include "ui/tabs/tab_rules.h"

#include <gtest/gtest.h>

using namespace fv;
using namespace fvtest;

namespace {

// A session of this desk ("dev-1") as host or controller; the partner is "other-desk".
Json sessionWith(bool host, const std::string& state = "connected", const std::string& partnerId = "222333444",
                 Json partnerName = "Studio")
{
    // The ID is derived from the partner's, so sessions with different partners stay distinct:
    // "222333444" gives "s-222333444". The desk's own public ID, "100000001", goes on whichever
    // side this desk takes.
    Json session{{"id", "s-" + partnerId},
                 {"state", state},
                 {"mode", "attended"},
                 {"hostDeviceId", host ? "dev-1" : "other-desk"},
                 {"controllerDeviceId", host ? "other-desk" : "dev-1"},
                 {"hostPublicId", host ? "100000001" : partnerId},
                 {"controllerPublicId", host ? partnerId : "100000001"},
                 {"capabilities", Json::array({"screen.view"})},
                 {"permissionEpoch", 1}};
    // The name belongs to the partner's side: controllerName when this desk hosts, hostName when
    // it controls. A null name leaves the key out, as for a partner that gave none.
    if (!partnerName.is_null())
        session[host ? "controllerName" : "hostName"] = partnerName;
    return session;
}

// A hub online on the fake service, without peer connections.
struct OnlineHub {
    // Initialised before the constructor body runs, which then goes online with the given answer;
    // a test that needs certain features must therefore pass them at construction.
    ClientFixture f{true, nullptr, false};
    explicit OnlineHub(const Json& authenticated = Json::object()) { f.goOnline(authenticated); }
    Desk& hub() { return f.c(); }
};

} // namespace

// Each setup is built on a real hub or tab and the result compared whole, so a right label with a
// wrong tone fails too. The same lack of a session reads "No session" on the hub but "Ended" on a
// tab, which is why onHub is passed along.
TEST(TabRules, AChipsStateIsTheFirstRowThatHolds)
{
    enum class Setup { none, requesting, pending, connected, held };
    struct Case {
        const char* name;
        // Chooses the hub's own tab or a newly opened one, and is also handed to tabState.
        bool onHub;
        // Read only by the setups that enter a session.
        bool host;
        Setup setup;
        TabState state;
    };
    const TabState noSession{QStringLiteral("No session"), TabTone::muted};
    const TabState ended{QStringLiteral("Ended"), TabTone::muted};
    const TabState connecting{QStringLiteral("Connecting"), TabTone::warning};
    const TabState connected{QStringLiteral("Connected"), TabTone::success};
    const TabState reconnecting{QStringLiteral("Reconnecting"), TabTone::warning};
    const std::vector<Case> cases = {
        {"the hub without a session", true, false, Setup::none, noSession},
        {"a tab without a session", false, false, Setup::none, ended},
        {"a tab whose request goes out", false, false, Setup::requesting, connecting},
        {"a tab with a pending request", false, false, Setup::pending, connecting},
        {"the hub asked by another desk", true, true, Setup::pending, connecting},
        {"a tab's running session", false, false, Setup::connected, connected},
        {"the hub hosting", true, true, Setup::connected, connected},
        {"a tab held through an outage", false, false, Setup::held, reconnecting},
    };
    for (const Case& c : cases) {
        // A new hub for each case, so that no session or tab is carried over from the one before.
        OnlineHub h;
        SessionTab& tab = c.onHub ? h.hub().ownTab() : openTab(h.hub());
        switch (c.setup) {
        case Setup::none:
            break;
        case Setup::requesting:
            // No session exists yet at this point: the flag alone has to give "Connecting".
            DeskStateAccess::setRequesting(tab, true);
            break;
        case Setup::pending:
            enterSession(tab, sessionWith(c.host, "requested"));
            break;
        case Setup::connected:
            enterSession(tab, sessionWith(c.host));
            break;
        case Setup::held:
            // The session is connected first and then held for another 20 seconds of the fake
            // clock. "Reconnecting" has to win over the "Connected" that the session gave before.
            SessionBuilder::held(enterSession(tab, sessionWith(c.host)), h.f.clock.nowMs() + 20'000);
            break;
        }
        EXPECT_EQ(tabState(tab, c.onHub), c.state) << c.name;
    }
}

// The facts are filled in by hand, so this needs no hub. The label carries the count and then the
// dot; the tooltip lists the state, the ask, the messages and the offer in that order, leaving out
// what does not apply.
TEST(TabRules, AChipsLabelAndTooltipCarryItsAskUnreadMessagesAndAWaitingOffer)
{
    const TabAsk password{QStringLiteral("Password requested"), 1'000, TabAsk::Icon::lock};
    struct Case {
        const char* name;
        std::optional<TabAsk> ask;
        int unread;
        bool offer;
        bool selected;
        QString label;
        QString tooltip;
        // Whether the ask is handed on to the chip, apart from its words in the tooltip.
        bool askShown;
    };
    // A count of 0 adds nothing and 1 takes the singular. The ask starts with a capital on its own
    // but with a small letter inside the tooltip. On the selected chip it vanishes from the
    // tooltip as well.
    const std::vector<Case> cases = {
        {"nothing to tell", std::nullopt, 0, false, false, QStringLiteral("Studio"), QStringLiteral("Connected"),
         false},
        {"one message", std::nullopt, 1, false, false, QStringLiteral("Studio (1)"),
         QStringLiteral("Connected, 1 new message"), false},
        {"two messages", std::nullopt, 2, false, false, QStringLiteral("Studio (2)"),
         QStringLiteral("Connected, 2 new messages"), false},
        {"an offer waits", std::nullopt, 0, true, false, QStringLiteral("Studio •"),
         QStringLiteral("Connected, needs your answer"), false},
        {"everything", password, 2, true, false, QStringLiteral("Studio (2) •"),
         QStringLiteral("Connected, password requested: open this tab to answer, 2 new messages, needs your answer"),
         true},
        {"the selected chip never asks", password, 0, false, true, QStringLiteral("Studio"),
         QStringLiteral("Connected"), false},
    };
    for (const Case& c : cases) {
        ChipFacts facts{
            QStringLiteral("Studio"), {QStringLiteral("Connected"), TabTone::success}, c.ask, c.unread, c.offer};
        const ChipTexts texts = chipTexts(facts, c.selected);
        EXPECT_EQ(texts.label, c.label) << c.name;
        EXPECT_EQ(texts.tooltip, c.tooltip) << c.name;
        // Only the presence of the ask is compared here; its wording is checked through askLine in
        // the next test.
        EXPECT_EQ(texts.ask.has_value(), c.askShown) << c.name;
    }
}

// The time shown comes from the remaining milliseconds passed in, not from the deadline, whose
// value is the same 1'000 in the first three cases. The deadline matters only by being there:
// without one, a remaining time of 30'000 is ignored.
TEST(TabRules, TheAskCountsDownToItsDeadlineThenStandsAlone)
{
    struct Case {
        const char* name;
        std::optional<qint64> deadline;
        std::optional<qint64> remaining;
        QString line;
    };
    // Rounding up keeps the line from reading 0:00 while time is left: 1 ms shows as 0:01. Past
    // the deadline there is no remaining value, and the countdown is dropped.
    const std::vector<Case> cases = {
        {"30 s left", 1'000, 30'000, QStringLiteral("· Password requested, 0:30 left")},
        {"a part of a second rounds up", 1'000, 1, QStringLiteral("· Password requested, 0:01 left")},
        {"past the deadline", 1'000, std::nullopt, QStringLiteral("· Password requested")},
        {"no deadline", std::nullopt, 30'000, QStringLiteral("· Password requested")},
    };
    for (const Case& c : cases) {
        const TabAsk ask{QStringLiteral("Password requested"), c.deadline, TabAsk::Icon::lock};
        EXPECT_EQ(askLine(ask, c.remaining), c.line) << c.name;
    }
}

// The title depends on who controls: a hosting hub keeps "This desk" although its partner has a
// name, while a controlling hub takes the host's name. A tab falls back from that name to the desk
// ID in groups of three, and without a request to "New session".
TEST(TabRules, ChipTitlesNameThePartnerAndTheHubIsThisDeskUnlessItControls)
{
    struct Case {
        const char* name;
        bool onHub;
        std::optional<Json> session;
        // The desk ID a tab has asked for while it has no session; empty for no request.
        QString asked;
        QString title;
    };
    const std::vector<Case> cases = {
        {"the hub alone", true, std::nullopt, QString(), QStringLiteral("This desk")},
        {"the hub hosting", true, sessionWith(true), QString(), QStringLiteral("This desk")},
        {"the hub controlling", true, sessionWith(false), QString(), QStringLiteral("Studio")},
        {"a tab before its request", false, std::nullopt, QString(), QStringLiteral("New session")},
        {"a tab asking", false, std::nullopt, QStringLiteral("123456789"), QStringLiteral("123 456 789")},
        {"a tab whose host gave no name", false, sessionWith(false, "connected", "222333444", Json()), QString(),
         QStringLiteral("222 333 444")},
    };
    for (const Case& c : cases) {
        OnlineHub h;
        SessionTab& tab = c.onHub ? h.hub().ownTab() : openTab(h.hub());
        // The request is recorded before any session is entered, in the order in which a real tab
        // would get them.
        if (!c.asked.isEmpty())
            requested(tab, c.asked);
        if (c.session)
            enterSession(tab, *c.session);
        EXPECT_EQ(chipFacts(tab, c.onHub).title, c.title) << c.name;
    }
}

// An open tab is enough for the strip. Without one, the hub must be controlling and the service
// must offer "session.multi"; hosting does not count.
TEST(TabRules, TheStripShowsWithATabOrWhileTheHubControlsAndMayOpenMore)
{
    struct Case {
        const char* name;
        std::optional<bool> hubHosts; // none: no session
        bool tab;
        bool multi;
        bool shows;
    };
    const std::vector<Case> cases = {
        {"nothing open", std::nullopt, false, true, false},
        {"the hub controls", false, false, true, true},
        {"the hub hosts", true, false, true, false},
        {"a tab is open", std::nullopt, true, true, true},
        {"the hub controls, one session per desk", false, false, false, false},
    };
    for (const Case& c : cases) {
        // The service's features reach the hub when it goes online, so they are chosen before the
        // hub is made.
        const Json features = c.multi ? Json::array({"session.resume", "session.multi"})
                                      : Json::array({"session.resume"});
        OnlineHub h(Json{{"features", features}});
        // Tests whether a value is present, not whether it is true: a hub that controls holds
        // false and must still get its session.
        if (c.hubHosts)
            enterSession(h.hub(), sessionWith(*c.hubHosts));
        if (c.tab)
            openTab(h.hub());
        EXPECT_EQ(showTabStrip(h.hub()), c.shows) << c.name;
    }
}

// The same partner name appears for both roles; only the second sentence changes, since a
// controller finds the remote screen on Home and a host its preview and chat.
TEST(TabRules, TheReturnBarSaysWhereTheSessionIs)
{
    struct Case {
        const char* name;
        bool host;
        QString text;
    };
    const std::vector<Case> cases = {
        {"controller", false, QStringLiteral("Your session with Studio goes on. The remote screen is on Home.")},
        {"host", true, QStringLiteral("Your session with Studio goes on. Its screen preview and chat are on Home.")},
    };
    for (const Case& c : cases) {
        OnlineHub h;
        enterSession(h.hub(), sessionWith(c.host));
        EXPECT_EQ(returnBarText(h.hub().ownTab()), c.text) << c.name;
    }
}

// One hub gets several sessions at once, so that the refusals are told apart by desk ID alone. The
// order of setup matters little, but the clock must not move before the wait has been checked.
TEST(TabRules, NewSessionRefusesWhatCannotOrNeedNotBeAskedForNow)
{
    OnlineHub h;
    Desk& hub = h.hub();
    // The cases below type this ID literally, so a different one from the fake service would make
    // them meaningless; hence an assertion that stops the test.
    ASSERT_EQ(hub.identity().publicId(), QStringLiteral("100000001"));
    // The hub hosts a session for 555 666 777; one tab controls 222 333 444, another has a
    // pending request with 333 444 555; a third is open while the desk waits before it may ask
    // 444 555 666 again.
    enterSession(hub, sessionWith(true, "connected", "555666777"));
    enterSession(openTab(hub), sessionWith(false, "connected", "222333444"));
    enterSession(openTab(hub), sessionWith(false, "requested", "333444555"));
    openTab(hub);
    // Sixty seconds on the fake clock, counted from now; the checks at the end depend on this
    // figure.
    hub.requestWaits().rateLimited(QStringLiteral("444555666"), OwnRefusal::none, h.f.clock.nowMs() + 60'000);
    const QString open = QStringLiteral("This window is already connected to that desk. Open its tab.");
    struct Case {
        const char* deskId;
        std::optional<QString> refusal;
    };
    // IDs are accepted with or without spaces, so both spellings of the own ID are refused alike.
    // A pending request counts as connected, as 333444555 shows. A desk that controls this one may
    // still be asked, because that session runs the other way.
    const std::vector<Case> cases = {
        {"12345", QStringLiteral("Enter a nine-digit desk ID.")},
        {"100 000 001", QStringLiteral("That is this desk's own ID. Enter the ID of the desk you want to connect to.")},
        {"100000001", QStringLiteral("That is this desk's own ID. Enter the ID of the desk you want to connect to.")},
        {"222 333 444", open},
        {"333444555", open},
        {"555666777", std::nullopt}, // this desk hosts that session
        {"666777888", std::nullopt},
    };
    for (const Case& c : cases)
        EXPECT_EQ(newSessionRefusal(hub, QString::fromLatin1(c.deskId), false), c.refusal) << c.deskId;

    // The desk's wait refuses that desk in the dialog, with its time, until it is over.
    const auto wait = newSessionRefusal(hub, QStringLiteral("444 555 666"), false);
    // Stops here if there is no refusal, since the text is read through the optional below.
    ASSERT_TRUE(wait);
    // The clock has not moved since the wait was set, so the full 60'000 ms are left and the text
    // speaks of 1 min.
    EXPECT_EQ(wait, hub.waitText(QStringLiteral("444555666"), 60'000, false));
    EXPECT_TRUE(wait->contains(QStringLiteral("1 min"))) << wait->toStdString();
    // Moves the fake clock one second past the end of the wait, so the same ID is accepted without
    // any real waiting.
    h.f.advance(61'000);
    EXPECT_EQ(newSessionRefusal(hub, QStringLiteral("444 555 666"), false), std::nullopt);
}
