// The shell's frame, navigation, notice banner, snack bars and lifecycle on a client that stays
// offline.
#include "shell_fixture.h"

#include "service/api_error.h"
#include "text/i18n.h"
#include "support/async_test.h"
#include "support/desk_state.h"
#include "support/link_states.h"
#include "ui/session/snack_host.h"
#include "ui/shell/shell_rules.h"
#include "ui/shell/snack_bar.h"
#include "support/manual_clock.h"

#include <QPushButton>
#include <QTest>
#include <QToolButton>
#include <gtest/gtest.h>
#include "support/desk_state.h"

using namespace fv;
using fvtest::ShellFixture;

// Drives a whole shell through its widgets and checks what a user would see. Each test builds its
// own ShellFixture, so no page, notice or clock setting carries over to the next. Changes to the
// desk are made on the hub and announced with notifyListeners; the widgets may follow only once
// the event loop has run, which is why such checks settle or wait first. Snack bars run on the
// fixture's manual clock, so their lifetime is stepped through without real waiting.
TEST(ShellFrame, NavigationIsARailFrom820PixelsAndABottomBarBelow)
{
    ShellFixture f;
    f->show();
    // 819 and 820 lie on the two sides of the limit. The widths alternate between narrow and wide,
    // so every resize after the first has to switch the layout back rather than find it already
    // right.
    for (const auto& [width, wide] :
         std::vector<std::pair<int, bool>>{{819, false}, {820, true}, {500, false}, {1400, true}}) {
        f->resize(width, 700);
        f.settle();
        const auto* rail = f.find(QStringLiteral("navigation-rail"));
        const auto* bar = f.find(QStringLiteral("navigation-bar"));
        const auto* bottom = f.find(QStringLiteral("bottom-area"));
        EXPECT_EQ(rail->isVisible(), wide) << width;
        EXPECT_EQ(bar->isVisible(), !wide) << width;
        // Outside a session on Home a wide window has no bottom area at all.
        EXPECT_EQ(bottom->isVisible(), !wide) << width;
    }
}

TEST(ShellFrame, TheFocusOutlineFollowsTheClickedDestination)
{
    ShellFixture f;
    f->resize(1000, 700);
    f->show();
    // A widget reports hasFocus only while its window is the active one, so without this the focus
    // checks could not hold.
    QApplication::setActiveWindow(f.shell.get());
    auto* home = f.find<QToolButton>(QStringLiteral("rail-home"));
    home->setFocus(Qt::TabFocusReason); // where the keyboard focus starts
    f.settle();
    for (const char* key : {"devices", "history", "settings"}) {
        auto* button = f.find<QToolButton>(QStringLiteral("rail-") + QLatin1String(key));
        // A simulated mouse press goes through the focus policy of the button. Calling click()
        // would select the page but leave the focus on rail-home, and the outline would go
        // untested.
        QTest::mouseClick(button, Qt::LeftButton);
        f.settle();
        EXPECT_TRUE(button->isChecked()) << key;
        EXPECT_FALSE(home->hasFocus()) << key;
        EXPECT_TRUE(button->hasFocus()) << key;
    }
}

TEST(ShellFrame, EveryPageIsReachableFromBothNavigationsWithItsTitle)
{
    ShellFixture f;
    f->show();
    struct Page {
        QString key;
        QString title;
    };
    // Home comes last because the shell starts there: clicking it first would pass without any
    // change of page. It also brings the second round, at 600 pixels, back to the same starting
    // page.
    const std::vector<Page> pages{{QStringLiteral("devices"), QStringLiteral("Your devices")},
                                  {QStringLiteral("history"), QStringLiteral("Session history")},
                                  {QStringLiteral("settings"), QStringLiteral("Settings")},
                                  {QStringLiteral("home"), QStringLiteral("Your desk. Anywhere.")}};
    EXPECT_EQ(f.shownTitle(), QStringLiteral("Your desk. Anywhere."));
    for (const auto& [width, prefix] :
         {std::pair{1000, QStringLiteral("rail-")}, std::pair{600, QStringLiteral("nav-")}}) {
        f->resize(width, 700);
        f.settle();
        for (int i = 0; i < int(pages.size()); ++i) {
            // The prefix picks the navigation that is visible at this width: rail-devices at 1000
            // pixels, nav-devices at 600.
            auto* button = f.find<QToolButton>(prefix + pages[size_t(i)].key);
            ASSERT_TRUE(button && button->isVisible()) << prefix.toStdString() << pages[size_t(i)].key.toStdString();
            button->click();
            EXPECT_EQ(f.shownTitle(), pages[size_t(i)].title);
            EXPECT_FALSE(f.shownPage()->findChild<QLabel*>(QStringLiteral("page-subtitle"))->text().isEmpty());
            EXPECT_TRUE(button->isChecked());
            // Both navigations show the same page.
            const QString other = (prefix == QLatin1String("rail-") ? QStringLiteral("nav-") : QStringLiteral("rail-"))
                + pages[size_t(i)].key;
            EXPECT_TRUE(f.find<QToolButton>(other)->isChecked());
        }
    }
    // A page made once keeps its widget (and with it its scroll position and fields).
    QWidget* devices = nullptr;
    // Leaves the page and returns to it, then compares the pointers: a page built anew would show
    // the same title but be another widget.
    f->selectPage(devicesPage);
    devices = f.shownPage();
    f->selectPage(homePage);
    f->selectPage(devicesPage);
    EXPECT_EQ(f.shownPage(), devices);
}

TEST(ShellFrame, PagesGivenToTheShellTakeTheirPlace)
{
    DeskShellOptions options;
    // A page is given as a function that builds it under the parent it receives. Only home is
    // replaced, so history below still comes from the shell itself.
    options.pages[homePage] = [](DeskShell&, QWidget* parent) {
        auto* page = new QLabel(QStringLiteral("the real home"), parent);
        page->setObjectName(QStringLiteral("custom-home"));
        return page;
    };
    ShellFixture f({}, std::move(options));
    // No page was selected before this, so the given page is also the one the shell opens with.
    EXPECT_EQ(f.shownPage()->objectName(), QStringLiteral("custom-home"));
    f->selectPage(historyPage);
    EXPECT_EQ(f.shownTitle(), QStringLiteral("Session history"));
}

TEST(ShellFrame, HeaderStatusFollowsTheHubsLink)
{
    ShellFixture f;
    Desk& hub = f->hub();
    auto* status = f.find<QLabel>(QStringLiteral("header-status"));
    EXPECT_EQ(status->text(), QStringLiteral("Offline"));
    using Steps = std::function<void(fvtest::StandaloneLink&)>;
    // Each case walks a link through a history and names the text that must win. Being online
    // beats an earlier replacement and a pending reconnect; a replacement beats a pending
    // reconnect. Having been online once decides between the rest: a pending reconnect reads
    // "Reconnecting…" after a lost connection, but "Not connected" if there never was one.
    const struct Case {
        const char* what;
        Steps reach;
        QString text;
    } cases[] = {
        {"online, though replaced before and a reconnect still pending",
         [](auto& l) { l.replaced().reconnectScheduled().online(); }, QStringLiteral("Online")},
        {"replaced", [](auto& l) { l.online().lost().replaced().reconnectScheduled(); },
         QStringLiteral("This desk went online in another Farolivent window or on another computer.")},
        {"reconnect pending after being online", [](auto& l) { l.online().lost().reconnectScheduled(); },
         QStringLiteral("Reconnecting…")},
        {"automatic attempt after being online", [](auto& l) { l.online().lost().reconnectScheduled().attempt(true); },
         QStringLiteral("Reconnecting…")},
        {"reconnect pending, never online", [](auto& l) { l.reconnectScheduled(); }, QStringLiteral("Not connected")},
        {"offline after being online", [](auto& l) { l.online().lost(); }, QStringLiteral("Offline")},
        {"attempt of the user", [](auto& l) { l.attempt(false); }, QStringLiteral("Connecting…")},
        {"starting up", [](auto& l) { l.startingUp(); }, QStringLiteral("Connecting…")},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        // A fresh link for each case, since the text depends on what happened to the link before
        // and not just on its present state.
        fvtest::StandaloneLink link;
        c.reach(link);
        EXPECT_EQ(headerStatusText(link.link), c.text);
    }
    // The table asks headerStatusText directly; this part checks that a change of the hub's own
    // link also reaches the label in the header.
    hub.link().markOnline({}, 0, std::nullopt);
    hub.notifyListeners();
    EXPECT_TRUE(fvtest::waitUntil([&] { return status->toolTip() == QStringLiteral("Online"); }));
}

TEST(ShellFrame, NoticeBannerShowsTheClientsNoticeUntilDismissed)
{
    ShellFixture f;
    f->show();
    auto* banner = f.find(QStringLiteral("notice-banner"));
    EXPECT_FALSE(banner->isVisible());
    fvtest::withNotice(f->hub(), QStringLiteral("Farolivent could not reach the service."));
    f->hub().notifyListeners();
    ASSERT_TRUE(fvtest::waitUntil([&] { return banner->isVisible(); }));
    EXPECT_EQ(f.find<QLabel>(QStringLiteral("notice-text"))->text(),
              QStringLiteral("Farolivent could not reach the service."));
    // Dismissing clears the notice in the hub as well as hiding the banner, and both happen within
    // the click, so no wait follows.
    f.find<QPushButton>(QStringLiteral("notice-dismiss"))->click();
    EXPECT_TRUE(f->hub().noticeText().isEmpty());
    EXPECT_FALSE(banner->isVisible());
}

TEST(ShellNotices, FailuresOfActionsBecomeOneSnackBarEach)
{
    ShellFixture f;
    f->resize(900, 700);
    f->show();
    const auto failing = [](QString text) {
        return [text]() -> QCoro::Task<void> {
            // The co_return after the throw is never reached, but it makes the lambda a coroutine.
            // Without it the error would be thrown by the call itself instead of coming out of the
            // task.
            throw StateError(text);
            co_return;
        };
    };
    fvtest::await(f->run(failing(QStringLiteral("Enter a desk ID"))));
    EXPECT_EQ(f.snackText(), QStringLiteral("Enter a desk ID"));
    // A second notice replaces the first at once.
    fvtest::await(f->run(failing(QStringLiteral("Request is no longer active"))));
    f.settle();
    EXPECT_EQ(f.snackText(), QStringLiteral("Request is no longer active"));
    const auto bars = f->findChildren<SnackBar*>();
    // Counts the visible bars and not all of them, as a replaced bar may still exist as a hidden
    // child.
    EXPECT_EQ(std::count_if(bars.begin(), bars.end(), [](SnackBar* b) { return b->isVisible(); }), 1);
    // Without a session there is no bar notice.
    EXPECT_TRUE(f->barNotice().text.isEmpty());
    // The clock has stood still since the second notice appeared. The bar must still be there at
    // 3999 and be gone at 3999 + 1 = 4000.
    f.noticeClock.advance(3999);
    EXPECT_FALSE(f.snackText().isEmpty());
    f.noticeClock.advance(1);
    EXPECT_TRUE(f.snackText().isEmpty());
    // A failure after the shell is gone shows nothing and does not fail.
    auto late = f->run([&]() -> QCoro::Task<void> {
        // The action destroys the very shell that runs it and then fails, so the handling of the
        // error must cope with a shell that no longer exists.
        f.shell.reset();
        throw StateError(QStringLiteral("late"));
        co_return;
    });
    fvtest::await(std::move(late));
}

TEST(ShellNotices, ClientMessagesShowAfterTheChangeNotification)
{
    ShellFixture f;
    f->show();
    Desk& hub = f->hub();
    // Starts with a text no snack bar shows: the empty string expected below then proves both that
    // the handler ran and that it saw no bar.
    QString seenInside = QStringLiteral("unset");
    QObject::connect(
        &hub, &Desk::changed, f.shell.get(), [&] { seenInside = f.snackText(); }, Qt::DirectConnection);
    hub.localNotify(QStringLiteral("Session ended"));
    hub.notifyListeners();
    // Nothing is shown inside the notification itself.
    EXPECT_EQ(seenInside, QString());
    EXPECT_EQ(f.snackText(), QString());
    ASSERT_TRUE(fvtest::waitUntil([&] { return f.snackText() == QStringLiteral("Session ended"); }));
    // The session screens' snack bars are the shell's.
    f->snackHost().snack(QStringLiteral("Screenshot saved"), QStringLiteral("Open folder"));
    EXPECT_EQ(f.snackText(), QStringLiteral("Screenshot saved"));
    // The second argument of snack becomes a button in the bar.
    EXPECT_NE(f->currentSnackBar()->findChild<QPushButton*>(QStringLiteral("snack-action")), nullptr);
    // The same counter again shows nothing new.
    f->removeSnackBars();
    hub.notifyListeners();
    f.settle();
    EXPECT_EQ(f.snackText(), QString());
}

TEST(ShellLifecycle, GoingToTheBackgroundReleasesHeldInput)
{
    ShellFixture f;
    QList<SessionTab*> released;
    // Records each release with its tab, so that both the number of calls and the tab they concern
    // can be compared.
    f->releaseInputHook = [&](SessionTab& tab) { released << &tab; };
    f->lifecycleChanged(Lifecycle::inactive);
    f->lifecycleChanged(Lifecycle::paused);
    // Going inactive and being paused each release the input, hence the same tab twice. Resuming
    // adds no third entry.
    EXPECT_EQ(released, (QList<SessionTab*>{&f->hub().ownTab(), &f->hub().ownTab()}));
    EXPECT_FALSE(f->windowFocused());
    f->lifecycleChanged(Lifecycle::resumed);
    EXPECT_EQ(released.size(), 2);
    EXPECT_TRUE(f->windowFocused());
}
