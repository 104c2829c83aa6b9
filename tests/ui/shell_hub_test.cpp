// The shell on a hub that talks to the development service: the choice of the sign-in screen (a
// service that requires accounts keeps the desk there, one that offers them lets it go on) and
// what switching pages reads again.
#include "dev_service.h"
#include "shell_fixture.h"
#include "shell_session_doubles.h"

#include "service/client_timings.h"
#include "platform/async.h"
#include "support/async_test.h"
#include "ui/shell/shell_rules.h"
#include "support/live_desk.h"
#include "support/manual_clock.h"
#include "support/memory_preferences.h"
#include "support/memory_secure_store.h"

#include <QPushButton>
#include <gtest/gtest.h>

using namespace fv;
using fvtest::AcceptingPrompt;
using fvtest::CaptureDouble;
using fvtest::ShellFixture;

namespace {

bool shows(ShellFixture& f, const QString& key)
{
    QWidget* widget = f.find(key);
    return widget && widget->isVisible();
}

int reads(const dev::DevService& service, const char* path)
{
    int n = 0;
    for (const auto& r : service.requests())
        if (r.method == QLatin1String("GET") && r.path == QLatin1String(path))
            ++n;
    return n;
}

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
        service.setAccountsMode(c.mode);
        ASSERT_NE(service.start(), 0);
        ShellFixture f(service.endpoint());
        f->resize(1000, 700);
        f->show();
        DeskClient& hub = f->hub();
        ASSERT_TRUE(fvtest::waitUntil([&] { return !hub.initializing() && shows(f, QStringLiteral("sign-in-screen")); }));
        EXPECT_FALSE(shows(f, QStringLiteral("page-frame-layout")));
        EXPECT_FALSE(shows(f, QStringLiteral("navigation-rail")));
        EXPECT_EQ(shows(f, QStringLiteral("sign-in-skip")), c.mayGoOn);
        if (!c.mayGoOn) {
            // The desk does not go online before it has signed in.
            EXPECT_FALSE(hub.link().isOnline());
            continue;
        }
        auto* skip = f.find<QPushButton>(QStringLiteral("sign-in-skip"));
        EXPECT_EQ(skip->text(), QStringLiteral("Continue without an account"));
        skip->click();
        ASSERT_TRUE(fvtest::waitUntil([&] { return shows(f, QStringLiteral("page-frame-layout")) && hub.link().isOnline(); }));
        EXPECT_FALSE(shows(f, QStringLiteral("sign-in-screen")));
        ASSERT_TRUE(fvtest::waitUntil([&] {
            auto* id = f.find<QLabel>(QStringLiteral("desk-id"));
            return id && !hub.identity().publicId().isEmpty() && id->text() == spaced(hub.identity().publicId());
        }));
    }
}

TEST(ShellSignIn, SignInDropsTheShownTab)
{
    dev::DevService service;
    service.setAccountsMode(dev::AccountsMode::Required);
    ASSERT_NE(service.start(), 0);
    ShellFixture f;
    f->show();
    DeskClient& hub = f->hub();
    ASSERT_TRUE(fvtest::waitUntil([&] { return !hub.initializing(); }));

    MemoryPreferences prefs;
    MemorySecureStore store;
    DeskClientOptions options;
    options.live = false;
    options.secrets = &store;
    options.preferences = &prefs;
    DeskClient tab(options);
    hub.addTab(tab);
    f->showTab(&tab);
    EXPECT_EQ(f->shownTab(), &tab);

    // The service asks for a sign-in, and its configuration says so when read again.
    hub.setEndpoint(service.endpoint());
    hub.signInRequiredByService(false);
    ASSERT_TRUE(fvtest::waitUntil([&] { return shows(f, QStringLiteral("sign-in-screen")); }));
    EXPECT_EQ(f->shownTab(), nullptr);
    EXPECT_EQ(&f->client(), &hub);
    hub.removeTab(tab);
}

TEST(ShellPages, DevicesReadsTheAddressBookWhenStaleAndHistoryEveryTime)
{
    dev::DevService service;
    ASSERT_NE(service.start(), 0);
    ManualClock clock(QDateTime::currentDateTimeUtc());
    DeskShellOptions options;
    options.client.clock = &clock;
    LinkTimings timings = LinkTimings::standard();
    timings.watchdogAfter = timings.liveWatchdogAfter = 3'600'000;
    options.client.timings = timings;
    ShellFixture f(service.endpoint(), std::move(options));
    DeskClient& hub = f->hub();
    // Never read: Devices would read it.
    ASSERT_FALSE(hub.lists().addressBookAt());
    EXPECT_TRUE(devicesNeedReading(hub));
    f->show();
    const char* book = "/v1/address-book";
    const char* history = "/v1/sessions";
    // Going online reads both lists once.
    ASSERT_TRUE(fvtest::waitUntil([&] { return hub.link().isOnline() && reads(service, history) == 1 && hub.lists().addressBookAt(); }));
    const int books = reads(service, book);

    // Up to 15 s old the address book is fresh; older, opening Devices reads it again.
    EXPECT_FALSE(devicesNeedReading(hub));
    clock.advance(15'000);
    EXPECT_FALSE(devicesNeedReading(hub));
    clock.advance(1);
    EXPECT_TRUE(devicesNeedReading(hub));
    f->selectPage(devicesPage);
    // A refresh reads the address book, then the session list: wait for both.
    ASSERT_TRUE(fvtest::waitUntil([&] {
        return reads(service, book) == books + 1 && *hub.lists().addressBookAt() == clock.nowMs() && reads(service, history) == 2;
    }));
    EXPECT_FALSE(devicesNeedReading(hub));

    // History reads the session list every time it is opened, however fresh it is.
    const int histories = reads(service, history);
    for (int i = 1; i <= 2; ++i) {
        f->selectPage(historyPage);
        ASSERT_TRUE(fvtest::waitUntil([&] { return reads(service, history) == histories + i; })) << i;
    }
    // Offline nothing is read.
    fvtest::await(hub.goOffline());
    const int before = reads(service, history);
    f->selectPage(historyPage);
    fvtest::await(hub.refresh());
    EXPECT_EQ(reads(service, history), before);
}

TEST(ShellLifecycle, AnAttendedSessionShowsHomeOnceAndClosingEndsIt)
{
    CaptureDouble capture;
    dev::DevService service;
    ASSERT_NE(service.start(), 0);
    ShellFixture f(service.endpoint(), fvtest::withoutPeerConnections());
    f->resize(1000, 700);
    f->show();
    DeskClient& hub = f->hub();
    hub.consentPrompt = std::make_shared<AcceptingPrompt>();

    fvtest::LiveDesk laptop(service.endpoint(), QStringLiteral("Laptop"));
    DeskClient& controller = *laptop;
    startDetached(controller.connect());
    ASSERT_TRUE(fvtest::waitUntil([&] { return hub.link().isOnline() && controller.link().isOnline(); }));

    // The person at this desk is on Settings when the session starts: Home comes up, once.
    f->selectPage(settingsPage);
    fvtest::await(controller.request(hub.identity().publicId()));
    ASSERT_TRUE(fvtest::waitUntil([&] { return hub.host() && hub.active() && controller.active(); }));
    ASSERT_TRUE(fvtest::waitUntil([&] { return f->page() == homePage; }));
    f->selectPage(settingsPage);
    hub.notifyListeners();
    f.settle();
    EXPECT_EQ(f->page(), settingsPage);

    // Closing the window ends the session with "app_closed".
    const QString sessionId = *hub.currentSessionId();
    f->lifecycleChanged(Lifecycle::detached);
    // The hub's end report names the reason.
    const auto hubReasons = [&] {
        QStringList reasons;
        for (const auto& r : service.requests())
            if (r.method == QLatin1String("POST") && r.deviceId == hub.identity().deviceId()
                && r.path == QStringLiteral("/v1/sessions/") + sessionId + QStringLiteral("/end"))
                reasons << QString::fromStdString(r.body.value("reason", std::string()));
        return reasons;
    };
    ASSERT_TRUE(fvtest::waitUntil([&] { return !hub.session() && !controller.session() && !hubReasons().isEmpty(); }));
    EXPECT_EQ(hubReasons(), QStringList{QStringLiteral("app_closed")});
}
