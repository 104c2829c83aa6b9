// Three desks of one account against the development service over real HTTP and WebSocket:
// B registers its target and sleeps, C wakes it, A relays the wake as magic packets that a
// socket on 127.0.0.1 catches, and C connects once B is back.
#include "dev_service.h"

#include "support/async_test.h"
#include "support/live_desk.h"
#include "wol_support.h"

#include <gtest/gtest.h>

using namespace fv;
using namespace fvtest;

namespace {

// Shared by the three desks, so that they are devices of one account and may wake one another.
const QString email = QStringLiteral("wake@example.org");

// Gives each desk one part: A relays, B sleeps and C asks. Networks are what the service is told
// through setNetwork(), so a test decides who can help by moving desks between names, and the two
// catchers show which side really sent packets.
class WolDesks : public ::testing::Test {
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
        a.emplace(service.endpoint(), LiveDeskOptions{.name = QStringLiteral("A"), .wol = relay});
        b.emplace(service.endpoint(), LiveDeskOptions{.name = QStringLiteral("B"), .wol = target});
        c.emplace(service.endpoint(), LiveDeskOptions{.name = QStringLiteral("C"), .wol = asker});
        // The sign-ins run one after the other because lastCode() knows only the address, which is
        // the same for the three desks.
        for (LiveDesk* desk : {&*a, &*b, &*c})
            signIn(*desk);
        // C is away from B's network: only A can relay.
        ASSERT_TRUE(service.setNetwork(c->client->identity().deviceId(), QStringLiteral("elsewhere")));
    }
    void signIn(LiveDesk& desk)
    {
        AccountState& account = desk->accountState();
        await(account.loadAccount());
        await(account.startSignIn(email));
        await(account.verifySignIn(service.lastCode(email)));
        ASSERT_TRUE(account.signedIn());
        ASSERT_TRUE(desk.online());
    }
    // Gives the desk as the account shows it to another desk, after a fresh read. The result is a
    // copy, so it keeps the state of that moment when the desk later changes; nullopt means that
    // the account does not list it.
    std::optional<AccountDevice> deviceOf(LiveDesk& from, LiveDesk& desk)
    {
        await(from->accountState().refreshAccount());
        for (const AccountDevice& device : from->accountState().accountDevices())
            if (device.deviceId == desk->identity().deviceId())
                return device;
        return std::nullopt;
    }

    // The catchers are declared before the wake objects, whose initialisers need their ports, and
    // the desks last, so that they are destroyed first.
    dev::DevService service{options()};
    Catcher caught;
    // A sends to the catcher, B and C to another (which must stay empty); C follows the wake in
    // short steps.
    Catcher stray;
    std::shared_ptr<WakeOnLan> relay = std::make_shared<WakeOnLan>(std::make_shared<NetworkDouble>(),
                                                                   loopbackSend({caught.port()}, false));
    std::shared_ptr<WakeOnLan> target = std::make_shared<WakeOnLan>(std::make_shared<NetworkDouble>(),
                                                                    loopbackSend({stray.port()}, false));
    // Only the asking desk gets its own timings; relay and target are built without that argument.
    std::shared_ptr<WakeOnLan> asker = std::make_shared<WakeOnLan>(
        std::make_shared<NetworkDouble>(), loopbackSend({stray.port()}, false), WakeTimings{100, 20'000, 200, 180'000});
    std::optional<LiveDesk> a, b, c;
};

} // namespace

TEST_F(WolDesks, ADeskWokenThroughAnotherOnItsNetworkIsConnectedTo)
{
    // A announces that it relays wakes.
    bool relayOffers = false;
    // B and C send "authenticate" frames too, so the token picks out A's. The is_object() check
    // comes first because value() throws on JSON that is not an object.
    for (const auto& frame : service.frames())
        if (frame.incoming && frame.frame.is_object() && frame.frame.value("type", "") == "authenticate"
            && frame.frame.value("token", "") == a->client->identity().token().toStdString()) {
            const Json features = frame.frame.value("features", Json::array());
            relayOffers = std::find(features.begin(), features.end(), Json("wol.send")) != features.end();
        }
    EXPECT_TRUE(relayOffers);

    await(b->client->wakeOnLan().setEnabled(true));
    EXPECT_EQ(b->client->wakeOnLan().status(), QStringLiteral("On: adapter 02:00:00:00:00:0b on 192.168.77.0/24."));
    QList<dev::RecordedRequest> posts;
    for (const auto& r : service.requests())
        if (r.method == QLatin1String("POST") && r.path == QLatin1String("/v1/devices/me/wol"))
            posts << r;
    // Switching on must register exactly once. This stops the test before posts[0] is read from an
    // empty list.
    ASSERT_EQ(posts.size(), 1);
    EXPECT_EQ(posts[0].body, Json({{"macs", {"02:00:00:00:00:0b"}}, {"network", "192.168.77.0/24"}}));
    EXPECT_EQ(posts[0].deviceId, b->client->identity().deviceId());

    await(b->client->goOffline(false));
    // C's copy of B is taken only after the service has noticed that B is gone; otherwise it might
    // not be wakeable yet.
    ASSERT_TRUE(waitUntil([&] { return !service.isOnline(b->client->identity().deviceId()); }));
    const auto sleeping = deviceOf(*c, *b);
    ASSERT_TRUE(sleeping);
    ASSERT_TRUE(sleeping->wakeable());

    int connects = 0;
    // On another network than every helper, the service refuses.
    ASSERT_TRUE(service.setNetwork(b->client->identity().deviceId(), QStringLiteral("office")));
    // This call can be awaited because a refusal ends it. B is now on "office" and C on
    // "elsewhere", so A is not on B's network either.
    await(c->client->wakeDesk(*sleeping, [&] { ++connects; }));
    auto wake = c->client->wakeOnLan().wakeOf(sleeping->deviceId);
    ASSERT_TRUE(wake);
    // Compares the names of the phases so that a failure prints words and not bare enum values.
    EXPECT_EQ(wakePhaseName(wake->phase), wakePhaseName(WakePhase::refused));
    EXPECT_EQ(wake->text, QStringLiteral("No other desk of your account is online on the same network."));
    // A refused wake must not send anything, which also means that the packets counted further
    // down belong to the second wake.
    EXPECT_TRUE(caught.take().isEmpty());

    ASSERT_TRUE(service.setNetwork(b->client->identity().deviceId(), QStringLiteral("lan")));
    // Started without waiting: the task goes on until B is back, and B is brought back only
    // further down, so awaiting it here would hold up the test. The callback refers to the local
    // counter, which the later wait for connects == 1 keeps in scope until it has run.
    startDetached(c->client->wakeDesk(*sleeping, [&] { ++connects; }));
    const QString sentText = QStringLiteral("Wake signal sent through A. It can take a minute to come online.");
    // The record passes through other texts on the way, so the wait compares the whole text. An
    // absent record counts as an empty DeskWake, and a timeout prints the text reached last.
    ASSERT_TRUE(waitUntil([&] {
        return c->client->wakeOnLan().wakeOf(sleeping->deviceId).value_or(DeskWake{}).text == sentText;
    })) << c->client->wakeOnLan().wakeOf(sleeping->deviceId).value_or(DeskWake{}).text.toStdString();
    // A sent B's packet in two rounds and reported it.
    const QList<QByteArray> packets = caught.take();
    ASSERT_EQ(packets.size(), 2);
    for (const QByteArray& packet : packets)
        EXPECT_EQ(packet, magicPacket(*parseMac(QStringLiteral("02:00:00:00:00:0b"))));
    EXPECT_TRUE(a->client->wakeOnLan().lastHelped().has_value());
    bool reported = false;
    // If A reported more than once, the last report decides. It has to say "sent" and to have been
    // answered with 204.
    for (const auto& r : service.requests())
        if (r.path == QLatin1String("/v1/devices/me/wol/report") && r.deviceId == a->client->identity().deviceId())
            reported = r.body.value("sent", false) && r.status == 204;
    EXPECT_TRUE(reported);
    // A sent signal does not yet mean that B is awake, so the callback must still be waiting.
    EXPECT_EQ(connects, 0);

    ASSERT_TRUE(b->online());
    // Exactly one call in all: the refused wake was given a callback as well, and that one must
    // not have run.
    ASSERT_TRUE(waitUntil([&] { return connects == 1; }));
    // Read again because wake still holds the copy taken after the refusal.
    wake = c->client->wakeOnLan().wakeOf(sleeping->deviceId);
    EXPECT_EQ(wake->text, QStringLiteral("B is online."));
    // The account was read again: B shows online.
    const QList<AccountDevice> devices = c->client->accountState().accountDevices();
    // Looks in the list C already holds. deviceOf() would refresh the account itself and so hide
    // it if the wake had not done so.
    const auto back = std::find_if(devices.begin(), devices.end(),
                                   [&](const AccountDevice& d) { return d.deviceId == sleeping->deviceId; });
    ASSERT_NE(back, devices.end());
    EXPECT_EQ(back->status, QStringLiteral("online"));
    // Checked at the end so that it covers both wakes: B and C, which send to this catcher, must
    // not have sent a packet at any point.
    EXPECT_TRUE(stray.take().isEmpty());
}
