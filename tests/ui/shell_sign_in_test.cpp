// The shell's choice of the sign-in screen on a hub that talks to the development service: a
// service that requires accounts keeps the desk there, one that offers them lets it go on.
#include "dev_service.h"
#include "shell_fixture.h"

#include "support/async_test.h"

#include <QPushButton>
#include <gtest/gtest.h>

using namespace fv;
using fvtest::ShellFixture;

namespace {

// False both when no widget has that name and when it exists but is hidden, itself or through a
// hidden parent, so a screen counts as gone either way.
bool shows(ShellFixture& f, const QString& key)
{
    QWidget* widget = f.find(key);
    return widget && widget->isVisible();
}

// Groups a nine-digit id by threes: "222333444" becomes "222 333 444". An empty id still yields
// two spaces, so callers check for that first.
QString spaced(const QString& id) { return id.left(3) + QLatin1Char(' ') + id.mid(3, 3) + QLatin1Char(' ') + id.mid(6); }

} // namespace

TEST(ShellSignIn, TheDeskSignsInFirstUnlessTheServiceLetsItGoOn)
{
    struct Case {
        const char* what;
        dev::AccountsMode mode;
        bool mayGoOn;
    };
    for (const Case& c : {Case{"accounts optional", dev::AccountsMode::Optional, true},
                          Case{"accounts required", dev::AccountsMode::Required, false}}) {
        SCOPED_TRACE(c.what);
        dev::DevService service;
        // Set before the shell exists, so the desk cannot meet the service in another mode first.
        service.setAccountsMode(c.mode);
        ASSERT_NE(service.start(), 0);
        ShellFixture f(service.endpoint());
        f->resize(1000, 700);
        f->show();
        DeskClient& hub = f->hub();
        // Only this line waits; the checks after it read the window at once, so they rely on the
        // sign-in screen being up already.
        ASSERT_TRUE(fvtest::waitUntil([&] { return !hub.initializing && shows(f, QStringLiteral("sign-in-screen")); }));
        EXPECT_FALSE(shows(f, QStringLiteral("page-frame-layout")));
        EXPECT_FALSE(shows(f, QStringLiteral("navigation-rail")));
        EXPECT_EQ(shows(f, QStringLiteral("sign-in-skip")), c.mayGoOn);
        if (!c.mayGoOn) {
            // The desk does not go online before it has signed in.
            EXPECT_FALSE(hub.isOnline);
            continue;
        }
        auto* skip = f.find<QPushButton>(QStringLiteral("sign-in-skip"));
        EXPECT_EQ(skip->text(), QStringLiteral("Continue without an account"));
        skip->click();
        ASSERT_TRUE(fvtest::waitUntil([&] { return shows(f, QStringLiteral("page-frame-layout")) && hub.isOnline; }));
        EXPECT_FALSE(shows(f, QStringLiteral("sign-in-screen")));
        // The label is looked up again on each poll, and an empty id is ruled out because its
        // spaced form would be no real id.
        ASSERT_TRUE(fvtest::waitUntil([&] {
            auto* id = f.find<QLabel>(QStringLiteral("desk-id"));
            return id && !hub.publicId.isEmpty() && id->text() == spaced(hub.publicId);
        }));
    }
}

TEST(ShellSignIn, SignInDropsTheShownTab)
{
    ShellFixture f;
    f->show();
    DeskClient& hub = f->hub();
    ASSERT_TRUE(fvtest::waitUntil([&] { return !hub.initializing; }));

    // Declared before the tab, which keeps pointers to both, so that they are destroyed after it.
    MemoryPreferences prefs;
    MemorySecureStore store;
    DeskClientOptions options;
    options.live = false;
    options.secrets = &store;
    options.preferences = &prefs;
    DeskClient tab(options);
    tab.hub = &hub;
    hub.tabs << &tab;
    // A click on the tab's file-offer notification shows the tab.
    tab.incomingFile = IncomingFile{.transferId = QStringLiteral("t1"), .name = QStringLiteral("a.txt")};
    // The part after "offer:" equals the tab's transferId, "t1", which is how the click leads to
    // this tab.
    f->attentionActivated(QStringLiteral("offer:t1"));
    EXPECT_EQ(f->shownTab(), &tab);

    // This test starts no service, so the mode is written into the hub by hand with the hub's
    // current endpoint key, and listeners are then notified.
    hub._accountsMode = AccountsMode::required;
    hub.accountsModeEndpoint = hub.endpointKey();
    hub.notifyListeners();
    ASSERT_TRUE(fvtest::waitUntil([&] { return shows(f, QStringLiteral("sign-in-screen")); }));
    EXPECT_EQ(f->shownTab(), nullptr);
    EXPECT_EQ(&f->client(), &hub);
    // The tab is a local that is destroyed before the fixture, so its raw pointer must leave the
    // hub's list first.
    hub.tabs.removeAll(&tab);
}
