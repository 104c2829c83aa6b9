// The inactivity banner and setting on the offscreen platform: the countdown while the host's
// warning is out, "Keep session" answering it at once, the banner in both sides' session
// banners, and the six choices of the limit.
#include "desk/desk.h"
#include "session/session_inactivity.h"
#include "platform/async.h"
#include "support/async_test.h"
#include "support/desk_state.h"
#include "support/manual_clock.h"
#include "support/memory_preferences.h"
#include "support/memory_rtc.h"
#include "support/memory_secure_store.h"
#include "support/session_builder.h"
#include "ui/session/inactivity_banner.h"
#include "ui/session/inactivity_setting.h"
#include "ui/session/session_banner.h"

#include <QApplication>
#include <QComboBox>
#include <QLabel>
#include <QPushButton>
#include <gtest/gtest.h>

using namespace fv;
using namespace fvtest;

namespace {

// A registered desk with its own clock, preferences and secret store, so two of them in one test
// share nothing. The options hold plain pointers to those members. `client` is declared last and
// is therefore destroyed first, while they still exist.
struct ViewDesk {
    ManualClock clock;
    MemoryPreferences prefs;
    MemorySecureStore store;
    std::unique_ptr<Desk> client;

    ViewDesk()
    {
        DeskOptions options;
        options.live = false;
        options.clock = &clock;
        options.preferences = &prefs;
        options.secrets = &store;
        client = std::make_unique<Desk>(options);
        registeredAs(*client, QStringLiteral("dev-1"));
    }
};

// Each `ViewDesk` is registered as `dev-1`, so `host` decides which side of the same session that
// desk is on: the controller by default, the host when true.
Json controllerSession(bool host = false)
{
    return Json{{"id", "s1"},
                {"state", "active"},
                {"mode", "attended"},
                {"hostDeviceId", host ? "dev-1" : "host-desk"},
                {"controllerDeviceId", host ? "host-desk" : "dev-1"},
                {"hostName", "Studio"},
                {"controllerName", "Laptop"},
                {"capabilities", Json::array({"screen.view"})},
                {"requestedCapabilities", Json::array({"screen.view"})},
                {"permissionEpoch", 1}};
}

TEST(InactivityBanner, CountsDownWhileWarnedAndKeepAnswersAtOnce)
{
    ViewDesk desk;
    QWidget page;
    auto& banner = *new InactivityBanner(desk.client->ownTab(), &page);
    // Showing a parent also shows the children that were not explicitly hidden, so the next check
    // proves that the banner keeps itself hidden.
    page.show();
    EXPECT_TRUE(banner.isHidden());
    EXPECT_EQ(banner.countdown(), QString());

    enterSession(*desk.client, controllerSession());
    auto [hostEnd, controllerEnd] = MemoryDataChannel::pair(QStringLiteral("control"));
    // Only the controller's end goes to the desk. The test keeps `hostEnd` and plays the host
    // itself.
    desk.client->session()->controlChannel().take(controllerEnd);
    ASSERT_TRUE(waitUntil([&] { return desk.client->session()->controlOpen(); }));
    EXPECT_TRUE(banner.isHidden());

    hostEnd->send(QStringLiteral(R"({"v":1,"type":"inactivity.warning","seconds":60})"));
    ASSERT_TRUE(waitUntil([&] { return !banner.isHidden(); }));
    EXPECT_EQ(banner.countdown(), QStringLiteral("Ending in 60 s — no activity"));
    // The steps add up to 1, 1000, 50,000, 60,000 and 65,000 ms since the warning. Remaining time
    // is rounded up, so 59,999 ms still reads 60 s, and it stops at 0 instead of going negative.
    const struct {
        qint64 advance;
        const char* text;
    } steps[] = {{1, "Ending in 60 s — no activity"},
                 {999, "Ending in 59 s — no activity"},
                 {49'000, "Ending in 10 s — no activity"},
                 {10'000, "Ending in 0 s — no activity"},
                 {5'000, "Ending in 0 s — no activity"}};
    for (const auto& step : steps) {
        desk.clock.advance(step.advance);
        EXPECT_EQ(banner.countdown(), QString::fromUtf8(step.text)) << step.advance;
    }

    banner.findChild<QPushButton*>(QStringLiteral("keep-session"))->click();
    // Nothing answers on the host's end, so the banner has to go on the click alone.
    EXPECT_TRUE(banner.isHidden());
    const auto sent = controllerEnd->sent();
    ASSERT_FALSE(sent.empty());
    EXPECT_EQ(sent.back().data, QByteArray(R"({"v":1,"type":"inactivity.keep"})"));
}

TEST(InactivityBanner, BothSidesSessionBannersShowTheWarningUntilActivityOrTheLimitIsOff)
{
    ViewDesk host;
    ViewDesk controller;
    enterSession(*host.client, controllerSession(true));
    enterSession(*controller.client, controllerSession());
    // Here both ends belong to desks, so warnings and answers really travel between them.
    auto [hostEnd, controllerEnd] = MemoryDataChannel::pair(QStringLiteral("control"));
    host.client->session()->controlChannel().take(hostEnd);
    controller.client->session()->controlChannel().take(controllerEnd);
    ASSERT_TRUE(waitUntil(
        [&] { return host.client->session()->controlOpen() && controller.client->session()->controlOpen(); }));

    // A failed action is swallowed here and would show only as a countdown that does not change.
    const ActionRunner run = [](std::function<QCoro::Task<void>()> action) {
        startDetached(action(), [](std::exception_ptr) {});
    };
    SessionBanner hostBanner(host.client->ownTab(), run);
    SessionBanner controllerBanner(controller.client->ownTab(), run);
    hostBanner.show();
    controllerBanner.show();
    auto countdowns = [&] {
        return QStringList{hostBanner.findChild<InactivityBanner*>()->countdown(),
                           controllerBanner.findChild<InactivityBanner*>()->countdown()};
    };
    // Both clocks move together, as the two desks live in the same time.
    auto advance = [&](qint64 ms) {
        host.clock.advance(ms);
        controller.clock.advance(ms);
    };
    const QString warned = QStringLiteral("Ending in 60 s — no activity");

    host.client->setInactivityMinutes(5);
    // The warning comes 60 s before the limit: with 5 minutes that is at 240,000 ms, so at 239,999
    // ms neither side shows it.
    advance(4 * 60'000 - 1);
    EXPECT_EQ(countdowns(), (QStringList{QString(), QString()}));
    advance(1);
    // The warning still has to cross the channel. The clocks stand still during the wait, so both
    // sides read exactly 60 s.
    EXPECT_TRUE(waitUntil([&] {
        return countdowns() == QStringList{warned, warned};
    })) << countdowns().join(u'|').toStdString();

    // Keep session on the host is activity there: both banners go.
    hostBanner.findChild<InactivityBanner*>()->findChild<QPushButton*>(QStringLiteral("keep-session"))->click();
    EXPECT_TRUE(waitUntil([&] {
        return countdowns() == QStringList{QString(), QString()};
    })) << countdowns().join(u'|').toStdString();

    // The click restarted the idle time, so the next warning takes four full minutes again.
    advance(4 * 60'000);
    ASSERT_TRUE(waitUntil([&] {
        return countdowns() == QStringList{warned, warned};
    })) << countdowns().join(u'|').toStdString();
    // Zero turns the limit off and also withdraws a warning that is already out, on both sides.
    host.client->setInactivityMinutes(0);
    EXPECT_TRUE(waitUntil([&] {
        return countdowns() == QStringList{QString(), QString()};
    })) << countdowns().join(u'|').toStdString();
}

TEST(InactivitySetting, ShowsTheStoredChoiceAndChangesTheLimit)
{
    ViewDesk desk;
    // 7 is not among the choices, and it has to be stored before the setting is loaded.
    desk.prefs.setInt(QStringLiteral("farolivent.inactivityMinutes"), 7);
    desk.client->loadInactivitySetting();
    QStringList reported;
    InactivitySetting setting(*desk.client, [&](const QString& text) { reported << text; });
    auto* choice = setting.findChild<QComboBox*>(QStringLiteral("inactivity-setting"));
    ASSERT_TRUE(choice);
    QStringList items;
    for (int i = 0; i < choice->count(); ++i)
        items << choice->itemText(i);
    EXPECT_EQ(items,
              (QStringList{QStringLiteral("Off"), QStringLiteral("5 minutes"), QStringLiteral("10 minutes"),
                           QStringLiteral("15 minutes"), QStringLiteral("30 minutes"), QStringLiteral("60 minutes")}));
    // A stored value without an item of its own shows as "Off".
    EXPECT_EQ(choice->currentText(), QStringLiteral("Off"));

    choice->setCurrentIndex(4);
    // Qt emits `activated` only when the user picks an item, so the test emits it after setting
    // the index. Index 4 is "30 minutes".
    Q_EMIT choice->activated(4);
    EXPECT_EQ(desk.client->inactivityMinutes(), 30);
    EXPECT_EQ(desk.prefs.getInt(QStringLiteral("farolivent.inactivityMinutes")), 30);
    // A change made on the desk itself has to reach the open control too.
    desk.client->setInactivityMinutes(10);
    EXPECT_EQ(choice->currentText(), QStringLiteral("10 minutes"));
    EXPECT_TRUE(reported.isEmpty());
}

} // namespace
