// Session tabs through the window on the tests' X display, against the development service
// over real HTTP and WebSocket, with real WebRTC on loopback for the tabs' pictures: the strip
// appears once the hub controls a session; "New session" refuses what it must; a new tab shows
// "Connecting to …" and then the host's picture; the return bar shows on other pages; closing a
// live chip ends its session "controller_stopped"; an ended tab connects again; a request at
// the hub brings the hub forward; a tab closed with its request on the way withdraws the
// session the service makes for it.
//
// With FV_TABS_SCREENSHOT set to a path prefix, the window with three chips is saved as
// <prefix>-dark.png and <prefix>-light.png.
#include "dev_service.h"

#include "session/request_waits.h"
#include "session/session.h"
#include "media/video_renderer.h"
#include "support/async_test.h"
#include "support/desk_state.h"
#include "support/service_desk.h"
#include "text/desk_ids.h"
#include "theme/palette.h"
#include "theme/theme.h"
#include "ui/controls/desk_id_field.h"
#include "ui/shell/shell_rules.h"
#include "ui/root_view.h"
#include "ui/shell_fixture.h"
#include "ui/tabs/shell_tabs.h"
#include "ui/tabs/tab_list.h"
#include "ui/tabs/tab_rules.h"
#include "ui/tabs/tab_views.h"

#include <QApplication>
#include <QLabel>
#include <QPushButton>
#include <QScreen>
#include <QTest>
#include <QToolButton>
#include <gtest/gtest.h>

using namespace fv;
using fvtest::requested;
using fvtest::ShellFixture;
using fvtest::withStatus;

namespace {

constexpr int kLimitMs = fvtest::kServiceLimitMs;

QWidget* strip(ShellFixture& f)
{
    return f.find(QStringLiteral("session-tabs"));
}
QWidget* chip(ShellFixture& f, int index)
{
    return f.find(index == 0 ? QStringLiteral("session-tab-hub") : QStringLiteral("session-tab-%1").arg(index));
}
QString chipLabel(ShellFixture& f, int index)
{
    QWidget* c = chip(f, index);
    auto* label = c ? c->findChild<QLabel*>(QStringLiteral("session-tab-label")) : nullptr;
    return label ? label->property("fullText").toString() : QString();
}
QString statusTitle(ShellFixture& f)
{
    auto* title = f.find<QLabel>(QStringLiteral("tab-status-title"));
    return title && f.shownPage()->objectName() == QStringLiteral("tab-status-page") ? title->text() : QString();
}

// The reasons the desk `deviceId` gave in its end reports of `sessionId`.
QStringList endReasons(const dev::DevService& service, const QString& deviceId, const QString& sessionId)
{
    QStringList reasons;
    for (const auto& r : service.requests())
        if (r.method == QLatin1String("POST") && r.deviceId == deviceId
            && r.path == QStringLiteral("/v1/sessions/") + sessionId + QStringLiteral("/end"))
            reasons << QString::fromStdString(r.body.value("reason", std::string()));
    return reasons;
}

// Opens New session with the strip's button and submits `deskId` as typed; the dialog stays
// open when it refused.
NewSessionDialog* submitNewSession(ShellFixture& f, const QString& deskId)
{
    NewSessionDialog* dialog = f->tabs().newSessionDialogShown();
    if (!dialog) {
        auto* button = f.find<QPushButton>(QStringLiteral("new-session"));
        if (!button || !button->isVisible() || !button->isEnabled())
            return nullptr;
        QTest::mouseClick(button, Qt::LeftButton);
        dialog = f->tabs().newSessionDialogShown();
        if (!dialog)
            return nullptr;
    }
    dialog->field()->clear();
    QTest::keyClicks(dialog->field(), deskId);
    QTest::mouseClick(dialog->findChild<QPushButton*>(QStringLiteral("new-session-connect")), Qt::LeftButton);
    return dialog;
}

// The native side of the display capture for several hosts in this process: each capture is a
// stream of its own, fed with a moving pattern.
class Captures {
public:
    Captures()
    {
        channel()->setHandler([this](QString method, QVariant) -> QCoro::Task<fv::MethodResult> {
            if (method != QLatin1String("getDisplayMedia"))
                co_return fv::MethodResult::notImplemented();
            const QString streamId = QStringLiteral("tabs-capture-%1").arg(m_sinks.size());
            m_sinks << fv::LocalStreams::instance().createScreenCastTrack(streamId,
                                                                          streamId + QStringLiteral("-video"));
            co_return fv::MethodResult::success(QVariantMap{{QStringLiteral("streamId"), streamId}});
        });
        QObject::connect(&m_pump, &QTimer::timeout, &m_pump, [this] {
            ++m_frames;
            for (const auto& sink : m_sinks) {
                fv::VideoFrame frame;
                frame.width = 320;
                frame.height = 240;
                frame.stride = frame.width * 4;
                frame.timestampUs = qint64(m_frames) * 33'000;
                frame.data = QByteArray(qsizetype(frame.stride) * frame.height, char(m_frames & 0xff));
                sink->pushFrame(frame);
            }
        });
        m_pump.start(33);
    }
    ~Captures() { channel()->setHandler({}); }

private:
    static fv::MethodChannel* channel()
    {
        return fv::MethodChannels::instance().channel(QStringLiteral("com.farolivent/display-media"));
    }
    QList<std::shared_ptr<fv::VideoFrameSink>> m_sinks;
    QTimer m_pump;
    int m_frames = 0;
};

} // namespace

TEST(TabsWindow, TabsOpenConnectEndAndCloseThroughTheWindow)
{
    Captures captures;
    dev::DevService service;
    ASSERT_NE(service.start(), 0);
    fvtest::ServiceDesk studio(service.endpoint(), QStringLiteral("Studio"));
    fvtest::ServiceDesk office(service.endpoint(), QStringLiteral("Office"));
    ASSERT_TRUE(studio.online());
    ASSERT_TRUE(office.online());
    const QString studioId = studio->identity().publicId();
    const QString officeId = office->identity().publicId();

    ShellFixture f(service.endpoint());
    f->resize(1200, 800);
    f->show();
    Desk& hub = f->hub();
    ASSERT_TRUE(fvtest::waitUntil([&] { return hub.link().isOnline() && !hub.initializing(); }, kLimitMs));
    f->rebuildNow();
    // Alone, the hub shows no strip.
    EXPECT_FALSE(strip(f)->isVisible());

    // The hub controls Office: the strip shows the hub's chip, named after Office, and "New session".
    fvtest::await(hub.request(officeId));
    ASSERT_TRUE(fvtest::waitUntil([&] { return hub.active() && strip(f)->isVisible(); }, kLimitMs));
    EXPECT_EQ(chipLabel(f, 0), QStringLiteral("Office"));

    // New session refuses five digits, this desk's own ID, a desk already connected and a desk
    // with a running wait.
    const QString waited = studioId == QStringLiteral("987654321") ? QStringLiteral("987654320")
                                                                   : QStringLiteral("987654321");
    hub.requestWaits().rateLimited(waited, OwnRefusal::none, hub.deskClock().nowMs() + 60'000);
    struct Refusal {
        QString typed;
        QString error;
    };
    const std::vector<Refusal> refusals = {
        {QStringLiteral("12345"), QStringLiteral("Enter a nine-digit desk ID.")},
        {hub.identity().publicId(),
         QStringLiteral("That is this desk's own ID. Enter the ID of the desk you want to connect to.")},
        {officeId, QStringLiteral("This window is already connected to that desk. Open its tab.")},
    };
    for (const Refusal& r : refusals) {
        NewSessionDialog* dialog = submitNewSession(f, r.typed);
        ASSERT_TRUE(dialog) << r.typed.toStdString();
        EXPECT_EQ(dialog->errorText(), r.error) << r.typed.toStdString();
    }
    NewSessionDialog* dialog = submitNewSession(f, waited);
    ASSERT_TRUE(dialog);
    EXPECT_FALSE(dialog->errorText().isEmpty());
    EXPECT_EQ(dialog->errorText(), knownWait(hub, waited, false).value_or(QString()));
    // While it is open the strip's button is disabled.
    f->rebuildNow();
    EXPECT_FALSE(f.find<QPushButton>(QStringLiteral("new-session"))->isEnabled());
    EXPECT_TRUE(openTabs(hub).isEmpty());

    // Studio's ID opens a tab that shows "Connecting to …" and then Studio's picture.
    submitNewSession(f, studioId);
    EXPECT_FALSE(f->tabs().newSessionOpen());
    ASSERT_EQ(openTabs(hub).size(), 1);
    TabRef tab(openTabs(hub).front());
    EXPECT_EQ(f->shownTab(), tab.get());
    f->rebuildNow();
    EXPECT_EQ(statusTitle(f), QStringLiteral("Connecting to ") + formatDeskId(studioId));
    EXPECT_EQ(chipLabel(f, 1), formatDeskId(studioId));
    EXPECT_TRUE(chip(f, 1)->isVisible());
    ASSERT_TRUE(fvtest::waitUntil([&] { return tab->active() && tab->renderer().hasPicture(); }, kLimitMs));
    ASSERT_TRUE(fvtest::waitUntil([&] { return f.shownPage()->objectName() == QStringLiteral("session-page"); }));
    EXPECT_EQ(chipLabel(f, 1), QStringLiteral("Studio"));
    EXPECT_TRUE(hub.active()) << "the hub's own session goes on: "
                              << hub.lastEndReason().value_or(QString()).toStdString() << " "
                              << hub.statusText().toStdString();

    // On another page the hub is shown, and the return bar points to its session.
    f->selectPage(devicesPage);
    f.settle();
    EXPECT_EQ(f->shownTab(), nullptr);
    auto* bar = f.find(QStringLiteral("return-to-session-bar"));
    EXPECT_TRUE(bar->isVisible());
    EXPECT_EQ(f.find<QLabel>(QStringLiteral("return-to-session-text"))->text(),
              QStringLiteral("Your session with Office goes on. The remote screen is on Home."));
    QTest::mouseClick(f.find<QPushButton>(QStringLiteral("return-to-session")), Qt::LeftButton);
    EXPECT_EQ(f->page(), homePage);
    EXPECT_FALSE(bar->isVisible());

    // The tab's chip shows it again.
    QTest::mouseClick(chip(f, 1), Qt::LeftButton);
    EXPECT_EQ(f->shownTab(), tab.get());

    if (const QString prefix = qEnvironmentVariable("FV_TABS_SCREENSHOT"); !prefix.isEmpty()) {
        // A third chip: a tab that asks for a desk that does not answer.
        SessionTab& asking = openTab(hub);
        withStatus(asking, QStringLiteral("Waiting for approval"));
        requested(asking, QStringLiteral("555123456"));
        DeskStateAccess::setRequesting(asking, true);
        for (const Brightness brightness : {Brightness::dark, Brightness::light}) {
            fv::setPalette(brightness);
            QApplication::setPalette(widgetPalette());
            qApp->setStyleSheet(appStyleSheet());
            f->rebuildNow();
            QTest::qWait(500);
            const QString path = prefix
                + (brightness == Brightness::dark ? QStringLiteral("-dark.png") : QStringLiteral("-light.png"));
            EXPECT_TRUE(f->grab().save(path, "PNG"));
        }
        // The asking tab's status page.
        f->showTab(&asking);
        f->rebuildNow();
        QTest::qWait(300);
        EXPECT_TRUE(f->grab().save(prefix + QStringLiteral("-status-light.png"), "PNG"));
        DeskStateAccess::setRequesting(asking, false);
        f->showTab(tab);
        qApp->setStyleSheet(QString());
        fvtest::await(closeOpenTab(hub, asking));
    }

    // Closing the live chip ends its session "controller_stopped" and the tab goes.
    const QString tabSession = *tab->currentSessionId();
    auto* close = chip(f, 1)->findChild<QToolButton*>(QStringLiteral("session-tab-close"));
    ASSERT_TRUE(close);
    EXPECT_EQ(close->toolTip(), QStringLiteral("End this session"));
    QTest::mouseClick(close, Qt::LeftButton);
    ASSERT_TRUE(
        fvtest::waitUntil([&] { return tab.isNull() && openTabs(hub).isEmpty() && !studio->session(); }, kLimitMs));
    EXPECT_EQ(endReasons(service, hub.identity().deviceId(), tabSession),
              QStringList{QStringLiteral("controller_stopped")});
    EXPECT_EQ(f->shownTab(), nullptr);

    // A tab whose session the host ended stays with "Ended" and connects again.
    submitNewSession(f, studioId);
    ASSERT_EQ(openTabs(hub).size(), 1);
    tab = openTabs(hub).front();
    ASSERT_TRUE(fvtest::waitUntil([&] { return tab->active(); }, kLimitMs));
    fvtest::await(studio->end(studio->ownStopCode()));
    ASSERT_TRUE(fvtest::waitUntil([&] { return !tab->session(); }, kLimitMs));
    f->rebuildNow();
    EXPECT_EQ(tabState(*tab, false).label, QStringLiteral("Ended"));
    EXPECT_EQ(statusTitle(f), QStringLiteral("Session with ") + formatDeskId(studioId));
    auto* again = f.find<QPushButton>(QStringLiteral("tab-connect-again"));
    ASSERT_TRUE(again);
    ASSERT_TRUE(again->isEnabled());
    QTest::mouseClick(again, Qt::LeftButton);
    ASSERT_TRUE(fvtest::waitUntil([&] { return tab->active() && tab->renderer().hasPicture(); }, kLimitMs));

    // A request at the hub brings the hub forward.
    fvtest::await(hub.end(hub.ownStopCode()));
    ASSERT_TRUE(fvtest::waitUntil([&] { return !hub.session() && !office->session(); }, kLimitMs));
    f->showTab(tab);
    ASSERT_EQ(f->shownTab(), tab.get());
    startDetached(office->request(hub.identity().publicId()));
    ASSERT_TRUE(fvtest::waitUntil([&] { return hub.host() && f->shownTab() == nullptr; }, kLimitMs));
    EXPECT_TRUE(f->tabs().autoShownTab());
    fvtest::await(office->end(office->ownStopCode()));
    ASSERT_TRUE(fvtest::waitUntil([&] { return !hub.session(); }, kLimitMs));

    // A tab closed while its request is on its way: the session the service makes for it is
    // withdrawn.
    const auto withdrawals = [&] {
        int count = 0;
        for (const auto& r : service.requests())
            if (r.method == QLatin1String("POST") && r.deviceId == hub.identity().deviceId()
                && r.path.endsWith(QStringLiteral("/end"))
                && r.body.value("reason", std::string()) == "request_cancelled")
                ++count;
        return count;
    };
    const int before = withdrawals();
    SessionTab& late = openTab(hub);
    TabRef lateGuard(late);
    startDetached(f->tabs().requestInTab(lateGuard, officeId, false));
    ASSERT_TRUE(late.pendingRequest());
    startDetached(f->tabs().closeTab(lateGuard));
    EXPECT_FALSE(openTabs(hub).contains(&late));
    const auto withdrawn = [&] { return withdrawals() > before; };
    ASSERT_TRUE(fvtest::waitUntil([&] { return withdrawn() && !office->session(); }, kLimitMs));
    EXPECT_FALSE(hub.session());
    EXPECT_TRUE(lateGuard.isNull());
}
