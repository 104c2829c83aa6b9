// A relayed session: two desks with relay-only chosen, the development service handing out
// time-limited credentials for a real TURN server (coturn) on 127.0.0.1, real WebRTC between
// them and the real farolivent-input on the X display of the tests. The session runs through
// the relay, the picture and the controller's input arrive; credentials the relay refuses end
// the session instead of leaving it waiting.
#include "dev_service.h"

#include "desk/desk.h"
#include "media/connection_route.h"
#include "media/input_helper_client.h"
#include "media/video_renderer.h"
#include "support/service_desk.h"
#include "support/session_builder.h"
#include "support/turn_server.h"

#include <gtest/gtest.h>
// Last: Xlib's macros clash with names in the headers above.
#include "support/x11_display_test.h"
#include "support/desk_state.h"

using namespace fv;
using namespace fvtest;

namespace {

constexpr int kLimitMs = kServiceLimitMs;
const QString kSecret = QStringLiteral("relay-test-secret");

class RelayedSession : public X11DisplayTest {
protected:
    void SetUp() override
    {
        X11DisplayTest::SetUp();
        if (IsSkipped() || HasFatalFailure())
            return;
        if (TurnServer::program().isEmpty())
            GTEST_SKIP() << "needs coturn's turnserver (scripts/setup installs it)";
        qputenv("FAROLIVENT_INPUT_HELPER", QByteArray(FAROLIVENT_INPUT));
    }
    void TearDown() override
    {
        if (host && (*host)->session())
            fvtest::await((*host)->end(QStringLiteral("host_stopped")), kLimitMs);
        controller.reset();
        host.reset();
        service.reset();
        qunsetenv("FAROLIVENT_INPUT_HELPER");
    }

    // The service hands out credentials for `turn` made with `secret`; both desks choose
    // relay-only, the host offers control, and the controller asks for a session.
    void request(const TurnServer& turn, const QString& secret)
    {
        dev::DevServiceOptions options;
        options.iceServers = {dev::IceServer{{turn.url()}, {}, {}}};
        options.turnSecret = secret;
        service = std::make_unique<dev::DevService>(options);
        ASSERT_NE(service->start(), 0);
        host = std::make_unique<ServiceDesk>(service->endpoint(), QStringLiteral("Studio"));
        controller = std::make_unique<ServiceDesk>(service->endpoint(), QStringLiteral("Laptop"));
        fvtest::await((*host)->inputHelper()->probe(), kLimitMs);
        ASSERT_TRUE((*host)->inputHelper()->supported) << (*host)->inputHelper()->reason.toStdString();
        fvtest::withLocalInput(*host->client, true);
        fvtest::await((*host)->inputHelper()->close(), kLimitMs);
        host->prompt->choice.control = true;
        ASSERT_TRUE(host->online());
        ASSERT_TRUE(controller->online());
        for (ServiceDesk* desk : {host.get(), controller.get()}) {
            (*desk)->setRelayOnly(true);
            ASSERT_TRUE((*desk)->relayOnlyChosen());
        }
        fvtest::await((*controller)->request((*host)->identity().publicId()), kLimitMs);
    }

    CaptureDouble capture;
    std::unique_ptr<dev::DevService> service;
    std::unique_ptr<ServiceDesk> host;
    std::unique_ptr<ServiceDesk> controller;
};

} // namespace

TEST_F(RelayedSession, RunsThroughTheRelayWithPictureAndInput)
{
    TurnServer turn(kSecret);
    ASSERT_TRUE(turn.ready()) << turn.log().toStdString();
    request(turn, kSecret);
    if (HasFatalFailure())
        return;
    Desk& c = *controller->client;
    Desk& h = *host->client;
    ASSERT_TRUE(fvtest::waitUntil([&] { return peerConnected(h) && peerConnected(c); }, kLimitMs))
        << h.noticeText().toStdString() << " / " << c.noticeText().toStdString() << "\n"
        << turn.log().toStdString();
    ASSERT_TRUE(fvtest::waitUntil([&] { return host->channelsOpen() && controller->channelsOpen(); }, kLimitMs));
    ASSERT_TRUE(fvtest::waitUntil([&] { return c.renderer().hasPicture(); }, kLimitMs));

    // Both ends read the route from their statistics: relayed, from their own end.
    ASSERT_TRUE(
        fvtest::waitUntil([&] { return h.session()->peer().route() && c.session()->peer().route(); }, kLimitMs));
    for (Desk* desk : {&h, &c}) {
        const ConnectionRoute& route = *desk->session()->peer().route();
        EXPECT_TRUE(route.relayed()) << route.toString().toStdString();
        EXPECT_EQ(route.local, QStringLiteral("relay")) << route.toString().toStdString();
        EXPECT_EQ(route.label(), QStringLiteral("Relayed (TURN)"));
    }

    ASSERT_TRUE(fvtest::waitUntil([&] { return c.canControl() && h.hostInput().gate.allowed; }, kLimitMs));
    for (const auto& point : {std::pair{0.25, 0.75}, std::pair{0.8, 0.2}}) {
        const double x = point.first;
        const double y = point.second;
        c.sendInput({{"kind", "pointer_move"}, {"x", x}, {"y", y}});
        EXPECT_TRUE(fvtest::waitUntil([&] { return pointer() == at(x, y); }, kLimitMs)) << x << "," << y;
    }
}

TEST_F(RelayedSession, CredentialsTheRelayRefusesEndTheSessionWithTheRelayError)
{
    TurnServer turn(kSecret);
    ASSERT_TRUE(turn.ready()) << turn.log().toStdString();
    request(turn, QStringLiteral("not-the-relay-secret"));
    if (HasFatalFailure())
        return;
    Desk& c = *controller->client;
    Desk& h = *host->client;
    ASSERT_TRUE(fvtest::waitUntil([&] { return peerMade(h) && peerMade(c); }, kLimitMs))
        << h.noticeText().toStdString() << " / " << c.noticeText().toStdString();
    ASSERT_TRUE(fvtest::waitUntil([&] { return !h.session() && !c.session(); }, kLimitMs))
        << "the session still waits for a connection\n"
        << turn.log().toStdString();
    EXPECT_FALSE(c.renderer().hasPicture());
    // Whichever desk finished gathering first ended it; the other hears why from its partner.
    EXPECT_EQ(h.lastEndReason(), QStringLiteral("relay_required"));
    const QStringList relayTexts{
        QStringLiteral("Relay-only is selected on this device, but this service offers no TURN relay."),
        QStringLiteral("Studio requires a relay this service does not offer.")};
    EXPECT_TRUE(relayTexts.contains(c.statusText())) << c.statusText().toStdString();
}
