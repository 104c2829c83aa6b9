// Two desks against the development service with real WebRTC over 127.0.0.1: the controller
// that holds a device identity says so at once, and both desks build the same sign-in
// transcript from their own ends of the connection.
#include "dev_service.h"

#include "desk/desk.h"
#include "media/dtls_certificates.h"
#include "media/rtc_peer_connection.h"
#include "session/session.h"
#include "support/service_desk.h"
#include "support/session_builder.h"

#include <gtest/gtest.h>

using namespace fv;
using namespace fvtest;

TEST(TranscriptService, BothDesksBuildTheSameTranscriptOverRealWebRtc)
{
    CaptureDouble capture;
    dev::DevService service;
    ASSERT_NE(service.start(), 0);
    ServiceDesk host(service.endpoint(), QStringLiteral("Studio"));
    ServiceDesk controller(service.endpoint(), QStringLiteral("Laptop"));
    fvtest::await(controller->loadDeviceIdentity());
    ASSERT_TRUE(controller->deviceIdentity());
    ASSERT_TRUE(host.online());
    ASSERT_TRUE(controller.online());

    fvtest::await(controller->request(host->identity().publicId()));
    ASSERT_TRUE(waitUntil([&] { return host.channelsOpen() && controller.channelsOpen(); }, kServiceLimitMs));
    // The controller's hello told the host it can answer with its key.
    ASSERT_TRUE(waitUntil([&] { return host->session() && host->session()->peerKeyCapable(); }, kServiceLimitMs));

    const QString nonce = QStringLiteral("AAECAwQFBgcICQoLDA0ODxAREhMUFRYXGBkaGxwdHh8");
    const auto atHost = fvtest::await(host->session()->transcript(nonce, QStringLiteral("unattended")));
    const auto atController = fvtest::await(controller->session()->transcript(nonce, QStringLiteral("unattended")));
    ASSERT_TRUE(atHost);
    ASSERT_TRUE(atController);
    EXPECT_EQ(*atHost, *atController);
    const QStringList lines = atHost->split(QLatin1Char('\n'));
    ASSERT_EQ(lines.size(), 8);
    EXPECT_EQ(lines[1], QStringLiteral("unattended"));
    EXPECT_EQ(lines[2], host->session()->id());
    EXPECT_EQ(lines[3], host->identity().deviceId());
    EXPECT_EQ(lines[4], controller->identity().deviceId());
    EXPECT_EQ(lines[5], nonce);
    const auto hostPeer = host->session()->peer().connection();
    const auto controllerPeer = controller->session()->peer().connection();
    EXPECT_EQ(lines[6], sdpFingerprint(hostPeer->localDescription()->sdp));
    EXPECT_EQ(lines[7], sdpFingerprint(controllerPeer->localDescription()->sdp));
    // Another purpose or nonce gives another text; an unknown purpose none.
    EXPECT_NE(fvtest::await(controller->session()->transcript(nonce, QStringLiteral("enroll"))), atController);
    EXPECT_FALSE(fvtest::await(controller->session()->transcript(nonce, QStringLiteral("login"))));
    fvtest::await(controller->end(QStringLiteral("controller_stopped")), kServiceLimitMs);
}
