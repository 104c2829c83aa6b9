// The shell's side of tabs without a service: which client is shown, what the lifecycle sends
// to every tab, and a shown tab that goes.
#include "support/async_test.h"
#include "support/desk_state.h"
#include "support/session_builder.h"
#include "ui/shell/shell_rules.h"
#include "ui/shell_fixture.h"
#include "ui/tabs/shell_tabs.h"

#include <QCoreApplication>
#include <gtest/gtest.h>

using namespace fv;
using namespace fvtest;

namespace {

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

TEST(ShellTabs, ShowingAClientLetsGoOfTheInputOfTheOneShownBeforeAndPagesShowTheHub)
{
    ShellFixture f;
    Desk& hub = f->hub();
    QList<Desk*> released;
    f->releaseInputHook = [&released](Desk& client) { released << &client; };
    Desk& first = hub.openSession();
    Desk& second = hub.openSession();

    f->selectPage(settingsPage);
    f->showTab(&first);
    EXPECT_EQ(f->shownTab(), &first);
    EXPECT_EQ(f->page(), homePage);
    f->showTab(&second);
    // A desk that is not one of the hub's tabs shows the hub.
    Desk stranger(DeskOptions{.live = false, .secrets = &f.store, .preferences = &f.prefs});
    f->showTab(&stranger);
    EXPECT_EQ(f->shownTab(), nullptr);
    EXPECT_EQ(released, (QList<Desk*>{&hub, &first, &second}));

    // The same chip again: nothing is let go.
    f->showTab(nullptr);
    EXPECT_EQ(released.size(), 3);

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
    registeredAs(hub, QStringLiteral("dev-1"));
    QList<Desk*> released;
    f->releaseInputHook = [&released](Desk& client) { released << &client; };
    Desk& first = hub.openSession();
    Desk& second = hub.openSession();
    enterSession(first, controllerSession("s1"));
    enterSession(second, controllerSession("s2"));

    for (const Lifecycle state : {Lifecycle::inactive, Lifecycle::paused}) {
        released.clear();
        f->lifecycleChanged(state);
        EXPECT_EQ(released, (QList<Desk*>{&hub, &first, &second}));
    }
    f->lifecycleChanged(Lifecycle::detached);
    ASSERT_TRUE(waitUntil([&] { return !first.session() && !second.session(); }));
}

TEST(ShellTabs, AShownTabThatGoesLeavesTheHubShownAndClosingTheShownTabShowsTheHubFirst)
{
    ShellFixture f;
    Desk& hub = f->hub();
    Desk& first = hub.openSession();
    QPointer<Desk> second(&hub.openSession());
    f->showTab(&first);
    // Closed elsewhere: the hub takes its place.
    await(hub.closeSession(first));
    f.settle();
    EXPECT_EQ(f->shownTab(), nullptr);

    f->showTab(second);
    await(f->tabs().closeTab(second));
    QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    EXPECT_EQ(f->shownTab(), nullptr);
    EXPECT_TRUE(hub.tabs().isEmpty());
    EXPECT_TRUE(second.isNull());
}
