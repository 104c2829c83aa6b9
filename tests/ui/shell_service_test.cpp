// The shell on a hub that talks to the development service: the link status, the session page
// on Home and where notices go while a session is shown on Home.
#include "dev_service.h"
#include "shell_fixture.h"
#include "shell_session_doubles.h"

#include "service/api_error.h"
#include "text/protocol_texts.h"
#include "platform/async.h"
#include "support/async_test.h"
#include "ui/shell/shell_rules.h"
#include "support/live_desk.h"

#include <QPushButton>
#include <QToolButton>
#include <gtest/gtest.h>

using namespace fv;
using fvtest::AcceptingPrompt;
using fvtest::CaptureDouble;
using fvtest::ShellFixture;

TEST(ShellService, LinkStatusAndNoticesDuringASession)
{
    CaptureDouble capture;
    dev::DevService service;
    ASSERT_NE(service.start(), 0);
    fvtest::LiveDesk host(service.endpoint(),
                          {.name = QStringLiteral("Studio"), .prompt = std::make_shared<AcceptingPrompt>()});
    startDetached(host->connect());

    ShellFixture f(service.endpoint(), fvtest::withoutPeerConnections());
    f->resize(1000, 700);
    f->show();
    Desk& hub = f->hub();
    auto* status = f.find<QLabel>(QStringLiteral("header-status"));
    // The shell starts the hub itself: it registers and goes online.
    ASSERT_TRUE(fvtest::waitUntil([&] { return hub.link().isOnline() && host->link().isOnline(); }));
    ASSERT_TRUE(fvtest::waitUntil([&] { return status->toolTip() == QStringLiteral("Online"); }));

    fvtest::await(hub.request(host->identity().publicId()));
    ASSERT_TRUE(fvtest::waitUntil([&] { return hub.active(); }));

    // On Home the session is on screen: the session page in place of Home, and a failure shows
    // in the line of the toolbar, which stands in the window's bottom area.
    ASSERT_TRUE(fvtest::waitUntil([&] { return f.shownPage()->objectName() == QStringLiteral("session-page"); }));
    QPointer<QWidget> sessionPage = f.shownPage();
    EXPECT_TRUE(f->noticesInBar());
    auto failing = f->run([]() -> QCoro::Task<void> {
        throw StateError(QStringLiteral("The host did not answer"));
        co_return;
    });
    fvtest::await(std::move(failing));
    EXPECT_EQ(f->barNotice().text, QStringLiteral("The host did not answer"));
    auto* notice = f.find<QWidget>(QStringLiteral("bottom-area"))->findChild<QLabel*>(QStringLiteral("session-notice"));
    ASSERT_NE(notice, nullptr);
    EXPECT_EQ(notice->toolTip(), QStringLiteral("The host did not answer"));
    EXPECT_TRUE(f.snackText().isEmpty());
    f.noticeClock.advance(6000);
    EXPECT_TRUE(f->barNotice().text.isEmpty());

    // On another page the session page goes.
    f->selectPage(devicesPage);
    EXPECT_FALSE(sessionPage);
    EXPECT_EQ(f.shownTitle(), QStringLiteral("Your devices"));
    // Elsewhere notices are snack bars.
    EXPECT_FALSE(f->noticesInBar());

    // Back on Home a new session page shows.
    f->selectPage(homePage);
    f.settle();
    EXPECT_EQ(f.shownPage()->objectName(), QStringLiteral("session-page"));

    // When the session ends, the shown client's session changes and the bar notice is cleared.
    f->showBarNotice(QStringLiteral("Keyboard returned to Farolivent."));
    fvtest::await(hub.end(hub.ownStopCode()));
    ASSERT_TRUE(fvtest::waitUntil([&] { return !hub.session() && f->barNotice().text.isEmpty(); }));
    // Home again.
    ASSERT_TRUE(fvtest::waitUntil([&] { return f.shownTitle() == QStringLiteral("Your desk. Anywhere."); }));
    EXPECT_EQ(f->findChild<QWidget*>(QStringLiteral("session-page")), nullptr);
}

// From start-up until the service answers `authenticate`, the window says it is connecting and
// offers no "Go online" that would do nothing.
TEST(ShellService, StartingUpSaysConnectingUntilTheServiceAnswers)
{
    dev::DevService service;
    ASSERT_NE(service.start(), 0);
    service.setWithholdAuthenticated(true);
    ShellFixture f(service.endpoint());
    f->resize(1000, 700);
    f->show();
    Desk& hub = f->hub();
    auto* status = f.find<QLabel>(QStringLiteral("header-status"));
    auto* goOnline = f.find<QPushButton>(QStringLiteral("go-online"));
    auto* note = f.find<QLabel>(QStringLiteral("desk-id-note"));
    ASSERT_TRUE(status && goOnline && note);
    QStringList shown;
    auto record = [&] {
        shown << status->toolTip() + QStringLiteral(" | ") + note->text() + QStringLiteral(" | ") + goOnline->text()
                + (goOnline->isEnabled() ? QStringLiteral(" (enabled)") : QString());
    };
    record();
    const auto recording = QObject::connect(&hub, &Desk::changed, &hub, record);
    // Registered, `authenticate` sent, no answer.
    ASSERT_TRUE(fvtest::waitUntil([&] {
        for (const auto& frame : service.frames())
            if (frame.incoming && frame.frame.value("type", std::string()) == "authenticate")
                return !hub.link().isConnecting();
        return false;
    }));
    f.settle();
    record();
    // The widgets go before the hub does.
    QObject::disconnect(recording);
    for (const QString& line : shown) {
        EXPECT_TRUE(line.startsWith(QStringLiteral("Connecting… | "))) << line.toStdString();
        EXPECT_TRUE(line.contains(QStringLiteral("Connecting to the service…"))) << line.toStdString();
        EXPECT_FALSE(line.endsWith(QStringLiteral("(enabled)"))) << line.toStdString();
    }
    EXPECT_EQ(goOnline->text(), QStringLiteral("Connecting…"));
    EXPECT_EQ(note->text(), hub.name() + QStringLiteral(" · Connecting to the service…"));
}
