// The shell on a hub that talks to the development service: the link status, the Home badge
// during a session and where notices go while a session is shown on Home.
#include "dev_service.h"
#include "shell_fixture.h"
#include "shell_session_doubles.h"

#include "service/api_error.h"
#include "text/protocol_texts.h"
#include "platform/async.h"
#include "support/async_test.h"
#include "ui/shell/shell_rules.h"
#include "support/memory_preferences.h"
#include "support/memory_secure_store.h"

#include <QPushButton>
#include <QToolButton>
#include <gtest/gtest.h>

using namespace fv;
using fvtest::AcceptingPrompt;
using fvtest::CaptureDouble;
using fvtest::ShellFixture;

namespace {

struct HostDesk {
    MemoryPreferences prefs;
    MemorySecureStore store;
    std::unique_ptr<DeskClient> client;
    explicit HostDesk(const QString& endpoint)
    {
        DeskClientOptions options;
        options.live = true;
        options.peerConnections = false;
        options.secrets = &store;
        options.preferences = &prefs;
        options.hostName = QStringLiteral("Studio");
        client = std::make_unique<DeskClient>(options);
        client->endpoint = endpoint;
        client->consentPrompt = std::make_shared<AcceptingPrompt>();
    }
};

QLabel* visibleBadge(ShellFixture& f)
{
    for (auto* badge : f->findChildren<QLabel*>(QStringLiteral("home-badge")))
        if (badge->isVisible())
            return badge;
    return nullptr;
}

} // namespace

TEST(ShellService, LinkStatusBadgeAndNoticesDuringASession)
{
    CaptureDouble capture;
    dev::DevService service;
    ASSERT_NE(service.start(), 0);
    HostDesk host(service.endpoint());
    startDetached(host.client->connect());

    ShellFixture f(service.endpoint(), fvtest::withoutPeerConnections());
    f->resize(1000, 700);
    f->show();
    DeskClient& hub = f->hub();
    auto* status = f.find<QLabel>(QStringLiteral("header-status"));
    // The shell starts the hub itself: it registers and goes online.
    ASSERT_TRUE(fvtest::waitUntil([&] { return hub.link().isOnline() && host.client->link().isOnline(); }));
    ASSERT_TRUE(fvtest::waitUntil([&] { return status->toolTip() == QStringLiteral("Online"); }));

    fvtest::await(hub.request(host.client->identity().publicId()));
    ASSERT_TRUE(fvtest::waitUntil([&] { return hub.active(); }));

    // On Home the session is on screen: the session page in place of Home, no badge, and a
    // failure shows in the toolbar's line.
    ASSERT_TRUE(fvtest::waitUntil([&] { return f.shownPage()->objectName() == QStringLiteral("session-page"); }));
    QPointer<QWidget> sessionPage = f.shownPage();
    hub.unreadChat = 12;
    hub.notifyListeners();
    f.settle();
    EXPECT_EQ(visibleBadge(f), nullptr);
    EXPECT_TRUE(f->noticesInBar());
    auto failing = f->run([]() -> QCoro::Task<void> {
        throw StateError(QStringLiteral("The host did not answer"));
        co_return;
    });
    fvtest::await(std::move(failing));
    EXPECT_EQ(f->barNotice().text, QStringLiteral("The host did not answer"));
    EXPECT_EQ(sessionPage->findChild<QLabel*>(QStringLiteral("session-notice"))->toolTip(), QStringLiteral("The host did not answer"));
    EXPECT_TRUE(f.snackText().isEmpty());
    f.noticeClock.advance(6000);
    EXPECT_TRUE(f->barNotice().text.isEmpty());

    // On another page the badge counts what is unread, in the rail and in the bottom bar; the
    // session page goes.
    struct Case {
        int width;
        int unread;
        bool offer;
        QString label;
    };
    f->selectPage(devicesPage);
    EXPECT_FALSE(sessionPage);
    EXPECT_EQ(f.shownTitle(), QStringLiteral("Your devices"));
    for (const Case& c : std::vector<Case>{{1000, 3, false, QStringLiteral("3")}, {1000, 12, false, QStringLiteral("9+")},
             {819, 12, false, QStringLiteral("9+")}, {1000, 12, true, QStringLiteral("!")}, {819, 0, true, QStringLiteral("!")}}) {
        f->resize(c.width, 700);
        hub.unreadChat = c.unread;
        hub.incomingFile = c.offer ? std::optional(IncomingFile{.transferId = QStringLiteral("t1"), .name = QStringLiteral("a.txt")}) : std::nullopt;
        hub.notifyListeners();
        ASSERT_TRUE(fvtest::waitUntil([&] { return visibleBadge(f) && visibleBadge(f)->text() == c.label; }))
            << c.width << " " << c.unread << " " << c.offer;
    }
    f->resize(1000, 700);
    f.settle();
    EXPECT_EQ(f.find<QToolButton>(QStringLiteral("rail-home"))->accessibleName(),
        unreadName(QStringLiteral("Home"), 0, true));
    // Elsewhere notices are snack bars.
    EXPECT_FALSE(f->noticesInBar());

    // Back on Home the badge goes and a new session page shows.
    f->selectPage(homePage);
    f.settle();
    EXPECT_EQ(visibleBadge(f), nullptr);
    EXPECT_EQ(f.shownPage()->objectName(), QStringLiteral("session-page"));

    // When the session ends, the shown client's session changes and the bar notice is cleared.
    f->showBarNotice(QStringLiteral("Keyboard returned to Farolivent."));
    fvtest::await(hub.end(hub.ownStopCode()));
    ASSERT_TRUE(fvtest::waitUntil([&] { return !hub.session() && f->barNotice().text.isEmpty(); }));
    EXPECT_EQ(visibleBadge(f), nullptr);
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
    DeskClient& hub = f->hub();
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
    const auto recording = QObject::connect(&hub, &DeskClient::changed, &hub, record);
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
    EXPECT_EQ(note->text(), hub.name + QStringLiteral(" · Connecting to the service…"));
}
