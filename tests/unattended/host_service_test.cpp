// Unattended sessions end to end: two desks on the development service over real HTTP and
// WebSocket with real WebRTC on 127.0.0.1. The host's policy is set through its verbs; the
// controller answers through its own prompts' verbs. Only the host's screen capture is a double
// (a pattern on one screen).
#include "dev_service.h"

#include "desk/desk.h"
#include "desk/unattended_hosting.h"
#include "desk/unattended_secrets.h"
#include "media/local_streams.h"
#include "service/device_identity.h"
#include "media/video_frame.h"
#include "media/video_renderer.h"
#include "platform/method_channel.h"
#include "session/controller_auth.h"
#include "session/session.h"
#include "session/session_host_auth.h"
#include "session/session_chat.h"
#include "session/session_inactivity.h"
#include "support/live_desk.h"
#include "support/manual_clock.h"

#include <QElapsedTimer>
#include <QTimer>
#include <gtest/gtest.h>

using namespace fv;
using namespace fvtest;

namespace {

constexpr int kLimitMs = 90'000;

// The host's screen capture: one screen, "0", that shows a moving pattern.
class ScreenDouble {
public:
    ScreenDouble()
    {
        m_clock.start();
        channel()->setHandler([this](QString method, QVariant) -> QCoro::Task<fv::MethodResult> {
            if (method == QLatin1String("getSources"))
                co_return MethodResult::success(
                    QVariantMap{{QStringLiteral("sources"),
                                 QVariantList{QVariantMap{{QStringLiteral("id"), QStringLiteral("0")},
                                                          {QStringLiteral("name"), QStringLiteral("Screen 1")},
                                                          {QStringLiteral("type"), QStringLiteral("screen")}}}}});
            if (method == QLatin1String("getDisplayMedia")) {
                ++captures;
                streamId = QStringLiteral("unattended-capture-%1").arg(captures);
                sink = LocalStreams::instance().createScreenCastTrack(streamId, streamId + QStringLiteral("-video"));
                co_return MethodResult::success(QVariantMap{{QStringLiteral("streamId"), streamId}});
            }
            co_return MethodResult::success(QVariant());
        });
        QObject::connect(&m_pump, &QTimer::timeout, &m_pump, [this] {
            if (!sink)
                return;
            VideoFrame frame;
            frame.width = 320;
            frame.height = 240;
            frame.stride = frame.width * 4;
            frame.timestampUs = m_clock.nsecsElapsed() / 1000;
            frame.data = QByteArray(qsizetype(frame.stride) * frame.height, char(++m_frames & 0x7f));
            sink->pushFrame(frame);
        });
        m_pump.start(33);
    }
    ~ScreenDouble() { channel()->setHandler({}); }

    std::shared_ptr<VideoFrameSink> sink;
    QString streamId;
    int captures = 0;

private:
    static MethodChannel* channel() { return MethodChannels::instance().channel(displayMediaChannelName()); }
    QTimer m_pump;
    QElapsedTimer m_clock;
    int m_frames = 0;
};

class UnattendedService : public ::testing::Test {
protected:
    ScreenDouble screen;
    dev::DevService service;
    // Manual clocks of the tests that move time; they outlive the desks.
    ManualClock hostClock{QDateTime::currentDateTimeUtc()};
    ManualClock controllerClock{QDateTime::currentDateTimeUtc()};
    std::unique_ptr<LiveDesk> host;
    std::unique_ptr<LiveDesk> controller;
    QString hostId;

    void SetUp() override { ASSERT_NE(service.start(), 0); }
    void TearDown() override
    {
        for (auto* desk : {controller.get(), host.get()})
            if (desk && (*desk)->session())
                fvtest::await((*desk)->end(QStringLiteral("controller_stopped")), kLimitMs);
    }

    // Both desks online; the host's policy read (empty) and switched on. Clocks may be manual.
    void start(Clock* hostClock = nullptr, Clock* controllerClock = nullptr, bool controllerKey = true)
    {
        host = std::make_unique<LiveDesk>(service.endpoint(),
                                          LiveDeskOptions{.name = QStringLiteral("Studio"),
                                                          .clock = hostClock,
                                                          .peerConnections = true,
                                                          .chatAndClipboard = true,
                                                          .unattended = true});
        controller = std::make_unique<LiveDesk>(service.endpoint(),
                                                LiveDeskOptions{.name = QStringLiteral("Laptop"),
                                                                .clock = controllerClock,
                                                                .peerConnections = true,
                                                                .chatAndClipboard = true});
        if (controllerKey) {
            fvtest::await((*controller)->loadDeviceIdentity());
            ASSERT_TRUE((*controller)->deviceIdentity());
        }
        fvtest::await(hosting().load());
        ASSERT_TRUE(hosting().policyLoaded());
        fvtest::await(hosting().setEnabled(true));
        ASSERT_TRUE(host->online(kLimitMs));
        ASSERT_TRUE(controller->online(kLimitMs));
        hostId = (*host)->identity().publicId();
    }
    UnattendedHosting& hosting() { return (*host)->unattendedHosting(); }

    void requestUnattended() { fvtest::await((*controller)->request(hostId, true), kLimitMs); }
    bool hostAuthorized()
    {
        const Session* s = (*host)->session();
        return s && s->hostAuthorized();
    }
    bool ended() { return !(*host)->session() && !(*controller)->session(); }
    QList<dev::RecordedRequest> permissionPosts()
    {
        QList<dev::RecordedRequest> out;
        for (const auto& r : service.requests())
            if (r.method == QLatin1String("POST") && r.path.endsWith(QLatin1String("/permissions")))
                out << r;
        return out;
    }
    int authenticatedFrames()
    {
        int n = 0;
        for (const auto& f : service.frames())
            if (f.incoming && f.frame.is_object() && f.frame.value("type", std::string()) == "session.authenticated")
                ++n;
        return n;
    }
    // The controller signs in with the password at its prompt and ends with `expect` on the host.
    void wrongPassword(const QString& expectControllerText)
    {
        requestUnattended();
        ASSERT_TRUE(waitUntil([&] { return (*controller)->passwordRequested(); }, kLimitMs));
        (*controller)->submitPassword(QStringLiteral("not it"));
        ASSERT_TRUE(waitUntil([&] { return ended(); }, kLimitMs));
        // The result and the service's end race to the controller: the text shows when the
        // result came first.
        if ((*controller)->controllerAuthMessage() != QStringLiteral("Unattended authentication failed")) {
            EXPECT_EQ((*controller)->controllerAuthMessage(), expectControllerText);
        }
    }
};

} // namespace

TEST_F(UnattendedService, ATrustedDeviceEnrolledInAnAttendedSessionSignsInWithItsKey)
{
    start();
    // Attended first: the host asks to trust the controller, both show one fingerprint.
    fvtest::await((*controller)->request(hostId), kLimitMs);
    ASSERT_TRUE(waitUntil([&] { return (*host)->session() && (*host)->session()->pending(); }, kLimitMs));
    fvtest::await((*host)->session()->consent(true));
    ASSERT_TRUE(waitUntil([&] { return (*host)->session() && (*host)->session()->hostAuth().canEnroll(); }, kLimitMs));
    SessionHostAuth& trust = (*host)->session()->hostAuth();
    // Confirmed after unattended access was switched off, nothing is stored and the controller
    // is told at once instead of waiting.
    trust.startEnroll();
    ASSERT_TRUE(waitUntil([&] { return (*controller)->session()->auth().enrollRequest().has_value(); }, kLimitMs));
    fvtest::await((*controller)->session()->auth().answerEnroll(true));
    ASSERT_TRUE(waitUntil([&] { return trust.enrollCandidate().has_value(); }, kLimitMs));
    fvtest::await(hosting().setEnabled(false));
    fvtest::await(trust.confirmEnroll({QStringLiteral("screen.view")}));
    EXPECT_FALSE(trust.enrollCandidate());
    EXPECT_FALSE(trust.enrollInProgress());
    ASSERT_TRUE(waitUntil(
        [&] {
            return (*controller)->session()->auth().enrollMessage()
                == QStringLiteral("Studio did not add this device as trusted.");
        },
        kLimitMs));
    EXPECT_TRUE(hosting().policy().grants.empty());
    fvtest::await(hosting().setEnabled(true));

    trust.startEnroll();
    ASSERT_TRUE(waitUntil([&] { return (*controller)->session()->auth().enrollRequest().has_value(); }, kLimitMs));
    const QString shown = (*controller)->session()->auth().enrollRequest()->fingerprint;
    fvtest::await((*controller)->session()->auth().answerEnroll(true));
    ASSERT_TRUE(waitUntil([&] { return trust.enrollCandidate().has_value(); }, kLimitMs));
    EXPECT_EQ(trust.enrollCandidate()->fingerprint(), shown);
    EXPECT_EQ(shown, (*controller)->deviceIdentity()->fingerprint());
    fvtest::await(trust.confirmEnroll({QStringLiteral("screen.view"), QStringLiteral("chat")}));
    ASSERT_TRUE(waitUntil(
        [&] {
            return (*controller)
                ->session()
                ->auth()
                .enrollMessage()
                .endsWith(QStringLiteral("now trusts this device for unattended access."));
        },
        kLimitMs));
    EXPECT_TRUE(trust.peerTrusted());
    fvtest::await((*controller)->end(QStringLiteral("controller_stopped")), kLimitMs);
    ASSERT_TRUE(waitUntil([&] { return ended(); }, kLimitMs));

    // Unattended by key: nothing narrowed, so no permissions request; the picture arrives.
    requestUnattended();
    ASSERT_TRUE(waitUntil([&] { return hostAuthorized() || ended(); }, kLimitMs));
    ASSERT_TRUE(hostAuthorized()) << (*host)->hostNoticeText().toStdString();
    ASSERT_TRUE(waitUntil([&] { return (*controller)->controllerAuthState() == ControllerAuthState::authenticated; },
                          kLimitMs));
    EXPECT_EQ((*host)->session()->hostPrincipal(), QStringLiteral("device:") + (*controller)->identity().deviceId());
    EXPECT_EQ((*host)->session()->capabilities(), (QStringList{QStringLiteral("screen.view"), QStringLiteral("chat")}));
    EXPECT_TRUE(permissionPosts().isEmpty());
    ASSERT_TRUE(waitUntil([&] { return authenticatedFrames() == 1; }, kLimitMs));
    EXPECT_EQ((*host)->statusText(), QStringLiteral("Unattended session — Laptop"));
    ASSERT_TRUE(waitUntil([&] { return (*controller)->renderer().hasPicture(); }, kLimitMs));
    EXPECT_EQ((*controller)->renderer().frameSize(), QSize(320, 240));
}

TEST_F(UnattendedService, APasswordSignInNarrowsBeforeItAnswersAndAnAuthenticatorAddsTheCodeStep)
{
    // A controller without a device key signs in with the password. A grant for it (of another
    // key) allows chat, so the request's answer includes chat; the password does not.
    start(nullptr, nullptr, false);
    fvtest::await(hosting().trustDevice((*controller)->identity().deviceId(), hostId, QStringLiteral("Laptop"),
                                        encodeBase64Url(QByteArray(32, 'z')),
                                        {QStringLiteral("screen.view"), QStringLiteral("chat")}));
    fvtest::await(hosting().setPassword(QStringLiteral("hunter2")));

    // The password leaves chat out: the narrowed list is posted before the result.
    requestUnattended();
    ASSERT_TRUE(waitUntil([&] { return (*controller)->passwordRequested(); }, kLimitMs));
    EXPECT_EQ((*host)->session()->capabilities(), (QStringList{QStringLiteral("screen.view"), QStringLiteral("chat")}));
    (*controller)->submitPassword(QStringLiteral("hunter2"));
    ASSERT_TRUE(
        waitUntil([&] { return (*controller)->controllerAuthState() == ControllerAuthState::authenticated; }, kLimitMs))
        << (*host)->hostNoticeText().toStdString() << " / " << (*controller)->controllerAuthMessage().toStdString();
    // The controller learnt of its success only after the service had the narrowed list.
    ASSERT_EQ(permissionPosts().size(), 1);
    EXPECT_EQ(permissionPosts()[0].body, Json({{"capabilities", {"screen.view"}}}));
    ASSERT_TRUE(waitUntil([&] { return authenticatedFrames() == 1; }, kLimitMs));
    EXPECT_TRUE(hostAuthorized());
    ASSERT_TRUE(waitUntil([&] { return (*controller)->renderer().hasPicture(); }, kLimitMs));
    fvtest::await((*controller)->end(QStringLiteral("controller_stopped")), kLimitMs);
    ASSERT_TRUE(waitUntil([&] { return ended(); }, kLimitMs));

    // The authenticator: set up with a code of its own, then every sign-in needs one.
    const QString secret = hosting().startAuthenticator();
    const QByteArray key = *base32Decode(secret);
    const qint64 now = QDateTime::currentMSecsSinceEpoch();
    EXPECT_FALSE(fvtest::await(hosting().confirmAuthenticator(Totp::code(key, Totp::stepAt(now) + 5))));
    EXPECT_FALSE(hosting().policy().totp);
    ASSERT_TRUE(fvtest::await(hosting().confirmAuthenticator(Totp::code(key, Totp::stepAt(now)))));
    EXPECT_EQ(hosting().policy().toJson()["v"], 2);
    requestUnattended();
    ASSERT_TRUE(waitUntil([&] { return (*controller)->passwordRequested(); }, kLimitMs));
    (*controller)->submitPassword(QStringLiteral("hunter2"));
    ASSERT_TRUE(waitUntil([&] { return (*controller)->codeRequested(); }, kLimitMs));
    EXPECT_EQ((*host)->statusText(), QStringLiteral("Waiting for the authenticator code from Laptop"));
    // The set-up code's step is used up; the next step's code is good.
    (*controller)->submitCode(Totp::code(key, Totp::stepAt(now) + 1));
    ASSERT_TRUE(waitUntil([&] { return hostAuthorized(); }, kLimitMs));
    ASSERT_TRUE(waitUntil([&] { return (*controller)->controllerAuthState() == ControllerAuthState::authenticated; },
                          kLimitMs));
    fvtest::await((*controller)->end(QStringLiteral("controller_stopped")), kLimitMs);
    ASSERT_TRUE(waitUntil([&] { return ended(); }, kLimitMs));

    // An answer without "totp" among its factors cannot go on.
    requestUnattended();
    ASSERT_TRUE(waitUntil([&] { return (*controller)->passwordRequested(); }, kLimitMs));
    const QString nonce = (*host)->session()->hostAuth().exchange()->nonce;
    (*controller)
        ->session()
        ->sendControl(Json{{"v", 1},
                           {"type", "auth.response"},
                           {"nonce", nonce.toStdString()},
                           {"method", "password"},
                           {"password", "hunter2"}});
    ASSERT_TRUE(waitUntil([&] { return ended(); }, kLimitMs));
    EXPECT_EQ((*host)->hostNoticeText(),
              QStringLiteral("Refused unattended access for Laptop: its Farolivent cannot send an authenticator code"));
    EXPECT_EQ((*host)->lastEndReason(), QStringLiteral("authenticator_required"));
}

TEST_F(UnattendedService, WrongPasswordsLockTheDeviceOutUntilFifteenMinutesHavePassed)
{
    start(&hostClock, &controllerClock);
    fvtest::await(hosting().setPassword(QStringLiteral("hunter2")));
    for (int left : {4, 3, 2}) {
        wrongPassword(
            QStringLiteral(
                "Wrong password. %1 attempts left before a 15-minute lockout. Failed attempts count for 5 minutes.")
                .arg(left));
        EXPECT_EQ(hosting().lockout().toJson()["failures"].begin()->size(), std::size_t(5 - left));
    }
    wrongPassword(QStringLiteral(
        "Wrong password. 1 attempt left before a 15-minute lockout. Failed attempts count for 5 minutes."));
    wrongPassword(QStringLiteral("Locked out after too many failed attempts. Try again in 15 minutes."));
    EXPECT_EQ((*host)->hostNoticeText(),
              QStringLiteral("Refused unattended access for Laptop: locked out after too many failed attempts"));
    EXPECT_EQ(hosting().lockFor((*controller)->identity().deviceId()), 900);
    // The controller's own waits end first (its clock): the host refuses at the challenge.
    controllerClock.advance(960'000);
    try {
        requestUnattended();
    } catch (const std::exception& e) {
        FAIL() << e.what();
    }
    ASSERT_TRUE(waitUntil(
        [&] {
            return (*host)->hostNoticeText() == QStringLiteral("Refused Laptop: locked out after failed passwords");
        },
        kLimitMs));
    ASSERT_TRUE(waitUntil([&] { return ended(); }, kLimitMs));
    // 900 s after the lock the password works again.
    hostClock.advance(900'000);
    controllerClock.advance(960'000);
    try {
        requestUnattended();
    } catch (const std::exception& e) {
        FAIL() << e.what();
    }
    ASSERT_TRUE(waitUntil([&] { return (*controller)->passwordRequested(); }, kLimitMs));
    (*controller)->submitPassword(QStringLiteral("hunter2"));
    ASSERT_TRUE(waitUntil([&] { return hostAuthorized(); }, kLimitMs));
}

TEST_F(UnattendedService, ThirtySecondsOfSilenceEndTheSignInOnBothSides)
{
    start(&hostClock, nullptr);
    fvtest::await(hosting().setPassword(QStringLiteral("hunter2")));
    requestUnattended();
    ASSERT_TRUE(waitUntil([&] { return (*controller)->passwordRequested(); }, kLimitMs));
    // Time moves a second at a time so that the connection's own liveness sees its traffic.
    for (int second = 0; second < 30 && (*host)->session(); ++second) {
        hostClock.advance(1000);
        waitUntil([] { return false; }, 100);
    }
    ASSERT_TRUE(waitUntil([&] { return ended(); }, kLimitMs));
    EXPECT_EQ((*host)->hostNoticeText(), QStringLiteral("Unattended request from Laptop timed out"));
    // As with every refusal, the result races the service's end to the controller.
    if ((*controller)->controllerAuthMessage() != QStringLiteral("Unattended authentication failed")) {
        EXPECT_EQ((*controller)->controllerAuthMessage(),
                  QStringLiteral("Sign-in timed out: no password reached the host within 30 seconds."));
    }
}

TEST_F(UnattendedService, TheInactivityLimitAndChatWaitForTheSignIn)
{
    // As above: a grant of another key offers chat, the password then leaves it out.
    start(nullptr, nullptr, false);
    fvtest::await(hosting().trustDevice((*controller)->identity().deviceId(), hostId, QStringLiteral("Laptop"),
                                        encodeBase64Url(QByteArray(32, 'z')),
                                        {QStringLiteral("screen.view"), QStringLiteral("chat")}));
    fvtest::await(hosting().setPassword(QStringLiteral("hunter2")));
    (*host)->setInactivityMinutes(5);
    requestUnattended();
    ASSERT_TRUE(waitUntil([&] { return (*controller)->passwordRequested(); }, kLimitMs));
    // Connected, but nobody has signed in: no limit runs, and chat is not taken.
    Session& hosted = *(*host)->session();
    EXPECT_FALSE(hosted.inactivity().tracker());
    ASSERT_TRUE(hosted.capabilities().contains(QStringLiteral("chat")));
    (*controller)
        ->session()
        ->sendControl(Json{{"v", 1}, {"type", "chat"}, {"id", "early"}, {"text", "before the sign-in"}});
    (*controller)->submitPassword(QStringLiteral("hunter2"));
    ASSERT_TRUE(waitUntil([&] { return hostAuthorized(); }, kLimitMs));
    ASSERT_TRUE(hosted.inactivity().tracker());
    EXPECT_EQ(hosted.inactivity().tracker()->minutes(), 5);
    EXPECT_TRUE(hosted.chatPart().messages().empty());
}
