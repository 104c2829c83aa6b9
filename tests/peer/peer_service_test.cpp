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
        if (f.incoming && f.deviceId == deviceId && f.frame.is_object() && f.frame.value("type", std::string()) == "session.connected")
            ++count;
    return count;
}

// The session description of `kind` ("offer", "answer") that `deviceId` sent to the service.
QString sentDescription(const dev::DevService& service, const QString& deviceId, const std::string& kind)
{
    for (const auto& f : service.frames())
        if (f.incoming && f.deviceId == deviceId && f.frame.is_object() && f.frame.value("type", std::string()) == "signal"
            && f.frame.value("kind", std::string()) == kind && f.frame.contains("payload") && f.frame["payload"].is_object())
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
    ASSERT_TRUE(fvtest::waitUntil([&] { return fvtest::peerMade(*host.client) && fvtest::peerMade(*controller.client); }, kLimitMs))
        << host->noticeText().toStdString() << " / " << controller->noticeText().toStdString();
    EXPECT_EQ(host->renderer().sourceId(), capture.streamId);

    ASSERT_TRUE(fvtest::waitUntil([&] { return fvtest::peerConnected(*host.client) && fvtest::peerConnected(*controller.client); }, kLimitMs));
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
    ASSERT_TRUE(fvtest::waitUntil([&] { return !host.received.isEmpty() && !controller.received.isEmpty(); }, kLimitMs));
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
    ASSERT_TRUE(fvtest::waitUntil([&] {
        return hostPeer->connectionState() == RtcPeerConnectionState::Closed
            && controllerPeer->connectionState() == RtcPeerConnectionState::Closed && !host->renderer().source();
    }, kLimitMs));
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

// Whichever desk loses its link to the service, both desks end the session and still say why
// once the link is back.
TEST(PeerService, ALostLinkEndsTheSessionWithItsReasonOnBothSides)
{
    const QString lost = QStringLiteral("The connection was lost");
    for (const bool hostDrops : {true, false}) {
        SCOPED_TRACE(hostDrops ? "the host's link drops" : "the controller's link drops");
        CaptureDouble capture;
        dev::DevService service;
        ASSERT_NE(service.start(), 0);
        TwoWayDesk host(service.endpoint(), QStringLiteral("Studio"));
        TwoWayDesk controller(service.endpoint(), QStringLiteral("Laptop"));
        ASSERT_TRUE(host.online());
        ASSERT_TRUE(controller.online());
        fvtest::await(controller->request(host->identity().publicId()));
        ASSERT_TRUE(fvtest::waitUntil([&] { return fvtest::peerConnected(*host.client) && fvtest::peerConnected(*controller.client); }, kLimitMs));
        ASSERT_TRUE(fvtest::waitUntil([&] { return host.channelsOpen() && controller.channelsOpen(); }, kLimitMs));

        TwoWayDesk& dropped = hostDrops ? host : controller;
        ASSERT_TRUE(service.dropSocket(dropped->identity().deviceId()));
        ASSERT_TRUE(fvtest::waitUntil([&] { return !dropped->link().isOnline(); }, kLimitMs));
        ASSERT_TRUE(fvtest::waitUntil([&] {
            return !host->session() && !controller->session() && host->link().isOnline() && controller->link().isOnline();
        }, kLimitMs));
        EXPECT_EQ(host->hostNoticeText(), lost);
        EXPECT_EQ(controller->statusText(), lost);
    }
}
