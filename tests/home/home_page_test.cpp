// The home page and the host status card on desks driven through the development service.
#include "dev_service.h"

#include "service/api_error.h"
#include "desk/desk.h"
#include "text/desk_ids.h"
#include "text/i18n.h"
#include "text/zone.h"
#include "media/input_helper_client.h"
#include "media/local_streams.h"
#include "platform/async.h"
#include "platform/clock.h"
#include "platform/method_channel.h"
#include "platform/preferences.h"
#include "platform/secure_store.h"
#include "support/async_test.h"
#include "ui/controls/desk_id_field.h"
#include "ui/home/connect_to.h"
#include "ui/home/home_page.h"
#include "ui/home/home_shell.h"
#include "ui/home/host_status_card.h"
#include "ui/shell/shell_rules.h"
#include "theme/theme.h"
#include "ui/root_view.h"
#include "support/live_desk.h"
#include "support/manual_clock.h"
#include "support/memory_preferences.h"
#include "support/memory_secure_store.h"

#include <QAccessible>
#include <QApplication>
#include <QClipboard>
#include <QGuiApplication>
#include <QLabel>
#include <QPushButton>
#include <QTest>
#include <QTimeZone>
#include <QToolButton>
#include <gtest/gtest.h>
#include "support/desk_state.h"

using namespace fv;

namespace {

// The window around the page: records what it is asked to show.
struct ShellDouble : HomeShell {
    ConnectCard card;
    // selectPage() writes it and page() reads it. A test may set it directly to start from another
    // page.
    ShellPage shown = ShellPage::home;
    // Error texts of actions that failed in run(). An empty list therefore also shows that no
    // action threw.
    QStringList notices;
    QStringList snacks;
    int requestStarts = 0;
    ConnectCard& connectCard() override { return card; }
    ShellPage page() const override { return shown; }
    void selectPage(ShellPage page) override { shown = page; }
    // Both the call and the await are inside the try, so an exception is caught whether the action
    // throws before it returns its task or while the task runs. The action is taken by value,
    // which keeps its captures alive in the coroutine frame until the await is over.
    QCoro::Task<void> run(std::function<QCoro::Task<void>()> action) override
    {
        try {
            auto task = action();
            co_await std::move(task);
        } catch (...) {
            notices << userMessage(std::current_exception());
        }
    }
    void snack(const QString& text, int) override { snacks << text; }
    void requestStarting() override { ++requestStarts; }
};

// Answers requests like a person at the host who accepts.
struct AcceptingPrompt : ConsentPrompt {
    void open(Session& session) override
    {
        // The share is chosen before consent is given. open() is no coroutine and can't wait, so
        // the consent runs detached and its error is dropped.
        session.chooseShare(true, 1, std::nullopt);
        startDetached(session.consent(true), [](std::exception_ptr) {});
    }
};

// The native side of the display capture: makes a screen-cast stream and answers its id.
struct CaptureDouble {
    // Numbers the streams, so that repeated captures get different IDs: capture-1, capture-2 and
    // so on.
    int calls = 0;
    // Installs the handler on the shared channel registry, so it has to exist before a desk starts
    // to share its screen.
    CaptureDouble()
    {
        MethodChannels::instance()
            .channel(QStringLiteral("com.farolivent/display-media"))
            ->setHandler([this](QString method, QVariant) -> QCoro::Task<MethodResult> {
                if (method != QLatin1String("getDisplayMedia"))
                    co_return MethodResult::notImplemented();
                const QString id = QStringLiteral("capture-") + QString::number(++calls);
                // The stream is created under the ID before the ID is answered, so the caller can
                // look it up at once.
                LocalStreams::instance().createScreenCastTrack(id, id + QStringLiteral("-video"));
                co_return MethodResult::success(QVariantMap{{QStringLiteral("streamId"), id}});
            });
    }
    // The handler captures this, so it has to be taken off the channel before the object goes.
    ~CaptureDouble()
    {
        MethodChannels::instance().channel(QStringLiteral("com.farolivent/display-media"))->setHandler({});
    }
};

// A desk with its home page, on a clock that moves only when the test moves it.
struct HomeDesk : fvtest::LiveDesk {
    // Declared before the page, which is built with a reference to it, so the shell outlives the
    // page.
    ShellDouble shell;
    std::unique_ptr<HomePage> page;

    HomeDesk(const QString& endpoint, const QString& name, Clock& clock)
        : LiveDesk(endpoint, {.name = name, .clock = &clock})
    {
        fvtest::startingUp(*client, false); // the shell's start-up has finished
        page = std::make_unique<HomePage>(*client, shell);
        // Wider than 650 pixels, so the panels start side by side.
        page->resize(900, 700);
        page->show();
    }
    // The page was built on the client and the shell, so it goes before both.
    ~HomeDesk() { page.reset(); }
    // Finds a widget by object name. The result is null if the name or the type does not match,
    // and text() and shows() use it unchecked, so they need a key that exists.
    template <typename W = QWidget> W* find(const char* key) const
    {
        return page->findChild<W*>(QString::fromLatin1(key));
    }
    QString text(const char* key) const { return find<QLabel>(key)->text(); }
    // isVisible() is true only if the parents are shown too, which is why the constructor shows
    // the page.
    bool shows(const char* key) const { return find(key)->isVisible(); }
    DeskIdField* field() const { return find<DeskIdField>("connect-target"); }
    // Selecting the old text makes the first key replace it. The digits then go through the
    // field's own grouping, as they do for a person typing.
    void type(const QString& text)
    {
        field()->selectAll();
        QTest::keyClicks(field(), text);
    }
    // Link actions shown now, in the page's order.
    QStringList actions() const
    {
        QStringList shown;
        for (const char* key : {"go-offline", "use-it-here", "reconnect-now", "stay-offline", "open-control-server",
                                "go-online", "copy-id"})
            if (shows(key))
                shown << QString::fromLatin1(key);
        return shown;
    }
};

// Counts requests to exactly this path, so calls about an existing session, under longer paths, do
// not add to it.
int sessionPosts(const dev::DevService& service)
{
    int n = 0;
    for (const auto& r : service.requests())
        if (r.method == QLatin1String("POST") && r.path == QLatin1String("/v1/sessions"))
            ++n;
    return n;
}

// Groups a nine-digit ID by hand, "123456789" to "123 456 789", so the expected text does not come
// from the formatter that the page uses.
QString spaced(const QString& id)
{
    return id.left(3) + QLatin1Char(' ') + id.mid(3, 3) + QLatin1Char(' ') + id.mid(6);
}

} // namespace

TEST(HomePage, LinkActionsFollowTheHubState)
{
    struct Case {
        const char* what;
        // Brings the desk into the state and returns false if it could not, which ends the test
        // before the page is compared.
        std::function<bool(dev::DevService&, HomeDesk&)> reach;
        QStringList actions;
        // Text and enabled state of the first entry in actions, the main button of that state.
        QString firstLabel;
        bool firstEnabled;
        QString note;   // the note ends with it
        QString header; // the shell's status of the same link
    };
    const QString name = QStringLiteral("Studio");
    const std::vector<Case> cases{
        {"starting up",
         [](dev::DevService&, HomeDesk& d) {
             // The flag is set from outside the hub, so the listeners have to be told by hand
             // before the page can follow.
             fvtest::startingUp(*d.client, true);
             d->notifyListeners();
             return true;
         },
         {QStringLiteral("go-online")},
         QStringLiteral("Go online"),
         false,
         QStringLiteral("Go online to get your desk ID"),
         QStringLiteral("Offline")},
        {"never online",
         [](dev::DevService&, HomeDesk&) { return true; },
         {QStringLiteral("go-online")},
         QStringLiteral("Go online"),
         true,
         QStringLiteral("Go online to get your desk ID"),
         QStringLiteral("Offline")},
        {"connecting",
         [](dev::DevService& s, HomeDesk& d) {
             dev::PlannedAnswer held;
             // A held answer keeps the registration open, so the desk stays in the connecting
             // state for as long as the page is examined.
             held.hold = true;
             s.planAnswers(QStringLiteral("POST"), QStringLiteral("/v1/devices/register"), held, 1);
             // Detached, because connect() can't finish while its registration is held; awaiting
             // it here would not return.
             startDetached(d->connect());
             return fvtest::waitUntil([&] { return d->link().isConnecting(); });
         },
         {QStringLiteral("go-online")},
         QStringLiteral("Connecting…"),
         false,
         QStringLiteral("Connecting to the service…"),
         QStringLiteral("Connecting…")},
        {"waiting for authenticated",
         [](dev::DevService& s, HomeDesk& d) {
             // Registration succeeds and the socket opens, but the service does not confirm it.
             // The desk has its ID by now, so it can be copied, while the button still says
             // "Connecting…".
             s.setWithholdAuthenticated(true);
             startDetached(d->connect());
             return fvtest::waitUntil([&] { return d->link().socket() && !d->link().isConnecting(); });
         },
         {QStringLiteral("go-online"), QStringLiteral("copy-id")},
         QStringLiteral("Connecting…"),
         false,
         QStringLiteral("Studio · Connecting to the service…"),
         QStringLiteral("Connecting…")},
        {"starting up to go online",
         [](dev::DevService& s, HomeDesk& d) {
             dev::PlannedAnswer held;
             held.hold = true;
             s.planAnswers(QStringLiteral("POST"), QStringLiteral("/v1/devices/register"), held, 1);
             fvtest::startingUp(*d.client, true);
             // A path that does not exist, so initialize() starts no real input helper during the
             // test.
             d->inputHelper()->program = QStringLiteral("/nonexistent/farolivent-input");
             startDetached(d->initialize());
             // Nothing is waited for here; the loop below waits until the page shows the expected
             // actions.
             return true;
         },
         {QStringLiteral("go-online")},
         QStringLiteral("Connecting…"),
         false,
         QStringLiteral("Connecting to the service…"),
         QStringLiteral("Connecting…")},
        {"online",
         [](dev::DevService&, HomeDesk& d) { return d.online(); },
         {QStringLiteral("go-offline"), QStringLiteral("copy-id")},
         QStringLiteral("Go offline"),
         true,
         name,
         QStringLiteral("Online")},
        {"went online elsewhere",
         [](dev::DevService& s, HomeDesk& d) {
             // Being replaced is not a lost link: after this close the page offers to take the
             // desk back instead of reconnecting by itself. The && chain stops at the first step
             // that fails.
             return d.online() && s.closeSocket(d->identity().deviceId(), 4409, QStringLiteral("Replaced"))
                 && fvtest::waitUntil([&] { return d->link().replaced(); });
         },
         {QStringLiteral("use-it-here"), QStringLiteral("copy-id")},
         QStringLiteral("Use it here"),
         true,
         QStringLiteral("This desk went online in another Farolivent window or on another computer."),
         QStringLiteral("This desk went online in another Farolivent window or on another computer.")},
        {"lost the link",
         [](dev::DevService& s, HomeDesk& d) {
             // The socket drops without a close from the service, and the link plans a new
             // attempt. The ID is still known, so it can still be copied.
             return d.online() && s.dropSocket(d->identity().deviceId())
                 && fvtest::waitUntil([&] { return d->link().reconnectScheduled(); });
         },
         {QStringLiteral("reconnect-now"), QStringLiteral("stay-offline"), QStringLiteral("copy-id")},
         QStringLiteral("Reconnect now"),
         true,
         QStringLiteral("Studio · Reconnecting to the service…"),
         QStringLiteral("Reconnecting…")},
        {"reconnecting by itself",
         [](dev::DevService& s, HomeDesk& d) {
             if (!d.online() || !s.dropSocket(d->identity().deviceId())
                 || !fvtest::waitUntil([&] { return d->link().reconnectScheduled(); }))
                 return false;
             // The reconnect timer's attempt, held at its registration.
             dev::PlannedAnswer held;
             held.hold = true;
             s.planAnswers(QStringLiteral("POST"), QStringLiteral("/v1/devices/register"), held, 1);
             // With true the attempt counts as a reconnect: the page keeps "Reconnect now",
             // disabled, and "Stay offline", where a first connect shows "Connecting…".
             startDetached(d->connect(true));
             return fvtest::waitUntil([&] { return d->link().isConnecting(); });
         },
         {QStringLiteral("reconnect-now"), QStringLiteral("stay-offline"), QStringLiteral("copy-id")},
         QStringLiteral("Reconnect now"),
         false,
         QStringLiteral("Studio · Reconnecting to the service…"),
         QStringLiteral("Reconnecting…")},
        {"never reached the service",
         [](dev::DevService& s, HomeDesk& d) {
             // The first registration fails, so there is no ID to copy yet. The page offers the
             // control server setting in that place.
             s.planAnswers(QStringLiteral("POST"), QStringLiteral("/v1/devices/register"), dev::PlannedAnswer{}, 1);
             startDetached(d->connect());
             // Both conditions are needed, so that the page is compared after the failed attempt
             // has ended and the next one is planned.
             return fvtest::waitUntil([&] { return d->link().reconnectScheduled() && !d->link().isConnecting(); });
         },
         {QStringLiteral("reconnect-now"), QStringLiteral("stay-offline"), QStringLiteral("open-control-server")},
         QStringLiteral("Try again now"),
         true,
         QStringLiteral(" The address is in Settings, under Control server."),
         QStringLiteral("Not connected")},
        {"went offline",
         [](dev::DevService&, HomeDesk& d) {
             // The desk has to have been online first: that gives it an ID, which is what sets
             // this state apart from "never online".
             if (!d.online())
                 return false;
             fvtest::await(d->goOffline());
             return true;
         },
         {QStringLiteral("go-online"), QStringLiteral("copy-id")},
         QStringLiteral("Go online"),
         true,
         QStringLiteral("Studio · Offline: go online to receive requests"),
         QStringLiteral("Offline")},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        // A case gets its own clock, service and desk, so no state carries over. The desk is
        // declared last and so goes first, while the clock and the service it uses still exist.
        ManualClock clock(QDateTime::currentDateTimeUtc());
        dev::DevService service;
        // start() returns 0 when the service could not start.
        ASSERT_NE(service.start(), 0);
        HomeDesk desk(service.endpoint(), name, clock);
        ASSERT_TRUE(c.reach(service, desk));
        // The page follows the hub's next change notification.
        fvtest::waitUntil([&] { return desk.actions() == c.actions; }, 3000);
        EXPECT_EQ(desk.actions(), c.actions);
        auto* first = desk.find<QPushButton>(c.actions.first().toLatin1().constData());
        EXPECT_EQ(first->text(), c.firstLabel);
        EXPECT_EQ(first->isEnabled(), c.firstEnabled);
        EXPECT_TRUE(desk.text("desk-id-note").endsWith(c.note)) << desk.text("desk-id-note").toStdString();
        EXPECT_EQ(headerStatusText(desk->link()), c.header);
        // The dots stand in until the service has given the desk an ID. Once there is one it stays
        // on the page, in the offline states too.
        if (desk->identity().publicId().isEmpty())
            EXPECT_EQ(desk.text("desk-id"), QStringLiteral("••• ••• •••"));
        else
            EXPECT_EQ(desk.text("desk-id"), spaced(desk->identity().publicId()));
    }
}

TEST(HomePage, ButtonsDriveTheLinkAndCopyTheId)
{
    ManualClock clock(QDateTime::currentDateTimeUtc());
    dev::DevService service;
    ASSERT_NE(service.start(), 0);
    HomeDesk desk(service.endpoint(), QStringLiteral("Studio"), clock);
    // Real clicks instead of calls to the hub, so that the wiring of the buttons is tested as
    // well.
    QTest::mouseClick(desk.find<QPushButton>("go-online"), Qt::LeftButton);
    ASSERT_TRUE(fvtest::waitUntil([&] { return desk->link().isOnline(); }));
    QTest::mouseClick(desk.find<QPushButton>("copy-id"), Qt::LeftButton);
    // The clipboard gets the bare digits, without the spaces that the page shows.
    EXPECT_EQ(QGuiApplication::clipboard()->text(), desk->identity().publicId());
    EXPECT_EQ(desk.shell.snacks, QStringList{QStringLiteral("ID copied")});
    // The page shows "Go offline" once it has caught up with the link; a click before that is lost.
    ASSERT_TRUE(fvtest::waitUntil([&] { return desk.shows("go-offline") && desk.find("go-offline")->isEnabled(); }));
    QTest::mouseClick(desk.find<QPushButton>("go-offline"), Qt::LeftButton);
    ASSERT_TRUE(fvtest::waitUntil([&] { return !desk->link().isOnline() && desk.shows("go-online"); }));
    EXPECT_TRUE(desk.shell.notices.isEmpty());
}

TEST(HomePage, TheChosenModeShowsAndGoOfflineIsRoundedLikeTheOtherButtons)
{
    // With the application's palette and style sheet, as the window has them.
    QApplication::setPalette(widgetPalette());
    // The style sheet applies to the whole application, so it is taken off again at the end of the
    // test.
    qApp->setStyleSheet(appStyleSheet());
    ManualClock clock(QDateTime::currentDateTimeUtc());
    dev::DevService service;
    ASSERT_NE(service.start(), 0);
    HomeDesk desk(service.endpoint(), QStringLiteral("Studio"), clock);
    ASSERT_TRUE(desk.online());
    QApplication::processEvents();

    // The chosen mode is filled, the other is not; screen readers hear which one is checked.
    const auto fill = [](QWidget* w) {
        const QImage look = w->grab().toImage();
        return look.pixelColor(4, look.height() / 2);
    };
    auto* attended = desk.find<QToolButton>("connect-attended");
    auto* unattended = desk.find<QToolButton>("connect-unattended");
    // Asks the accessibility interface and not the button, since that is where screen readers get
    // the state.
    const auto checked = [](QWidget* w) { return QAccessible::queryAccessibleInterface(w)->state().checked; };
    EXPECT_TRUE(checked(attended));
    EXPECT_FALSE(checked(unattended));
    EXPECT_NE(fill(attended), fill(unattended));
    // Kept from before the click, to show that the same fill moves to the other button and does
    // not just change.
    const QColor chosen = fill(attended);
    QTest::mouseClick(unattended, Qt::LeftButton);
    QApplication::processEvents();
    EXPECT_TRUE(checked(unattended));
    EXPECT_FALSE(checked(attended));
    EXPECT_EQ(fill(unattended), chosen);
    EXPECT_NE(fill(attended), chosen);

    // Rounded corners: the corner pixel is not the outline's, as the middle of the top edge is.
    auto* goOffline = desk.find<QPushButton>("go-offline");
    ASSERT_TRUE(goOffline->isVisible());
    const QImage look = goOffline->grab().toImage();
    EXPECT_NE(look.pixelColor(1, 1), look.pixelColor(look.width() / 2, 1));
    qApp->setStyleSheet(QString());
}

TEST(HomePage, EnterTwiceSendsOneRequestThatCountsDownUntilCancelled)
{
    ManualClock clock(QDateTime::currentDateTimeUtc());
    dev::DevService service;
    ASSERT_NE(service.start(), 0);
    // Both desks use one service and one clock, so a single advance moves the time for host and
    // controller alike.
    HomeDesk host(service.endpoint(), QStringLiteral("Studio"), clock);
    HomeDesk controller(service.endpoint(), QStringLiteral("Laptop"), clock);

    // Offline, Enter is refused with a notice although the Connect button is disabled.
    controller.type(QStringLiteral("123456789"));
    EXPECT_FALSE(controller.find<QPushButton>("connect-button")->isEnabled());
    // Enter in the field does not go through the button, so the disabled button alone does not
    // stop it; the refusal comes from the action.
    QTest::keyClick(controller.field(), Qt::Key_Return);
    ASSERT_TRUE(fvtest::waitUntil([&] { return !controller.shell.notices.isEmpty(); }));
    EXPECT_EQ(controller.shell.notices, QStringList{QStringLiteral("Go online first.")});
    // Cleared so that the next comparison sees just what the second Enter adds.
    controller.shell.notices.clear();

    ASSERT_TRUE(host.online());
    ASSERT_TRUE(controller.online());
    EXPECT_TRUE(fvtest::waitUntil([&] { return controller.find<QPushButton>("connect-button")->isEnabled(); }));
    controller.type(host->identity().publicId());
    EXPECT_EQ(controller.field()->text(), spaced(host->identity().publicId()));
    QTest::keyClick(controller.field(), Qt::Key_Return);
    // Sent before events can finish the first request. It has to end in a notice, not in a second
    // session.
    QTest::keyClick(controller.field(), Qt::Key_Return);
    // The controller knows of its request before the host has heard of it, so both sides are
    // waited for.
    ASSERT_TRUE(fvtest::waitUntil([&] { return controller->pending() && host->pending(); }));
    EXPECT_EQ(sessionPosts(service), 1);
    EXPECT_EQ(controller.shell.notices, QStringList{QStringLiteral("Your request is already on its way.")});

    // The request counts down; the mode choice waits for the session to go.
    EXPECT_TRUE(controller.shows("request-countdown"));
    EXPECT_EQ(controller.text("request-countdown"), QStringLiteral("The person at that desk has 1:00 to accept."));
    // One second on the manual clock gives one tick, from 1:00 to 0:59.
    clock.advance(1000);
    EXPECT_EQ(controller.text("request-countdown"), QStringLiteral("The person at that desk has 0:59 to accept."));
    EXPECT_FALSE(controller.find("connect-unattended")->isEnabled());
    EXPECT_FALSE(controller.find<QPushButton>("connect-button")->isEnabled());
    EXPECT_EQ(controller.text("connect-status"),
              QStringLiteral("Waiting for approval from Studio (") + formatDeskId(host->identity().publicId())
                  + QLatin1Char(')'));
    // The countdown belongs to the side that asked; the host sees the request in its status card.
    EXPECT_FALSE(host.shows("request-countdown"));

    QTest::mouseClick(controller.find<QPushButton>("cancel-request"), Qt::LeftButton);
    // Cancelling has to clear the session at both ends, and the host learns of it through the
    // service.
    ASSERT_TRUE(fvtest::waitUntil([&] { return !controller->session() && !host->session(); }));
    EXPECT_FALSE(controller.shows("request-countdown"));
    EXPECT_FALSE(controller.shows("cancel-request"));
    EXPECT_TRUE(controller.find("connect-unattended")->isEnabled());
}

TEST(HomePage, OwnIdWrongIdsAndTheStaleStatusLine)
{
    ManualClock clock(QDateTime::currentDateTimeUtc());
    dev::DevService service;
    ASSERT_NE(service.start(), 0);
    HomeDesk desk(service.endpoint(), QStringLiteral("Laptop"), clock);
    ASSERT_TRUE(desk.online());

    // The desk's own ID is recognised locally. The count of session posts further down is still 0.
    desk.type(desk->identity().publicId());
    QTest::keyClick(desk.field(), Qt::Key_Return);
    EXPECT_TRUE(desk.shows("connect-error"));
    EXPECT_EQ(desk.text("connect-error"),
              QStringLiteral("That is this desk's own ID. Enter the ID of the desk you want to connect to."));
    // Any edit takes the error away. It also leaves eight digits, which the click below then
    // refuses.
    QTest::keyClick(desk.field(), Qt::Key_Backspace);
    EXPECT_FALSE(desk.shows("connect-error"));
    // The button stays enabled with a short ID, so the length is checked on the click and the
    // message can say what is needed.
    QTest::mouseClick(desk.find<QPushButton>("connect-button"), Qt::LeftButton);
    EXPECT_EQ(desk.text("connect-error"), QStringLiteral("Enter a nine-digit desk ID."));
    EXPECT_EQ(sessionPosts(service), 0);

    // A refused request tells why; another ID in the field makes the line "Ready to connect".
    desk.type(QStringLiteral("999999999"));
    QTest::keyClick(desk.field(), Qt::Key_Return);
    // The post is counted before its answer is handled, so the end of the request is waited for
    // too.
    ASSERT_TRUE(fvtest::waitUntil([&] { return sessionPosts(service) == 1 && !desk->isRequesting(); }));
    const QString refusal = desk->statusText();
    EXPECT_NE(refusal, QStringLiteral("Ready to connect"));
    EXPECT_EQ(desk.text("connect-status"), refusal);
    EXPECT_TRUE(desk.shell.notices.isEmpty()); // the refusal is the status line, not a notice
    // One digit differs. The refusal belongs to the ID that was asked for, so it is hidden for
    // this one and returns when the first ID is typed again.
    desk.type(QStringLiteral("999999998"));
    EXPECT_EQ(desk.text("connect-status"), QStringLiteral("Ready to connect"));
    EXPECT_FALSE(desk.shows("connect-status-icon"));
    desk.type(QStringLiteral("999999999"));
    EXPECT_EQ(desk.text("connect-status"), refusal);
}

TEST(HomePage, ConnectingFromAnotherPageFillsTheCardAndPanelsStackAt650)
{
    ManualClock clock(QDateTime::currentDateTimeUtc());
    dev::DevService service;
    ASSERT_NE(service.start(), 0);
    HomeDesk desk(service.endpoint(), QStringLiteral("Laptop"), clock);
    desk.shell.shown = ShellPage::devices;
    // The desk is offline, so the request is refused. The card is filled and the home page
    // selected all the same, which lets the person go online and connect from there.
    fvtest::await(connectTo(*desk.client, desk.shell, QStringLiteral("123456789"), true));
    EXPECT_EQ(desk.shell.shown, ShellPage::home);
    EXPECT_EQ(desk.field()->text(), QStringLiteral("123 456 789"));
    EXPECT_TRUE(desk.find<QToolButton>("connect-unattended")->isChecked());
    EXPECT_EQ(desk.find<QPushButton>("connect-button")->text(), QStringLiteral("Connect unattended"));
    EXPECT_EQ(desk.shell.notices, QStringList{QStringLiteral("Go online first.")});

    // The limit is inclusive: at 650 pixels the panels stack, at 651 they stand side by side.
    desk.page->resize(650, 700);
    EXPECT_TRUE(fvtest::waitUntil([&] { return !desk.page->panelsSideBySide(); }));
    desk.page->resize(651, 700);
    EXPECT_TRUE(fvtest::waitUntil([&] { return desk.page->panelsSideBySide(); }));
}

TEST(HostStatusCard, RequestSharingAndNothingForTheController)
{
    // Declared first, so that it is installed before the host shares its screen and outlives both
    // desks.
    CaptureDouble capture;
    ManualClock clock(QDateTime::currentDateTimeUtc());
    dev::DevService service;
    ASSERT_NE(service.start(), 0);
    HomeDesk host(service.endpoint(), QStringLiteral("Studio"), clock);
    HomeDesk controller(service.endpoint(), QStringLiteral("Laptop"), clock);
    ASSERT_TRUE(host.online());
    ASSERT_TRUE(controller.online());

    fvtest::await(controller->request(host->identity().publicId()));
    // The request reaches the host through the service, after the controller's own call has
    // returned.
    ASSERT_TRUE(fvtest::waitUntil([&] { return host->pending(); }));
    EXPECT_TRUE(host.shows("host-status"));
    EXPECT_EQ(host.text("host-status"), QStringLiteral("Request from Laptop is waiting for your answer"));
    // The time and the dismiss button belong to finished notices. A waiting request can't be
    // dismissed from the card.
    EXPECT_FALSE(host.shows("host-status-time"));
    EXPECT_FALSE(host.shows("host-status-dismiss"));

    // The accepting prompt is set only after the waiting card has been checked, and the test opens
    // it by hand, so the moment of consent is fixed.
    host->setConsentPrompt(std::make_shared<AcceptingPrompt>());
    host->consentPrompt()->open(*host->session());
    ASSERT_TRUE(fvtest::waitUntil([&] { return host->active() && controller->active(); }));
    EXPECT_EQ(host.text("host-status"), QStringLiteral("Sharing your screen with Laptop"));
    EXPECT_FALSE(host.shows("host-status-dismiss"));
    // The card is about being a host, so during the same session it stays hidden on the
    // controller.
    EXPECT_FALSE(controller.shows("host-status-card"));
    // Ends the session while both desks and the service still exist.
    fvtest::await(controller->end(controller->ownStopCode()));
}

TEST(HostStatusCard, NoticeWithItsTimeUntilDismissed)
{
    // In UTC the notice set at 21:05 reads 9:05 PM wherever the test runs.
    setTimeZone(QStringLiteral("UTC"));
    ManualClock clock(QDateTime(QDate(2026, 3, 14), QTime(21, 5), QTimeZone::utc()));
    // The options hold pointers to these two and to the clock, so they are declared before the hub
    // and outlive it.
    MemoryPreferences prefs;
    MemorySecureStore store;
    DeskOptions options;
    options.secrets = &store;
    options.preferences = &prefs;
    options.clock = &clock;
    Desk hub(options);
    bool dismissed = false;
    QWidget window;
    // Owned by the window, which is declared after the hub, so the card goes before the hub it
    // watches.
    HostStatusCard& card = *new HostStatusCard(
        hub,
        [&] {
            dismissed = true;
            // An empty notice means there is none. The click itself does not hide the card; it
            // hides when the hub tells its listeners that the notice is gone.
            hub.setHostNotice(QString());
            hub.notifyListeners();
        },
        &window);
    window.show();
    // The window is shown, yet the card stays hidden as long as there is nothing to tell.
    EXPECT_FALSE(card.isVisible());

    hub.setHostNotice(QStringLiteral("You missed a request from Laptop"));
    hub.notifyListeners();
    auto* text = card.findChild<QLabel*>(QStringLiteral("host-status"));
    auto* time = card.findChild<QLabel*>(QStringLiteral("host-status-time"));
    EXPECT_TRUE(card.isVisible());
    EXPECT_EQ(text->text(), QStringLiteral("You missed a request from Laptop"));
    EXPECT_EQ(time->text(), QStringLiteral("9:05 PM"));
    // A full day later the notice keeps its own time, and because it is no longer from today the
    // date is put in front.
    clock.advance(24 * 3600 * 1000);
    card.refresh();
    EXPECT_EQ(time->text(), QStringLiteral("3/14/2026, 9:05 PM"));

    auto* dismiss = card.findChild<QToolButton*>(QStringLiteral("host-status-dismiss"));
    EXPECT_EQ(dismiss->toolTip(), QStringLiteral("Dismiss"));
    EXPECT_EQ(dismiss->accessibleName(), QStringLiteral("Dismiss"));
    QTest::mouseClick(dismiss, Qt::LeftButton);
    EXPECT_TRUE(dismissed);
    EXPECT_FALSE(card.isVisible());
    // The zone is shared by the whole process, so it goes back to automatic.
    setTimeZone(QStringLiteral("auto"));
}

TEST(HomePage, ACoolingDownDeskCountsDownInsteadOfAsking)
{
    ManualClock clock(QDateTime::currentDateTimeUtc());
    dev::DevService service;
    ASSERT_NE(service.start(), 0);
    HomeDesk desk(service.endpoint(), QStringLiteral("Laptop"), clock);
    ASSERT_TRUE(desk.online());
    // One planned refusal with a wait of 30 s. It is used up by the first post, so a second
    // request would show in the count below.
    dev::PlannedAnswer limited;
    limited.status = 429;
    limited.code = QStringLiteral("RATE_LIMITED");
    limited.message = QStringLiteral("Too many requests.");
    limited.retryAfter = 30;
    service.planAnswers(QStringLiteral("POST"), QStringLiteral("/v1/sessions"), limited, 1);

    desk.type(QStringLiteral("123456789"));
    QTest::keyClick(desk.field(), Qt::Key_Return);
    ASSERT_TRUE(fvtest::waitUntil([&] { return sessionPosts(service) == 1 && !desk->isRequesting(); }));
    EXPECT_TRUE(desk.shows("connect-wait"));
    // The wait takes the place of the status line; the two are not shown together.
    EXPECT_FALSE(desk.shows("connect-status"));
    EXPECT_EQ(desk.text("connect-wait"),
              QStringLiteral("This desk isn't taking new requests right now. Try again in 30 s."));
    EXPECT_FALSE(desk.find<QPushButton>("connect-button")->isEnabled());

    // Enter during the wait asks nothing and raises no notice.
    QTest::keyClick(desk.field(), Qt::Key_Return);
    clock.advance(1000);
    EXPECT_EQ(desk.text("connect-wait"),
              QStringLiteral("This desk isn't taking new requests right now. Try again in 29 s."));
    EXPECT_EQ(sessionPosts(service), 1);
    EXPECT_TRUE(desk.shell.notices.isEmpty());

    // Another desk has no wait.
    desk.type(QStringLiteral("123456780"));
    EXPECT_FALSE(desk.shows("connect-wait"));
    EXPECT_TRUE(desk.find<QPushButton>("connect-button")->isEnabled());
    desk.type(QStringLiteral("123456789"));
    EXPECT_TRUE(desk.shows("connect-wait"));

    // With the second from before, 30.1 s have passed, just beyond the 30 s wait. The line goes
    // and the button comes back without another edit.
    clock.advance(29'100);
    EXPECT_FALSE(desk.shows("connect-wait"));
    EXPECT_EQ(desk.text("connect-status"), QStringLiteral("Ready to connect"));
    EXPECT_TRUE(desk.find<QPushButton>("connect-button")->isEnabled());
}

TEST(HomePage, TextsFollowTheLanguageOnRefresh)
{
    ManualClock clock(QDateTime::currentDateTimeUtc());
    dev::DevService service;
    ASSERT_NE(service.start(), 0);
    HomeDesk desk(service.endpoint(), QStringLiteral("Laptop"), clock);
    const QString english = QStringLiteral("Connect to desk");
    EXPECT_EQ(desk.find<QPushButton>("connect-button")->text(), english);
    // Changing the language does not touch texts already on the page in this test; refresh() is
    // what sets them again.
    setAppLanguage(QStringLiteral("hi"));
    desk.page->refresh();
    const QString hindi = desk.find<QPushButton>("connect-button")->text();
    // Restored before the checks, since the language applies to the whole process.
    setAppLanguage(QStringLiteral("en"));
    EXPECT_EQ(hindi, lookup(QStringLiteral("hi"), english));
    // If the lookup fell back to the English text, the comparison above would still hold, so this
    // one proves that a translation was used.
    EXPECT_NE(hindi, english);
}
