// The shell's side of tabs without a service: the tab list as the screens see it, which tab is
// shown, what the lifecycle sends to every tab, and a shown tab or a question about a tab that
// goes.
#include "support/async_test.h"
#include "support/desk_state.h"
#include "support/session_builder.h"
#include "ui/shell/shell_rules.h"
#include "ui/shell_fixture.h"
#include "ui/session/session_bound_dialog.h"
#include "ui/tabs/shell_tabs.h"
#include "ui/tabs/tab_list.h"

#include <QCoreApplication>
#include <gtest/gtest.h>

using namespace fv;
using namespace fvtest;

namespace {

// The hub is the controlling side of this session only when it is registered as "dev-1". Sessions
// made here differ in their ID alone.
Json controllerSession(const std::string& id)
{
    return Json{{"id", id},
                {"state", "connected"},
                {"mode", "attended"},
                {"hostDeviceId", "other-desk"},
                {"controllerDeviceId", "dev-1"},
                {"hostName", "Studio"},
                {"hostPublicId", "222333444"},
                {"capabilities", Json::array({"screen.view"})},
                {"permissionEpoch", 1}};
}

} // namespace

TEST(ShellTabs, ShowingATabLetsGoOfTheInputOfTheOneShownBeforeAndPagesShowTheHub)
{
    ShellFixture f;
    Desk& hub = f->hub();
    QList<SessionTab*> released;
    // Records the tabs in the order their input is let go, so the list checked below proves both
    // who lost it and that no switch did so twice.
    f->releaseInputHook = [&released](SessionTab& tab) { released << &tab; };
    SessionTab& first = openTab(hub);
    SessionTab& second = openTab(hub);

    f->selectPage(settingsPage);
    f->showTab(&first);
    EXPECT_EQ(f->shownTab(), &first);
    EXPECT_EQ(f->page(), homePage);
    f->showTab(&second);
    // A tab that is not one of the hub's open tabs shows the hub: another desk's, or the
    // hub's own.
    Desk stranger(DeskOptions{.live = false, .secrets = &f.store, .preferences = &f.prefs});
    f->showTab(&stranger.ownTab());
    EXPECT_EQ(f->shownTab(), nullptr);
    EXPECT_EQ(&f->client(), &hub.ownTab());
    f->showTab(&second);
    f->showTab(&hub.ownTab());
    EXPECT_EQ(f->shownTab(), nullptr);
    // One entry per switch: showing first lets go of the hub's own tab, second of first, the
    // stranger's tab of second, second again of the own tab, and the own tab of second.
    EXPECT_EQ(released, (QList<SessionTab*>{&hub.ownTab(), &first, &second, &hub.ownTab(), &second}));

    // The same chip again: nothing is let go.
    f->showTab(nullptr);
    // Null stands for the hub, which is already shown, so the count stays at five.
    EXPECT_EQ(released.size(), 5);

    // Any page shows the hub.
    f->showTab(&first);
    f->selectPage(historyPage);
    EXPECT_EQ(f->shownTab(), nullptr);
    EXPECT_EQ(f->page(), historyPage);
}

TEST(ShellTabs, TheLifecycleReachesEveryTab)
{
    ShellFixture f;
    Desk& hub = f->hub();
    // Has to match the controllerDeviceId of the sessions entered below.
    registeredAs(hub, QStringLiteral("dev-1"));
    QList<SessionTab*> released;
    f->releaseInputHook = [&released](SessionTab& tab) { released << &tab; };
    SessionTab& first = openTab(hub);
    SessionTab& second = openTab(hub);
    enterSession(first, controllerSession("s1"));
    enterSession(second, controllerSession("s2"));

    // No tab was shown, so the hub is in front, yet the tabs behind it must let go too. Clearing
    // the list for each state makes both states prove this on their own.
    for (const Lifecycle state : {Lifecycle::inactive, Lifecycle::paused}) {
        released.clear();
        f->lifecycleChanged(state);
        EXPECT_EQ(released, (QList<SessionTab*>{&hub.ownTab(), &first, &second}));
    }
    // The sessions end asynchronously, so their end is waited for rather than checked at once.
    f->lifecycleChanged(Lifecycle::detached);
    ASSERT_TRUE(waitUntil([&] { return !first.session() && !second.session(); }));
}

TEST(ShellTabs, AShownTabThatGoesLeavesTheHubShownAndClosingTheShownTabShowsTheHubFirst)
{
    ShellFixture f;
    Desk& hub = f->hub();
    SessionTab& first = openTab(hub);
    // Held by a TabRef because it is read again after the tab has closed, when a plain reference
    // would dangle.
    TabRef second(openTab(hub));
    f->showTab(&first);
    // Closed elsewhere: the hub takes its place.
    await(closeOpenTab(hub, first));
    // Checked before and after settling: the hub has to be shown as soon as the close is done, and
    // pending updates must not change that.
    EXPECT_EQ(f->shownTab(), nullptr);
    f.settle();
    EXPECT_EQ(f->shownTab(), nullptr);
    EXPECT_EQ(&f->client(), &hub.ownTab());

    f->showTab(second);
    ASSERT_EQ(f->shownTab(), second.get());
    await(f->tabs().closeTab(second));
    // Delivers the deletions queued with deleteLater, so that the checks below see the state after
    // the tab object is gone.
    QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    EXPECT_EQ(f->shownTab(), nullptr);
    EXPECT_TRUE(openTabs(hub).isEmpty());
    EXPECT_TRUE(second.isNull());
}

TEST(ShellTabs, TheListNamesTheOwnTabFirstAndAHeldTabReadsNoneOnceClosed)
{
    ShellFixture f;
    Desk& hub = f->hub();
    Desk stranger(DeskOptions{.live = false, .secrets = &f.store, .preferences = &f.prefs});
    SessionTab& first = openTab(hub);
    SessionTab& second = openTab(hub);
    EXPECT_EQ(allTabs(hub), (QList<SessionTab*>{&hub.ownTab(), &first, &second}));
    EXPECT_EQ(openTabs(hub), (QList<SessionTab*>{&first, &second}));
    struct Case {
        const char* name;
        const SessionTab* tab;
        bool open;
    };
    // Being open means being in this hub's list beside its own tab; null is a permitted question
    // with the answer no.
    const std::vector<Case> cases = {
        {"an open tab", &second, true},
        {"the hub's own tab", &hub.ownTab(), false},
        {"another desk's tab", &stranger.ownTab(), false},
        {"none", nullptr, false},
    };
    for (const Case& c : cases)
        EXPECT_EQ(isOpenTab(hub, c.tab), c.open) << c.name;

    // One reference of each kind is taken before the close, to show that closing first empties the
    // reference to first and leaves the other two intact.
    TabRef own(hub.ownTab());
    TabRef held(first);
    TabRef strangers(stranger.ownTab());
    ASSERT_EQ(held.get(), &first);
    await(closeOpenTab(hub, first));
    EXPECT_TRUE(held.isNull());
    EXPECT_TRUE(held.expired());
    EXPECT_EQ(own.get(), &hub.ownTab());
    EXPECT_EQ(strangers.get(), &stranger.ownTab());
    EXPECT_EQ(openTabs(hub), (QList<SessionTab*>{&second}));

    // Neither the own tab nor another desk's tab is closed as an open tab.
    await(closeOpenTab(hub, hub.ownTab()));
    await(closeOpenTab(hub, stranger.ownTab()));
    EXPECT_EQ(allTabs(hub), (QList<SessionTab*>{&hub.ownTab(), &second}));
    EXPECT_FALSE(own.expired());
    EXPECT_FALSE(strangers.expired());
}

TEST(ShellTabs, ScreensOfAClosedTabStopReadingItAndItsQuestionsClose)
{
    ShellFixture f;
    Desk& hub = f->hub();
    SessionTab& tab = openTab(hub);
    int reactions = 0;
    QObject screen;
    // The receiver outlives the tab in this test, so the reactions have to stop because the tab
    // goes, not because the screen does.
    onTabChanged(tab, &screen, [&reactions] { ++reactions; });
    tab.desk.notifyListeners();
    EXPECT_EQ(reactions, 1);

    // A question that belongs to the tab having no session.
    QPointer<SessionBoundDialog> dialog = new SessionBoundDialog(tab, std::nullopt, f.shell.get());
    std::optional<int> result;
    QObject::connect(dialog, &QDialog::finished, [&result](int code) { result = code; });
    dialog->open();
    // The dialog was made for a tab without a session and there still is none, so a mere
    // notification must not close it.
    hub.notifyListeners();
    f.settle();
    EXPECT_FALSE(result);

    await(closeOpenTab(hub, tab));
    ASSERT_TRUE(waitUntil([&] { return result.has_value(); }));
    EXPECT_EQ(*result, SessionBoundDialog::closedOutside);
    // Counted after the close, because closing may itself have notified the screen.
    const int before = reactions;
    hub.notifyListeners();
    EXPECT_EQ(reactions, before);
    // If the dialog is already gone the QPointer reads null, and deleting null does nothing.
    delete dialog.data();
}
