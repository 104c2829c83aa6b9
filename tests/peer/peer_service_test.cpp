// Two desks against the development service with real WebRTC over 127.0.0.1: the host's
// consent starts its capture, the controller sees the host's picture, both channels open and
// carry control messages, and the end of the session closes everything on both sides.
#include "dev_service.h"

#include "desk/desk.h"
#include "media/local_streams.h"
#include "media/media_stream.h"
#include "media/rtc_peer_connection.h"
#include "media/video_renderer.h"
#include "support/sdp_checks.h"
#include "support/service_desk.h"

#include "support/session_builder.h"

#include <gtest/gtest.h>

using namespace fv;
using namespace fvtest;

namespace {

constexpr int kLimitMs = kServiceLimitMs;
using TwoWayDesk = ServiceDesk;

int sessionConnectedFrom(const dev::DevService& service, const QString& deviceId)
{
    int count = 0;
    for (const auto& f : service.frames())
        if (f.incoming && f.deviceId == deviceId && f.frame.is_object()
            && f.frame.value("type", std::string()) == "session.connected")
            ++count;
    return count;
}

// The session description of `kind` ("offer", "answer") that `deviceId` sent to the service.
QString sentDescription(const dev::DevService& service, const QString& deviceId, const std::string& kind)
{
    for (const auto& f : service.frames())
        if (f.incoming && f.deviceId == deviceId && f.frame.is_object()
            && f.frame.value("type", std::string()) == "signal" && f.frame.value("kind", std::string()) == kind
            && f.frame.contains("payload") && f.frame["payload"].is_object())
            return QString::fromStdString(f.frame["payload"].value("sdp", std::string()));
    return QString();
}

} // namespace

TEST(PeerService, SessionConnectsShowsThePictureAndCloses)
{
    CaptureDouble capture;
    dev::DevService service;
    ASSERT_NE(service.start(), 0);
    TwoWayDesk host(service.endpoint(), QStringLiteral("Studio"));
    TwoWayDesk controller(service.endpoint(), QStringLiteral("Laptop"));
    ASSERT_TRUE(host.online());
    ASSERT_TRUE(controller.online());

    fvtest::await(controller->request(host->identity().publicId()));
    ASSERT_TRUE(fvtest::waitUntil(
        [&] { return fvtest::peerMade(*host.client) && fvtest::peerMade(*controller.client); }, kLimitMs))
        << host->noticeText().toStdString() << " / " << controller->noticeText().toStdString();
    EXPECT_EQ(host->renderer().sourceId(), capture.streamId);

    ASSERT_TRUE(fvtest::waitUntil(
        [&] { return fvtest::peerConnected(*host.client) && fvtest::peerConnected(*controller.client); }, kLimitMs));
    ASSERT_TRUE(fvtest::waitUntil([&] { return host.channelsOpen() && controller.channelsOpen(); }, kLimitMs));
    EXPECT_EQ(host->session()->controlChannel().channel()->label(), QStringLiteral("farolivent.control.v1"));
    EXPECT_EQ(host->session()->peer().filesChannel()->label(), QStringLiteral("farolivent.files.v1"));
    ASSERT_TRUE(fvtest::waitUntil([&] { return controller->renderer().hasPicture(); }, kLimitMs));
    EXPECT_EQ(controller->renderer().frameSize(), QSize(320, 240));
    EXPECT_EQ(controller->renderer().sourceId(), capture.streamId);
    const QString offer = sentDescription(service, controller->identity().deviceId(), "offer");
    const QString answer = sentDescription(service, host->identity().deviceId(), "answer");
    EXPECT_EQ(fvtest::standardSdpFaults(offer), QStringList()) << offer.toStdString();
    EXPECT_EQ(fvtest::standardSdpFaults(answer, offer), QStringList()) << answer.toStdString();

    controller->session()->sendControl(Json{{"v", 1}, {"type", "probe"}, {"from", "controller"}});
    host->session()->sendControl(Json{{"v", 1}, {"type", "probe"}, {"from", "host"}});
    ASSERT_TRUE(
        fvtest::waitUntil([&] { return !host.received.isEmpty() && !controller.received.isEmpty(); }, kLimitMs));
    EXPECT_EQ(host.received.front()["from"], "controller");
    EXPECT_EQ(controller.received.front()["from"], "host");
    ASSERT_TRUE(fvtest::waitUntil([&] { return controller->controllerInput().controlSeq() > 0; }, kLimitMs));
    EXPECT_EQ(sessionConnectedFrom(service, host->identity().deviceId()), 1);
    EXPECT_EQ(sessionConnectedFrom(service, controller->identity().deviceId()), 1);

    const auto hostPeer = host->session()->peer().connection();
    const auto controllerPeer = controller->session()->peer().connection();
    const auto hostFiles = host->session()->peer().filesChannel();
    const auto controllerControl = controller->session()->controlChannel().channel();
    fvtest::await(controller->end(QStringLiteral("controller_stopped")), kLimitMs);
    ASSERT_TRUE(fvtest::waitUntil([&] { return !host->session(); }, kLimitMs));
    ASSERT_TRUE(fvtest::waitUntil(
        [&] {
            return hostPeer->connectionState() == RtcPeerConnectionState::Closed
                && controllerPeer->connectionState() == RtcPeerConnectionState::Closed && !host->renderer().source();
        },
        kLimitMs));
    for (TwoWayDesk* desk : {&host, &controller}) {
        // The session and everything it held are gone.
        EXPECT_FALSE((*desk)->session());
        EXPECT_FALSE((*desk)->renderer().source());
    }
    EXPECT_EQ(hostFiles->readyState(), RtcDataChannelState::Closed);
    EXPECT_EQ(controllerControl->readyState(), RtcDataChannelState::Closed);
    EXPECT_FALSE(LocalStreams::instance().stream(capture.streamId));
    EXPECT_EQ(host->lastEndReason(), QStringLiteral("controller_stopped"));
}

// Two desks in a session whose peer connection and channels run.
struct LivePair {
    CaptureDouble capture;
    TwoWayDesk host;
    TwoWayDesk controller;
    explicit LivePair(const QString& endpoint)
        : host(endpoint, QStringLiteral("Studio")), controller(endpoint, QStringLiteral("Laptop"))
    {
    }
    bool connected()
    {
        if (!host.online() || !controller.online())
            return false;
        fvtest::await(controller->request(host->identity().publicId()));
        return fvtest::waitUntil(
                   [&] { return fvtest::peerConnected(*host.client) && fvtest::peerConnected(*controller.client); },
                   kLimitMs)
            && fvtest::waitUntil([&] { return host.channelsOpen() && controller.channelsOpen(); }, kLimitMs);
    }
};

const QString kLostLine = QStringLiteral(
    "Lost the connection to the Farolivent service. The session continues while it reconnects.");
const QString kHoldEnded = QStringLiteral("The connection to the service was lost, so the session ended.");

// Without a grace from the service, whichever desk loses its link, both desks end the session
// and still say why once the link is back.
TEST(PeerService, ALostLinkWithoutAGraceEndsTheSessionWithItsReasonOnBothSides)
{
    const QString lost = QStringLiteral("The connection was lost");
    for (const bool hostDrops : {true, false}) {
        SCOPED_TRACE(hostDrops ? "the host's link drops" : "the controller's link drops");
        dev::DevService service;
        ASSERT_NE(service.start(), 0);
        service.setSignalGraceSeconds(0);
        LivePair p(service.endpoint());
        ASSERT_TRUE(p.connected());

        TwoWayDesk& dropped = hostDrops ? p.host : p.controller;
        ASSERT_TRUE(service.dropSocket(dropped->identity().deviceId()));
        ASSERT_TRUE(fvtest::waitUntil([&] { return !dropped->link().isOnline(); }, kLimitMs));
        ASSERT_TRUE(fvtest::waitUntil(
            [&] {
                return !p.host->session() && !p.controller->session() && p.host->link().isOnline()
                    && p.controller->link().isOnline();
            },
            kLimitMs));
        // The desk that kept its link hears of the end twice, from the service (its partner
        // disconnected) and over the peer connection (the partner lost its link): either text
        // is true, whichever comes first.
        const QString kept = hostDrops ? p.controller->statusText() : p.host->hostNoticeText();
        EXPECT_TRUE(kept == lost || kept == QStringLiteral("The other device disconnected")) << kept.toStdString();
        EXPECT_EQ(hostDrops ? p.host->hostNoticeText() : p.controller->statusText(), lost);
    }
}

// Only the host's link drops: it holds the session, the controller hears of it from the
// service and from the host and says so after 3 s, and both are back to normal once the host
// is.
TEST(PeerService, OneSideLosingItsLinkHoldsTheSessionAndThePartnerSaysSo)
{
    dev::DevService service;
    ASSERT_NE(service.start(), 0);
    LivePair p(service.endpoint());
    ASSERT_TRUE(p.connected());
    const QString id = *p.controller->currentSessionId();
    const QString away = QStringLiteral(
        "Studio lost its connection to the Farolivent service. The session continues while it reconnects.");
    QStringList shown;
    QObject::connect(p.controller.client.get(), &Desk::changed, p.controller.client.get(), [&] {
        if (const Session* session = p.controller->session())
            if (shown.isEmpty() || shown.back() != session->controllerStatusLine())
                shown << session->controllerStatusLine();
    });

    // The host's link drops, and its way back is refused until the controller has counted down.
    service.planAnswers(QStringLiteral("GET"), QStringLiteral("/v1/signaling"), dev::PlannedAnswer{}, 1000);
    ASSERT_TRUE(service.dropSocket(p.host->identity().deviceId()));
    ASSERT_TRUE(fvtest::waitUntil([&] { return p.host->heldSession().has_value(); }, kLimitMs));
    const QString countdown = away + QStringLiteral(" The session ends in 10 s if it isn't back.");
    ASSERT_TRUE(fvtest::waitUntil([&] { return shown.contains(countdown); }, kLimitMs))
        << shown.join(u'\n').toStdString();
    service.clearPlans();
    ASSERT_TRUE(fvtest::waitUntil([&] { return !p.host->heldSession() && p.host->link().isOnline(); }, kLimitMs));
    ASSERT_TRUE(p.controller->session());
    EXPECT_EQ(p.controller->currentSessionId(), id);
    EXPECT_EQ(p.host->currentSessionId(), id);
    // The line came before its countdown, and goes once the host is back.
    ASSERT_GE(shown.indexOf(away), 0) << shown.join(u'\n').toStdString();
    EXPECT_LT(shown.indexOf(away), shown.indexOf(countdown));
    ASSERT_TRUE(fvtest::waitUntil([&] { return !p.controller->session()->partnerAwayLine(); }, kLimitMs));
    EXPECT_FALSE(p.controller->session()->partnerLinkLost());
}

// The service restarts: both desks hold with the restart line, and resume.
TEST(PeerService, ARestartOfTheServiceHoldsAndResumesTheSession)
{
    dev::DevService service;
    ASSERT_NE(service.start(), 0);
    LivePair p(service.endpoint());
    ASSERT_TRUE(p.connected());
    const QString id = *p.controller->currentSessionId();
    QStringList shown;
    QObject::connect(p.controller.client.get(), &Desk::changed, p.controller.client.get(), [&] {
        if (const Session* session = p.controller->session())
            if (shown.isEmpty() || shown.back() != session->controllerStatusLine())
                shown << session->controllerStatusLine();
    });
    service.restart();
    ASSERT_TRUE(fvtest::waitUntil([&] { return p.host->heldSession() && p.controller->heldSession(); }, kLimitMs));
    EXPECT_TRUE(p.host->session()->serviceRestarting());
    EXPECT_TRUE(p.host->session()->holdLine()->startsWith(
        QStringLiteral("The Farolivent service is restarting. The session continues meanwhile.")));
    ASSERT_TRUE(fvtest::waitUntil(
        [&] {
            return !p.host->heldSession() && !p.controller->heldSession() && p.host->link().isOnline()
                && p.controller->link().isOnline();
        },
        kLimitMs));
    EXPECT_EQ(p.controller->currentSessionId(), id);
    EXPECT_EQ(p.host->currentSessionId(), id);
    EXPECT_TRUE(
        shown.contains(QStringLiteral("The Farolivent service is restarting. The session continues meanwhile.")))
        << shown.join(u'\n').toStdString();
    EXPECT_TRUE(shown.contains(QStringLiteral("Reconnected to the service."))) << shown.join(u'\n').toStdString();
}

// An outage longer than the grace: both desks end the session when the hold runs out, and say
// why.
TEST(PeerService, AnOutageLongerThanTheGraceEndsTheSessionOnBothSidesWithItsText)
{
    dev::DevService service;
    ASSERT_NE(service.start(), 0);
    service.setSignalGraceSeconds(10);
    LivePair p(service.endpoint());
    ASSERT_TRUE(p.connected());
    service.outage(15'000);
    ASSERT_TRUE(fvtest::waitUntil([&] { return p.host->heldSession() && p.controller->heldSession(); }, kLimitMs));
    ASSERT_TRUE(fvtest::waitUntil([&] { return !p.host->session() && !p.controller->session(); }, kLimitMs));
    EXPECT_TRUE(service.outageRunning());
    EXPECT_EQ(p.host->hostNoticeText(), kHoldEnded);
    EXPECT_EQ(p.controller->statusText(), kHoldEnded + QStringLiteral(" Reconnecting…"));
}

// The service comes back without its state (a new process on the same port): the held
// session cannot resume and ends on both sides with a text.
TEST(PeerService, AServiceBackWithoutItsStateEndsTheHeldSessionWithAText)
{
    auto service = std::make_unique<dev::DevService>();
    const quint16 port = service->start(QHostAddress::LocalHost);
    ASSERT_NE(port, 0);
    LivePair p(service->endpoint());
    ASSERT_TRUE(p.connected());
    service.reset();
    ASSERT_TRUE(fvtest::waitUntil([&] { return p.host->heldSession() && p.controller->heldSession(); }, kLimitMs));
    dev::DevService fresh;
    ASSERT_EQ(fresh.start(QHostAddress::LocalHost, port), port);
    ASSERT_TRUE(fvtest::waitUntil([&] { return !p.host->session() && !p.controller->session(); }, kLimitMs));
    EXPECT_EQ(p.host->hostNoticeText(), kHoldEnded);
    // Both desks register with the new service; the controller still says why its session ended.
    ASSERT_TRUE(
        fvtest::waitUntil([&] { return p.host->link().isOnline() && p.controller->link().isOnline(); }, kLimitMs));
    EXPECT_EQ(p.host->hostNoticeText(), kHoldEnded);
    EXPECT_EQ(p.controller->statusText(), QStringLiteral("The connection was lost"));
}
