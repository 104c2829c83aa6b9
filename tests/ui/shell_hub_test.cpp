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

#include "desk/presence_sync.h"
#include "ui/account/server_dialog.h"

#include <QLineEdit>
#include <QPushButton>
#include <QTest>
#include <gtest/gtest.h>

using namespace fv;
using fvtest::AcceptingPrompt;
using fvtest::CaptureDouble;
using fvtest::ShellFixture;

namespace {

// False can mean that no such child exists or that it, or a parent of it, is hidden. A window that
// was never shown makes this false for its widgets, so tests call show() first and wait for
// something visible before they rely on an EXPECT_FALSE.
bool shows(ShellFixture& f, const QString& key)
{
    QWidget* widget = f.find(key);
    return widget && widget->isVisible();
}

// Counts over the whole record the service keeps, with the path matched exactly. Callers therefore
// compare against a count taken earlier, or know that nothing was read before.
int reads(const dev::DevService& service, const char* path)
{
    int n = 0;
    for (const auto& r : service.requests())
        if (r.method == QLatin1String("GET") && r.path == QLatin1String(path))
            ++n;
    return n;
}

// Copies the matches in the order of the service's record, so front() is the earliest and back()
// the latest. The copies stay valid when more requests come in or the record is cleared.
QList<dev::RecordedRequest> requestsTo(const dev::DevService& service, const char* method, const char* path)
{
    QList<dev::RecordedRequest> out;
    for (const auto& r : service.requests())
        if (r.method == QLatin1String(method) && r.path == QLatin1String(path))
            out << r;
    return out;
}

// Signs the hub in through its account's verbs with the code the service mailed.
void signInHub(Desk& hub, dev::DevService& service, const QString& email)
{
    // The start has to finish first, because it is what makes the service mail the code that
    // lastCode() returns. The ASSERT_TRUE at the end leaves just this helper when it fails, and
    // the calling test goes on.
    fvtest::await(hub.accountState().startSignIn(email));
    fvtest::await(hub.accountState().verifySignIn(service.lastCode(email)));
    ASSERT_TRUE(hub.accountState().signedIn());
}

// Every line the App logs while it is installed.
struct OutputLog {
    // Qt takes a plain function as message handler, with no object to go with it, so the lines
    // live in a static list that all OutputLog objects share.
    static QStringList& lines()
    {
        static QStringList kept;
        return kept;
    }
    static void handler(QtMsgType, const QMessageLogContext&, const QString& text) { lines() << text; }
    // Clearing the list drops what an earlier test left in it. The handler does not pass text on
    // to the previous one, so Qt messages are kept here and not printed until the destructor puts
    // the old handler back.
    OutputLog() : previous(qInstallMessageHandler(&OutputLog::handler)) { lines().clear(); }
    ~OutputLog() { qInstallMessageHandler(previous); }
    QtMessageHandler previous;
};

// Groups an id as the desk-id label shows it: "222333444" becomes "222 333 444". Whatever follows
// the sixth character stays in one piece.
QString spaced(const QString& id)
{
    return id.left(3) + QLatin1Char(' ') + id.mid(3, 3) + QLatin1Char(' ') + id.mid(6);
}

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
        // The service must be running before the fixture is built, since the shell gets its
        // endpoint in the constructor. A result of 0 counts as a failed start.
        ASSERT_NE(service.start(), 0);
        ShellFixture f(service.endpoint());
        f->resize(1000, 700);
        f->show();
        Desk& hub = f->hub();
        // Waiting for the sign-in screen to be visible gives the negative checks below their
        // meaning: before the window is laid out they would pass for the wrong reason.
        ASSERT_TRUE(
            fvtest::waitUntil([&] { return !hub.initializing() && shows(f, QStringLiteral("sign-in-screen")); }));
        EXPECT_FALSE(shows(f, QStringLiteral("page-frame-layout")));
        EXPECT_FALSE(shows(f, QStringLiteral("navigation-rail")));
        EXPECT_EQ(shows(f, QStringLiteral("sign-in-skip")), c.mayGoOn);
        if (!c.mayGoOn) {
            // The desk does not go online before it has signed in.
            EXPECT_FALSE(hub.link().isOnline());
            // No skip button is shown in this case, so the steps below apply just to the service
            // with optional accounts.
            continue;
        }
        auto* skip = f.find<QPushButton>(QStringLiteral("sign-in-skip"));
        EXPECT_EQ(skip->text(), QStringLiteral("Continue without an account"));
        skip->click();
        ASSERT_TRUE(
            fvtest::waitUntil([&] { return shows(f, QStringLiteral("page-frame-layout")) && hub.link().isOnline(); }));
        EXPECT_FALSE(shows(f, QStringLiteral("sign-in-screen")));
        // The label can lag behind the link, hence the wait. An empty id is ruled out first,
        // because spaced() turns it into two blanks and not into an empty text.
        ASSERT_TRUE(fvtest::waitUntil([&] {
            auto* id = f.find<QLabel>(QStringLiteral("desk-id"));
            return id && !hub.identity().publicId().isEmpty() && id->text() == spaced(hub.identity().publicId());
        }));
    }
}

TEST(ShellSignIn, TheWindowSignsInWithTheMailedCodeAndTheDeskGoesOnline)
{
    // Declared before the service and the shell, so it is destroyed after them and still catches
    // what they log while they shut down.
    OutputLog log;
    dev::DevService service;
    service.setAccountsMode(dev::AccountsMode::Required);
    ASSERT_NE(service.start(), 0);
    ShellFixture f(service.endpoint());
    f->resize(1000, 700);
    f->show();
    Desk& hub = f->hub();
    ASSERT_TRUE(fvtest::waitUntil([&] { return !hub.initializing() && shows(f, QStringLiteral("sign-in-email")); }));
    EXPECT_FALSE(shows(f, QStringLiteral("sign-in-skip")));

    QTest::keyClicks(f.find<QLineEdit>(QStringLiteral("sign-in-email")), QStringLiteral(" Ann@Example.ORG "));
    QTest::keyClick(f.find<QLineEdit>(QStringLiteral("sign-in-email")), Qt::Key_Return);
    ASSERT_TRUE(fvtest::waitUntil([&] { return shows(f, QStringLiteral("sign-in-code")); }));
    const auto starts = requestsTo(service, "POST", "/v1/auth/email/start");
    ASSERT_EQ(starts.size(), 1);
    EXPECT_EQ(starts.front().body, dev::Json({{"email", "ann@example.org"}}));

    // All but the last digit: nothing is sent; the last one verifies, once.
    const QString code = service.lastCode(QStringLiteral("ann@example.org"));
    auto* field = f.find<QLineEdit>(QStringLiteral("sign-in-code"));
    // For a code such as "123456" this types "12345" and leaves the "6" for later. Running the
    // pending events gives a request that was sent too soon the chance to appear in the record.
    QTest::keyClicks(field, code.chopped(1));
    f.settle();
    EXPECT_TRUE(requestsTo(service, "POST", "/v1/auth/email/verify").isEmpty());
    QTest::keyClicks(field, code.right(1));
    ASSERT_TRUE(fvtest::waitUntil([&] {
        return shows(f, QStringLiteral("page-frame-layout")) && hub.link().isOnline();
    })) << hub.noticeText().toStdString();
    // Counted only after the desk is online, so that a second verification sent along the way
    // would show up here.
    EXPECT_EQ(requestsTo(service, "POST", "/v1/auth/email/verify").size(), 1);
    EXPECT_FALSE(shows(f, QStringLiteral("sign-in-screen")));
    EXPECT_TRUE(service.isOnline(hub.identity().deviceId()));

    // Neither the code nor a token reaches the App's output.
    const QStringList secrets{code, hub.accountState().credential()->token, hub.identity().token()};
    for (const QString& line : OutputLog::lines())
        for (const QString& secret : secrets)
            EXPECT_FALSE(!secret.isEmpty() && line.contains(secret)) << line.toStdString();
}

TEST(ShellSignIn, ChangeAsksForAControlServerAndTheHubSwitchesToIt)
{
    // Two services run side by side. Their modes tell them apart on screen: the first one shows no
    // skip button and the second one does, which is how the test later sees that the switch has
    // taken effect.
    dev::DevService required;
    required.setAccountsMode(dev::AccountsMode::Required);
    ASSERT_NE(required.start(), 0);
    dev::DevService optional;
    optional.setAccountsMode(dev::AccountsMode::Optional);
    ASSERT_NE(optional.start(), 0);
    ShellFixture f(required.endpoint());
    f->resize(1000, 700);
    f->show();
    Desk& hub = f->hub();
    ASSERT_TRUE(
        fvtest::waitUntil([&] { return !hub.initializing() && shows(f, QStringLiteral("sign-in-change-server")); }));

    const auto openDialog = [&]() -> ServerDialog* {
        f.find<QPushButton>(QStringLiteral("sign-in-change-server"))->click();
        f.settle();
        // A dialog closed earlier may still be a child of the shell while it waits for deletion,
        // so the search takes the visible one and not simply the first of its type.
        for (auto* dialog : f->findChildren<ServerDialog*>())
            if (dialog->isVisible())
                return dialog;
        // ADD_FAILURE is used because the ASSERT macros return without a value and do not compile
        // in a lambda that returns a pointer. The caller stops on the null result.
        ADD_FAILURE() << "no dialog";
        return nullptr;
    };
    // A closed dialog hides at once and deletes itself later.
    const auto closed = [](const QPointer<ServerDialog>& dialog) { return !dialog || !dialog->isVisible(); };
    // Cancelled: nothing changes.
    QPointer<ServerDialog> dialog = openDialog();
    // The QPointer becomes null when the dialog is deleted, which is why closed() can still be
    // asked about it after that.
    ASSERT_TRUE(dialog);
    EXPECT_EQ(dialog->findChild<QLineEdit*>(QStringLiteral("sign-in-server"))->text(), required.endpoint());
    dialog->findChild<QPushButton*>(QStringLiteral("sign-in-server-cancel"))->click();
    ASSERT_TRUE(fvtest::waitUntil([&] { return closed(dialog); }));
    f.settle();
    EXPECT_EQ(hub.serviceEndpoint(), required.endpoint());

    // A refused address keeps the dialog open; an accepted one is used without its slashes.
    dialog = openDialog();
    ASSERT_TRUE(dialog);
    auto* field = dialog->findChild<QLineEdit*>(QStringLiteral("sign-in-server"));
    // Plain HTTP to a host other than localhost. The checks follow the key press without a wait,
    // so the refusal has to happen while the key event is handled.
    field->setText(QStringLiteral("http://192.0.2.1:8787"));
    QTest::keyClick(field, Qt::Key_Return);
    EXPECT_TRUE(dialog->isVisible());
    EXPECT_EQ(dialog->findChild<QLabel*>(QStringLiteral("sign-in-server-error"))->text(),
              QStringLiteral("Use HTTPS, or HTTP on localhost for development"));
    // The blanks stand outside the slashes, so they have to be trimmed before the two trailing
    // slashes can be removed. The result must equal the endpoint exactly, both in the hub and in
    // the preferences.
    field->setText(QStringLiteral(" ") + optional.endpoint() + QStringLiteral("// "));
    QTest::keyClick(field, Qt::Key_Return);
    ASSERT_TRUE(fvtest::waitUntil([&] { return closed(dialog); }));
    ASSERT_TRUE(fvtest::waitUntil([&] { return shows(f, QStringLiteral("sign-in-skip")); }));
    EXPECT_EQ(hub.serviceEndpoint(), optional.endpoint());
    EXPECT_EQ(f.prefs.getString(QStringLiteral("endpoint")).value_or(QString()), optional.endpoint());
    EXPECT_EQ(f.find<QLabel>(QStringLiteral("sign-in-server-name"))->text(),
              QStringLiteral("Control server: ") + QUrl(optional.endpoint()).host() + QLatin1Char(':')
                  + QString::number(QUrl(optional.endpoint()).port()));
}

TEST(ShellAccount, SettingsAndResumingReadTheAccountAgainWhileSignedIn)
{
    dev::DevService service;
    service.setAccountsMode(dev::AccountsMode::Optional);
    ASSERT_NE(service.start(), 0);
    ShellFixture f(service.endpoint());
    f->show();
    Desk& hub = f->hub();
    // Waits until the hub knows that the service has accounts. Otherwise the missing reads below
    // could just mean that its configuration had not arrived yet.
    ASSERT_TRUE(fvtest::waitUntil([&] { return !hub.initializing() && hub.accountState().accountsOn(); }));
    const auto accountReads = [&] { return requestsTo(service, "GET", "/v1/auth/me").size(); };

    // Not signed in: neither reads it.
    f->selectPage(settingsPage);
    f->lifecycleChanged(Lifecycle::resumed);
    f.settle();
    EXPECT_EQ(accountReads(), 0);

    signInHub(hub, service, QStringLiteral("ann@example.org"));
    ASSERT_TRUE(fvtest::waitUntil([&] { return hub.link().isOnline(); }));
    fvtest::await(hub.goOffline(false));
    // Offline too: Settings reads it each time it is opened, and so does coming back to the app.
    qsizetype before = accountReads();
    // Settings is still selected from the signed-out part, so the shell goes to Home first to make
    // the next selection a real opening. The baseline was taken after going offline and leaves out
    // reads made while signing in or connecting.
    f->selectPage(homePage);
    EXPECT_EQ(accountReads(), before);
    f->selectPage(settingsPage);
    ASSERT_TRUE(fvtest::waitUntil([&] { return accountReads() == before + 1; }));
    before = accountReads();
    f->lifecycleChanged(Lifecycle::inactive);
    f->lifecycleChanged(Lifecycle::resumed);
    ASSERT_TRUE(fvtest::waitUntil([&] { return accountReads() == before + 1; }));
    // The latest read carries the account's credential and not the device's.
    EXPECT_EQ(requestsTo(service, "GET", "/v1/auth/me").back().credential, QStringLiteral("account"));
}

TEST(ShellPresence, TheServiceVisibilityFollowsTheSettingUntilTheShellGoes)
{
    dev::DevService service;
    ASSERT_NE(service.start(), 0);
    ShellFixture f(service.endpoint());
    f->show();
    Desk& hub = f->hub();
    const auto gets = [&] { return requestsTo(service, "GET", "/v1/devices/me/presence").size(); };
    const auto puts = [&] { return requestsTo(service, "PUT", "/v1/devices/me/presence"); };
    // Online with the setting on: the service's flag is read once and nothing is written.
    ASSERT_TRUE(fvtest::waitUntil([&] { return hub.link().isOnline() && gets() == 1; }));
    // The wait ends at the first read. Running the pending events and counting again catches a
    // second read or an early write.
    f.settle();
    EXPECT_EQ(gets(), 1);
    EXPECT_TRUE(puts().isEmpty());
    EXPECT_EQ(f->presenceSync().state(), PresenceState::synced);

    // Switched off: one write of the new wish.
    fvtest::await(f.settings.update({.showOnline = false}));
    ASSERT_TRUE(fvtest::waitUntil([&] { return puts().size() == 1; }));
    EXPECT_EQ(puts().front().body, dev::Json({{"visible", false}}));
    EXPECT_EQ(puts().front().credential, QStringLiteral("device"));
    // The service records the write before the client has handled the answer, so the state needs a
    // wait of its own.
    ASSERT_TRUE(fvtest::waitUntil([&] { return f->presenceSync().state() == PresenceState::synced; }));

    // Once the shell is gone the setting reaches the service no more.
    f.shell.reset();
    // The settings belong to the fixture and outlive the shell, so they can still be changed. The
    // hub reference points into the destroyed shell and must not be used from here on.
    service.clearRecords();
    fvtest::await(f.settings.update({.showOnline = true}));
    f.settle();
    EXPECT_TRUE(puts().isEmpty());
}

TEST(ShellSignIn, SignInDropsTheShownTab)
{
    dev::DevService service;
    service.setAccountsMode(dev::AccountsMode::Required);
    ASSERT_NE(service.start(), 0);
    // Without an endpoint the client stays offline and opens without the sign-in screen, so a tab
    // can be shown before the service comes into play.
    ShellFixture f;
    f->show();
    Desk& hub = f->hub();
    ASSERT_TRUE(fvtest::waitUntil([&] { return !hub.initializing(); }));

    SessionTab& tab = openTab(hub);
    f->showTab(&tab);
    EXPECT_EQ(f->shownTab(), &tab);

    // The service asks for a sign-in, and its configuration says so when read again.
    hub.setEndpoint(service.endpoint());
    hub.signInRequiredByService(false);
    ASSERT_TRUE(fvtest::waitUntil([&] { return shows(f, QStringLiteral("sign-in-screen")); }));
    EXPECT_EQ(f->shownTab(), nullptr);
    // With no tab shown, client() falls back to the hub's own tab.
    EXPECT_EQ(&f->client(), &hub.ownTab());
}

TEST(ShellPages, DevicesReadsTheAddressBookWhenStaleAndHistoryEveryTime)
{
    dev::DevService service;
    ASSERT_NE(service.start(), 0);
    ManualClock clock(QDateTime::currentDateTimeUtc());
    DeskShellOptions options;
    options.client.clock = &clock;
    LinkTimings timings = LinkTimings::standard();
    // The clock is moved by 15'001 ms in one go below. Limits of 3'600'000 keep that jump from
    // looking like a dead link.
    timings.watchdogAfter = timings.liveWatchdogAfter = 3'600'000;
    options.client.timings = timings;
    // The fixture sets its own fields in these options but leaves the client's clock and timings
    // alone. The notice timers run on the fixture's separate clock and do not move with this one.
    ShellFixture f(service.endpoint(), std::move(options));
    Desk& hub = f->hub();
    // Never read: Devices would read it.
    ASSERT_FALSE(hub.lists().addressBookAt());
    EXPECT_TRUE(devicesNeedReading(hub));
    f->show();
    const char* book = "/v1/address-book";
    const char* history = "/v1/sessions";
    // Going online reads both lists once.
    ASSERT_TRUE(fvtest::waitUntil(
        [&] { return hub.link().isOnline() && reads(service, history) == 1 && hub.lists().addressBookAt(); }));
    const int books = reads(service, book);

    // Up to 15 s old the address book is fresh; older, opening Devices reads it again.
    EXPECT_FALSE(devicesNeedReading(hub));
    // The limit is inclusive: at an age of 15'000 ms the book is still fresh, and one more
    // millisecond makes it stale.
    clock.advance(15'000);
    EXPECT_FALSE(devicesNeedReading(hub));
    clock.advance(1);
    EXPECT_TRUE(devicesNeedReading(hub));
    f->selectPage(devicesPage);
    // A refresh reads the address book, then the session list: wait for both.
    ASSERT_TRUE(fvtest::waitUntil([&] {
        // The old stamp is 15'001 ms behind the clock, so equality proves a new read. Without
        // waiting for the second history read, it could land after the baseline below and be
        // counted as one made by opening History.
        return reads(service, book) == books + 1 && *hub.lists().addressBookAt() == clock.nowMs()
            && reads(service, history) == 2;
    }));
    EXPECT_FALSE(devicesNeedReading(hub));

    // History reads the session list every time it is opened, however fresh it is.
    const int histories = reads(service, history);
    // The second round selects History while it is already on screen, and that must read again
    // too. From a baseline of 2 the counts expected are 3 and then 4.
    for (int i = 1; i <= 2; ++i) {
        f->selectPage(historyPage);
        ASSERT_TRUE(fvtest::waitUntil([&] { return reads(service, history) == histories + i; })) << i;
    }
    // Offline nothing is read.
    fvtest::await(hub.goOffline());
    const int before = reads(service, history);
    f->selectPage(historyPage);
    // Awaiting an explicit refresh shows that it completes while offline and sends nothing for the
    // session list, just as opening the page does.
    fvtest::await(hub.refresh());
    EXPECT_EQ(reads(service, history), before);
}

TEST(ShellLifecycle, AnAttendedSessionShowsHomeOnceAndClosingEndsIt)
{
    // Declared first so that it is still there while the shell and both desks are torn down.
    CaptureDouble capture;
    dev::DevService service;
    ASSERT_NE(service.start(), 0);
    ShellFixture f(service.endpoint(), fvtest::withoutPeerConnections());
    f->resize(1000, 700);
    f->show();
    Desk& hub = f->hub();
    hub.setConsentPrompt(std::make_shared<AcceptingPrompt>());

    fvtest::LiveDesk laptop(service.endpoint(), QStringLiteral("Laptop"));
    Desk& controller = *laptop;
    // The connection is started without waiting for it, and the next line waits until both desks
    // are online, since the request needs the two of them there.
    startDetached(controller.connect());
    ASSERT_TRUE(fvtest::waitUntil([&] { return hub.link().isOnline() && controller.link().isOnline(); }));

    // The person at this desk is on Settings when the session starts: Home comes up, once.
    f->selectPage(settingsPage);
    fvtest::await(controller.request(hub.identity().publicId()));
    ASSERT_TRUE(fvtest::waitUntil([&] { return hub.host() && hub.active() && controller.active(); }));
    ASSERT_TRUE(fvtest::waitUntil([&] { return f->page() == homePage; }));
    f->selectPage(settingsPage);
    // Runs the shell's listeners again while the same session is active. Staying on Settings shows
    // that the jump to Home belongs to the start of a session and not to each update.
    hub.notifyListeners();
    f.settle();
    EXPECT_EQ(f->page(), settingsPage);

    // Closing the window ends the session with "app_closed".
    const QString sessionId = *hub.currentSessionId();
    f->lifecycleChanged(Lifecycle::detached);
    // The hub's end report names the reason.
    const auto hubReasons = [&] {
        QStringList reasons;
        // Both desks may report the end on the same path, so the device id picks out the hub's own
        // report. A report without a reason adds an empty string, which fails the comparison
        // below.
        for (const auto& r : service.requests())
            if (r.method == QLatin1String("POST") && r.deviceId == hub.identity().deviceId()
                && r.path == QStringLiteral("/v1/sessions/") + sessionId + QStringLiteral("/end"))
                reasons << QString::fromStdString(r.body.value("reason", std::string()));
        return reasons;
    };
    // The session can be gone before its end report has reached the service, so the wait covers
    // both. Comparing the whole list then also rules out a second report.
    ASSERT_TRUE(fvtest::waitUntil([&] { return !hub.session() && !controller.session() && !hubReasons().isEmpty(); }));
    EXPECT_EQ(hubReasons(), QStringList{QStringLiteral("app_closed")});
}
