// What the development service keeps for a desk beyond its sessions, over real HTTP and
// WebSocket on 127.0.0.1: the requests missed while it was offline, and the announcement from
// the public configuration (polled every 900 s on a manual clock) and the `authenticated`
// message, with dismissals that survive a restart and the link handed to the browser.
#include "dev_service.h"

#include "platform/browser_opener.h"
#include "platform/errors.h"
#include "service/account_state.h"
#include "support/live_desk.h"
#include "support/manual_clock.h"

#include <QUuid>
#include <gtest/gtest.h>

using namespace fv;
using namespace fvtest;

namespace {

constexpr int kLimitMs = 20'000;

// `controller` asks for `host` `count` times while the host is offline.
void missedRequests(Desk& controller, const QString& hostPublicId, int count)
{
    for (int i = 0; i < count; ++i) {
        const Json request{{"targetPublicId", hostPublicId.toStdString()},
                           {"requestId", QUuid::createUuid().toString(QUuid::WithoutBraces).toStdString()},
                           {"requestedCapabilities", Json::array({"screen.view"})}};
        try {
            await(controller.api(QStringLiteral("POST"), QStringLiteral("/v1/sessions"), request));
            ADD_FAILURE() << "the offline desk took a request";
        } catch (const ClientError&) {
            // "This desk is offline. Its owner has been notified."
        }
    }
}

TEST(MissedRequestsService, RequestsMissedOfflineArriveWithTheNextAuthenticationAndDismissEmptiesThemAtOnce)
{
    dev::DevService service;
    ASSERT_NE(service.start(), 0);
    LiveDesk host(service.endpoint(), QStringLiteral("Studio"));
    LiveDesk controller(service.endpoint(), QStringLiteral("Laptop"));
    ASSERT_TRUE(host.online());
    ASSERT_TRUE(controller.online());
    const QString hostId = host->identity().deviceId();

    await(host->goOffline(false));
    ASSERT_TRUE(waitUntil([&] { return !service.isOnline(hostId); }, kLimitMs));
    missedRequests(*controller, host->identity().publicId(), 25);
    ASSERT_TRUE(host.online());
    ASSERT_TRUE(waitUntil([&] { return host->lists().missed().size() == 20; }, kLimitMs))
        << host->lists().missed().size();
    for (const MissedRequest& missed : host->lists().missed()) {
        EXPECT_EQ(missed.controllerName, QStringLiteral("Laptop"));
        EXPECT_EQ(missed.controllerPublicId, controller->identity().publicId());
        EXPECT_FALSE(missed.unattended);
        EXPECT_TRUE(missed.at.isValid());
    }

    // Dismissed: empty at once, and the service forgets them.
    auto dismissing = host->dismissMissed();
    EXPECT_TRUE(host->lists().missed().isEmpty());
    await(std::move(dismissing));
    EXPECT_EQ(service.device(hostId).value_or(Json()).value("missed", Json::array()), Json::array());

    // A failing call leaves the list empty too.
    await(host->goOffline(false));
    ASSERT_TRUE(waitUntil([&] { return !service.isOnline(hostId); }, kLimitMs));
    missedRequests(*controller, host->identity().publicId(), 2);
    ASSERT_TRUE(host.online());
    ASSERT_TRUE(waitUntil([&] { return host->lists().missed().size() == 2; }, kLimitMs));
    service.stop();
    await(host->dismissMissed());
    EXPECT_TRUE(host->lists().missed().isEmpty());
}

struct RecordingOpener : BrowserOpener {
    QList<QUrl> opened;
    QCoro::Task<bool> openUrl(QUrl url) override
    {
        opened << url;
        co_return true;
    }
};

class AnnouncementService : public ::testing::Test {
protected:
    ManualClock clock;
    dev::DevService service;
    std::unique_ptr<LiveDesk> desk;
    MemoryPreferences prefs; // kept across restarts of the desk
    MemorySecureStore store;

    void SetUp() override { ASSERT_NE(service.start(), 0); }

    // A desk on the manual clock as it starts: dismissals read, the poll running, online.
    void start()
    {
        desk.reset();
        desk = std::make_unique<LiveDesk>(service.endpoint(),
                                          LiveDeskOptions{.name = QStringLiteral("Studio"), .clock = &clock});
        // The stored state of the desk before: its preferences and its identity.
        for (const QString& key : prefs.keys())
            desk->prefs.setValue(key, *prefs.value(key));
        (*desk)->loadDismissals();
        (*desk)->startAnnouncementPoll();
        ASSERT_TRUE(desk->online());
    }
    void keepPreferences()
    {
        for (const QString& key : desk->prefs.keys())
            prefs.setValue(key, *desk->prefs.value(key));
    }
    // The desk connects again and takes the next `authenticated` message, which carries
    // `announcement` and, as a mark that it was handled, `marks` missed requests.
    void reconnect(const Json& announcement, int marks)
    {
        Json missed = Json::array();
        for (int i = 0; i < marks; ++i)
            missed.push_back(Json{{"at", "2026-05-01T12:00:00Z"}, {"controllerName", "Laptop"}});
        service.setAuthenticatedFields(Json{{"announcement", announcement}, {"missed", missed}});
        await((*desk)->goOffline(false));
        ASSERT_TRUE(desk->online());
        ASSERT_TRUE(waitUntil([&] { return (*desk)->lists().missed().size() == marks; }, kLimitMs));
    }
    std::optional<QString> shown()
    {
        return (*desk)->announcement() ? std::optional((*desk)->announcement()->id) : std::nullopt;
    }
    void announce(const Json& announcement) { service.setAnnouncement(announcement); }
    // Moves the manual clock and waits for what the poll brings.
    bool pollBrings(qint64 ms, const std::optional<QString>& id)
    {
        clock.advance(ms);
        return waitUntil([&] { return shown() == id; }, kLimitMs);
    }
};

TEST_F(AnnouncementService, TheConfigurationIsPolledEvery900SecondsAndAPastEndHides)
{
    announce(Json{{"id", "first"}, {"text", "Planned maintenance"}});
    start();
    ASSERT_TRUE(waitUntil([&] { return shown() == QStringLiteral("first"); }, kLimitMs));

    announce(Json{{"id", "second"}, {"text", "Maintenance moved"}, {"level", "maintenance"}});
    clock.advance(899'000);
    QCoreApplication::processEvents();
    EXPECT_EQ(shown(), QStringLiteral("first"));
    EXPECT_TRUE(pollBrings(1'000, QStringLiteral("second")));
    EXPECT_EQ((*desk)->announcement()->level, AnnouncementLevel::maintenance);

    // Stored with an end already past on the desk's clock: hidden.
    const QString past = clock.now().addSecs(-1).toString(Qt::ISODate);
    announce(Json{{"id", "third"}, {"text", "Over"}, {"endsAt", past.toStdString()}});
    EXPECT_TRUE(pollBrings(900'000, std::nullopt));
    const QString later = clock.now().addSecs(900 + 60).toString(Qt::ISODate);
    announce(Json{{"id", "fourth"}, {"text", "Soon over"}, {"endsAt", later.toStdString()}});
    EXPECT_TRUE(pollBrings(900'000, QStringLiteral("fourth")));
    clock.advance(60'000);
    EXPECT_EQ(shown(), std::nullopt);
}

TEST_F(AnnouncementService, SignedInTheAuthenticatedMessageOutranksTheConfiguration)
{
    service.setAccountsMode(dev::AccountsMode::Optional);
    announce(Json{{"id", "A"}, {"text", "From the configuration"}});
    start();
    await((*desk)->refreshAnnouncement());
    ASSERT_EQ(shown(), QStringLiteral("A"));
    // Not signed in: a message without an announcement leaves the configuration's.
    reconnect(Json(), 1);
    EXPECT_EQ(shown(), QStringLiteral("A"));

    const QString email = QStringLiteral("notes@example.org");
    AccountState& account = (*desk)->accountState();
    await(account.loadAccount());
    await(account.startSignIn(email));
    await(account.verifySignIn(service.lastCode(email)));
    ASSERT_TRUE(account.signedIn());
    // Signed in: the same message hides it, also at the next poll.
    reconnect(Json(), 2);
    EXPECT_EQ(shown(), std::nullopt);
    await((*desk)->refreshAnnouncement());
    EXPECT_EQ(shown(), std::nullopt);
    // Its own announcement shows; the poll that still brings the configuration's shows none.
    reconnect(Json{{"id", "B"}, {"text", "For this account"}}, 3);
    EXPECT_EQ(shown(), QStringLiteral("B"));
    await((*desk)->refreshAnnouncement());
    EXPECT_EQ(shown(), std::nullopt);
}

TEST_F(AnnouncementService, DismissalsSurviveARestartAndOnlyOwnLinksOpen)
{
    const std::string own = service.endpoint().toStdString() + "/status";
    announce(Json{{"id", "linked"}, {"text", "Read more"}, {"linkUrl", own}});
    start();
    ASSERT_TRUE(waitUntil([&] { return shown() == QStringLiteral("linked"); }, kLimitMs));
    RecordingOpener opener;
    await((*desk)->openAnnouncement(opener));
    EXPECT_EQ(opener.opened, QList<QUrl>{QUrl(QString::fromStdString(own))});

    (*desk)->dismissAnnouncement();
    EXPECT_EQ(shown(), std::nullopt);
    EXPECT_EQ(desk->prefs.getStringList(QStringLiteral("dismissedAnnouncements")),
              QStringList{QStringLiteral("linked")});
    keepPreferences();
    start();
    await((*desk)->refreshAnnouncement());
    EXPECT_EQ(shown(), std::nullopt);

    // A link elsewhere is dropped: the announcement shows without one, and nothing opens.
    announce(Json{{"id", "foreign"}, {"text", "Read more"}, {"linkUrl", "https://elsewhere.example.org/status"}});
    await((*desk)->refreshAnnouncement());
    ASSERT_EQ(shown(), QStringLiteral("foreign"));
    EXPECT_FALSE((*desk)->announcement()->link);
    await((*desk)->openAnnouncement(opener));
    EXPECT_EQ(opener.opened.size(), 1);
}

} // namespace
