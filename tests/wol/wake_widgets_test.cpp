// The wake controls offscreen, on desks of one account against the development service: the
// wake button under a desk entry and on Home, and the Wake-on-LAN section of the settings.
#include "dev_service.h"

#include "support/async_test.h"
#include "support/live_desk.h"
#include "theme/palette.h"
#include "theme/theme.h"
#include "ui/home/home_page.h"
#include "ui/home/home_shell.h"
#include "ui/wake/wake_desk_action.h"
#include "ui/wake/wake_on_lan_settings.h"
#include "wol_support.h"

#include <QAccessible>
#include <QCheckBox>
#include <QLabel>
#include <QPushButton>
#include <QTimeZone>
#include <gtest/gtest.h>

using namespace fv;
using namespace fvtest;

namespace {

// Both desks sign in with this one address, which is what makes them devices of the same account;
// signIn() also looks up the sent code by it.
const QString email = QStringLiteral("wake@example.org");

// The least HomeShell that a HomePage can be built on. It owns a real ConnectCard, so a test sets
// the target through card and the page sees the same object through connectCard(). Page selection,
// snacks and the starting request do nothing here.
struct ShellDouble : HomeShell {
    ConnectCard card;
    ConnectCard& connectCard() override { return card; }
    ShellPage page() const override { return ShellPage::home; }
    void selectPage(ShellPage) override {}
    // Runs the action to its end before returning. The function is taken by value so that it lives
    // in this coroutine's frame: a lambda coroutine reaches its captures through the closure
    // object, which therefore has to outlive the task.
    QCoro::Task<void> run(std::function<QCoro::Task<void>()> action) override
    {
        auto task = action();
        co_await std::move(task);
    }
    void snack(const QString&, int) override {}
    void requestStarting() override {}
};

// Gives the style sheet as text, not a rendered colour, so a comparison with colourSheet() has to
// match character for character.
QString colourOf(const QWidget* widget)
{
    return widget->styleSheet();
}

// The one-property sheet expected on a coloured label, with the same blank and semicolon; a second
// property on the widget would make the comparison fail.
QString colourSheet(Argb colour)
{
    return QStringLiteral("color: %1;").arg(cssColor(colour));
}

// Two signed-in desks of one account: B is the desk to wake, C asks for wakes and, in the settings
// test, relays one. SetUp() starts the service, builds the desks on its endpoint and signs them
// in; sleepingB() then brings B into the state that the wake controls are for.
class WakeWidgets : public ::testing::Test {
protected:
    static dev::DevServiceOptions options()
    {
        dev::DevServiceOptions o;
        o.accounts = dev::AccountsMode::Required;
        o.resendAfterSeconds = 0; // each desk asks for its own code at once
        return o;
    }
    void SetUp() override
    {
        ASSERT_NE(service.start(), 0);
        // The desks are built here and not as plain members because they need the endpoint of a
        // service that has already started.
        b.emplace(service.endpoint(), LiveDeskOptions{.name = QStringLiteral("B"), .wol = target});
        c.emplace(service.endpoint(), LiveDeskOptions{.name = QStringLiteral("C"), .wol = relay});
        // One sign-in is finished before the next begins. The code is looked up by address alone,
        // and both desks use the same address.
        for (LiveDesk* desk : {&*b, &*c})
            signIn(*desk);
    }
    // A failed ASSERT here only leaves this helper, but it counts as a fatal failure of SetUp(),
    // and then GoogleTest does not run the test body.
    void signIn(LiveDesk& desk)
    {
        AccountState& account = desk->accountState();
        await(account.loadAccount());
        await(account.startSignIn(email));
        await(account.verifySignIn(service.lastCode(email)));
        ASSERT_TRUE(account.signedIn());
        ASSERT_TRUE(desk.online());
    }
    // B sleeps with Wake-on-LAN on; C has read the account since.
    AccountDevice sleepingB()
    {
        // The order matters: B switches Wake-on-LAN on while it is still connected, then leaves,
        // and C reads the account only after the service has seen B go. An earlier read could
        // still show B online.
        await(b->client->wakeOnLan().setEnabled(true));
        await(b->client->goOffline(false));
        // EXPECT and not ASSERT, because the ASSERT macros return without a value and this
        // function has to return a device.
        EXPECT_TRUE(waitUntil([&] { return !service.isOnline(b->client->identity().deviceId()); }));
        await(c->client->accountState().refreshAccount());
        for (const AccountDevice& device : c->client->accountState().otherAccountDevices())
            if (device.deviceId == b->client->identity().deviceId())
                return device;
        ADD_FAILURE() << "B is not among C's account desks";
        return {};
    }

    // Members are built in the order written here. The catcher must come before target and relay,
    // whose initialisers ask for its port, and the desks come last so that they are destroyed
    // before the service and the wake objects they were given.
    dev::DevService service{options()};
    Catcher caught;
    // Sends to the same catcher as relay below, so a caught packet does not tell which of the two
    // desks sent it.
    std::shared_ptr<WakeOnLan> target = std::make_shared<WakeOnLan>(std::make_shared<NetworkDouble>(),
                                                                    loopbackSend({caught.port()}, false));
    std::shared_ptr<WakeOnLan> relay = std::make_shared<WakeOnLan>(std::make_shared<NetworkDouble>(),
                                                                   loopbackSend({caught.port()}, false));
    std::optional<LiveDesk> b, c;
};

} // namespace

TEST(WakeTexts, TheLastSentTimeIsWrittenInUtc)
{
    // Midnight and noon both have to be written as 12, told apart by AM and PM: 00:05 gives
    // 12:05:00 AM. In the last row the offset is 5 * 3600 + 1800 = 19800 seconds, or +05:30, so
    // 03:00 on 1 January becomes 21:30 on 31 December and the day, month and year all move back.
    const std::pair<QDateTime, const char*> cases[] = {
        {QDateTime(QDate(2025, 3, 5), QTime(14, 7, 9), QTimeZone::utc()), "3/5/2025, 2:07:09 PM"},
        {QDateTime(QDate(2025, 12, 31), QTime(0, 5, 0), QTimeZone::utc()), "12/31/2025, 12:05:00 AM"},
        {QDateTime(QDate(2025, 7, 1), QTime(12, 0, 0), QTimeZone::utc()), "7/1/2025, 12:00:00 PM"},
        // Another zone's time is turned into UTC first.
        {QDateTime(QDate(2025, 1, 1), QTime(3, 0, 0), QTimeZone(5 * 3600 + 1800)), "12/31/2024, 9:30:00 PM"},
    };
    for (const auto& [time, text] : cases)
        EXPECT_EQ(utcSessionTime(time), QString::fromLatin1(text));
}

TEST_F(WakeWidgets, TheWakeButtonWakesAndShowsTheRecord)
{
    const AccountDevice sleeping = sleepingB();
    ASSERT_TRUE(sleeping.wakeable());
    ASSERT_TRUE(WakeDeskAction::shows(*c->client, sleeping));
    int connects = 0;
    // Two controls for the same desk that differ only in the callback. Having one changes the
    // label to "Wake up and connect"; the counter shows whether it was run.
    WakeDeskAction withConnect(*c->client, sleeping, [&] { ++connects; });
    WakeDeskAction plain(*c->client, sleeping);
    auto* button = withConnect.findChild<QPushButton*>(QStringLiteral("wake-desk-button"));
    auto* record = withConnect.findChild<QLabel*>(QStringLiteral("wake-desk-record"));
    ASSERT_TRUE(button && record);
    EXPECT_EQ(button->text(), QStringLiteral("Wake up and connect"));
    EXPECT_EQ(plain.findChild<QPushButton*>(QStringLiteral("wake-desk-button"))->text(), QStringLiteral("Wake up"));
    EXPECT_TRUE(button->isEnabled());
    EXPECT_TRUE(record->isHidden());

    // No helper is online on B's network: the service refuses and the record says so as a warning.
    ASSERT_TRUE(service.setNetwork(c->client->identity().deviceId(), QStringLiteral("elsewhere")));
    // C is the only other desk of the account, so once it is on a different network from B no desk
    // is left to relay the wake.
    button->click();
    // The record first appears with an interim text containing "Asking". Waiting only for it to be
    // visible could catch that text instead of the answer.
    ASSERT_TRUE(waitUntil([&] { return !record->isHidden() && !record->text().contains(QStringLiteral("Asking")); }));
    EXPECT_EQ(record->text(), QStringLiteral("No other desk of your account is online on the same network."));
    EXPECT_EQ(record->accessibleName(), record->text());
    EXPECT_EQ(colourOf(record), colourSheet(warningColor()));
    // After a refusal the button is back to its first label and can be pressed again, and the
    // connect callback has not run.
    EXPECT_EQ(button->text(), QStringLiteral("Wake up and connect"));
    EXPECT_TRUE(button->isEnabled());
    EXPECT_EQ(connects, 0);

    // Not connected to the service: the button cannot be pressed.
    await(c->client->goOffline(false));
    // Checked without waiting, so the button must have followed the lost connection by the time
    // goOffline() has ended.
    EXPECT_FALSE(button->isEnabled());

    // A desk without Wake-on-LAN and no record gets no control.
    AccountDevice plainDesk = sleeping;
    // The ID changes along with wol because B already has a record from the refused wake above;
    // under a new ID there is none.
    plainDesk.deviceId = QStringLiteral("other");
    plainDesk.wol = false;
    EXPECT_FALSE(WakeDeskAction::shows(*c->client, plainDesk));
}

TEST_F(WakeWidgets, HomeOffersTheWakeForATypedSleepingDesk)
{
    const AccountDevice sleeping = sleepingB();
    ShellDouble shell;
    HomePage page(*c->client, shell);
    // The page is brought up to date by hand after each change of the card, and the checks follow
    // at once without waiting.
    page.refresh();
    auto* note = page.findChild<QLabel*>(QStringLiteral("connect-wake-note"));
    // With no target the note exists but is hidden, while the button is not there at all. That is
    // why the note pointer can be kept through the test and the button is looked up again each
    // time.
    ASSERT_TRUE(note);
    EXPECT_TRUE(note->isHidden());
    EXPECT_FALSE(page.findChild<QPushButton*>(QStringLiteral("wake-desk-button")));

    // The target is the public ID, the form a user would type, and not the device ID; the page has
    // to find the account's desk by it.
    shell.card.setTarget(sleeping.publicId);
    page.refresh();
    EXPECT_FALSE(note->isHidden());
    EXPECT_EQ(note->text(), QStringLiteral("B is offline. Wake-on-LAN is on for it."));
    auto* button = page.findChild<QPushButton*>(QStringLiteral("wake-desk-button"));
    ASSERT_TRUE(button);
    EXPECT_EQ(button->text(), QStringLiteral("Wake up and connect"));

    shell.card.setTarget(QStringLiteral("111 222 333"));
    page.refresh();
    EXPECT_TRUE(note->isHidden());
    // A widget given up with deleteLater() stays a child until its DeferredDelete event is
    // delivered. Delivering those events here keeps findChild() from returning a button that the
    // page has already dropped.
    QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    EXPECT_FALSE(page.findChild<QPushButton*>(QStringLiteral("wake-desk-button")));
}

TEST_F(WakeWidgets, TheSettingsSectionFollowsTheSwitchAndTheRelay)
{
    WakeOnLanSettings section(*b->client);
    auto* toggle = section.findChild<QCheckBox*>(QStringLiteral("wol-switch"));
    auto* status = section.findChild<QLabel*>(QStringLiteral("wol-status"));
    auto* lastSent = section.findChild<QLabel*>(QStringLiteral("wol-last-sent"));
    ASSERT_TRUE(toggle && status && lastSent);
    EXPECT_FALSE(toggle->isChecked());
    EXPECT_TRUE(status->isHidden());
    EXPECT_TRUE(lastSent->isHidden());
    EXPECT_EQ(section.findChild<QLabel*>(QStringLiteral("wol-footnote"))->text(),
              QStringLiteral("Another Farolivent desktop app of your account must be online on the same local network "
                             "to send the wake signal."));

    // The click only starts the registration, so the test waits for registered() before it reads
    // the final status.
    toggle->click();
    ASSERT_TRUE(waitUntil([&] { return b->client->wakeOnLan().registered().has_value(); }));
    EXPECT_TRUE(b->client->wakeOnLan().enabled());
    EXPECT_EQ(status->text(), QStringLiteral("On: adapter 02:00:00:00:00:0b on 192.168.77.0/24."));
    EXPECT_FALSE(status->isHidden());
    EXPECT_EQ(colourOf(status), colourSheet(accent()));

    // The service no longer offers it: the status turns into a warning.
    service.setAuthenticatedFields(Json{{"features", Json::array()}});
    // The changed fields are part of the answer to an authentication. Dropping the socket makes B
    // connect and authenticate again, and so learn of the empty feature list.
    ASSERT_TRUE(service.dropSocket(b->client->identity().deviceId()));
    // A larger limit than in the other waits, since B first has to reconnect by itself.
    ASSERT_TRUE(
        waitUntil([&] { return status->text() == QStringLiteral("This service does not offer Wake-on-LAN."); }, 20000));
    EXPECT_EQ(colourOf(status), colourSheet(warningColor()));
    // Switching off hides the status even though the service still does not offer the feature: the
    // warning is shown only while the switch is on.
    toggle->click();
    EXPECT_TRUE(status->isHidden());

    // C relays a pushed wake: its section tells when.
    WakeOnLanSettings relaySection(*c->client);
    auto* relayed = relaySection.findChild<QLabel*>(QStringLiteral("wol-last-sent"));
    // The wake is pushed straight to C, so no desk has to ask for it and B need not be asleep.
    ASSERT_TRUE(service.pushFrame(
        c->client->identity().deviceId(),
        Json{
            {"type", "wol.wake"}, {"wakeId", "w-1"}, {"macs", {"02:00:00:00:00:0b"}}, {"network", "192.168.77.0/24"}}));
    ASSERT_TRUE(waitUntil([&] { return !relayed->isHidden(); }));
    ASSERT_TRUE(c->client->wakeOnLan().lastHelped());
    // The time is the moment of the relay and cannot be written down beforehand. The expected text
    // is built with utcSessionTime(), whose format TheLastSentTimeIsWrittenInUtc checks by itself.
    EXPECT_EQ(relayed->text(),
              QStringLiteral("This desk last sent a wake signal for your account at ")
                  + utcSessionTime(*c->client->wakeOnLan().lastHelped()) + QLatin1Char('.'));
    // One MAC gives two packets because the relay sends in two rounds.
    EXPECT_TRUE(waitUntil([&] { return caught.take().size() == 2; }));
}
