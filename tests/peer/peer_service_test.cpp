// Two desks against the development service with real WebRTC over 127.0.0.1: the host's
// consent starts its capture, the controller sees the host's picture, both channels open and
// carry control messages, and the end of the session closes everything on both sides.
#include "dev_service.h"

#include "link/desk_client.h"
#include "media/local_streams.h"
#include "media/media_stream.h"
#include "media/rtc_peer_connection.h"
#include "media/video_renderer.h"
#include "platform/async.h"
#include "platform/method_channel.h"
#include "platform/preferences.h"
#include "platform/secure_store.h"
#include "support/async_test.h"

#include <QElapsedTimer>
#include <QTimer>
#include <gtest/gtest.h>

using namespace fv;

namespace {

// Generous: two peers, their encoders and ICE share two cores under the sanitizers in CI.
constexpr int kLimitMs = 90'000;

struct PromptDouble : ConsentPrompt {
    void open(DeskClient& client) override
    {
        client.controllableShare = true;
        startDetached(client.consent(true, client.currentSessionId(), ConsentChoice{}), [](std::exception_ptr) {});
    }
};

// The native side of the display capture: a screen-cast stream fed with a moving test pattern.
struct CaptureDouble {
    std::shared_ptr<VideoFrameSink> sink;
    QString streamId;
    QTimer pump;
    QElapsedTimer clock;
    int frames = 0;

    CaptureDouble()
    {
        clock.start();
        MethodChannels::instance().channel(QStringLiteral("com.farolivent/display-media"))->setHandler(
            [this](QString method, QVariant) -> QCoro::Task<MethodResult> {
                if (method != QLatin1String("getDisplayMedia"))
                    co_return MethodResult::notImplemented();
                streamId = QStringLiteral("peer-e2e-capture");
                sink = LocalStreams::instance().createScreenCastTrack(streamId, streamId + QStringLiteral("-video"));
                co_return MethodResult::success(QVariantMap{{QStringLiteral("streamId"), streamId}});
            });
        QObject::connect(&pump, &QTimer::timeout, &pump, [this] {
            if (sink)
                sink->pushFrame(pattern());
        });
        pump.start(33);
    }
    ~CaptureDouble() { MethodChannels::instance().channel(QStringLiteral("com.farolivent/display-media"))->setHandler({}); }

    VideoFrame pattern()
    {
        VideoFrame frame;
        frame.width = 320;
        frame.height = 240;
        frame.stride = frame.width * 4;
        frame.timestampUs = clock.nsecsElapsed() / 1000;
        frame.data = QByteArray(qsizetype(frame.stride) * frame.height, char(0));
        ++frames;
        for (int y = 0; y < frame.height; ++y)
            for (int x = 0; x < frame.width; ++x) {
                char* p = frame.data.data() + qsizetype(y) * frame.stride + x * 4;
                p[0] = char((x + frames) & 0xff);
                p[1] = char((y * 2) & 0xff);
                p[2] = char(128);
            }
        return frame;
    }
};

struct Desk {
    MemoryPreferences prefs;
    MemorySecureStore store;
    std::unique_ptr<DeskClient> client;
    QList<Json> received;

    Desk(const QString& endpoint, const QString& name)
    {
        DeskClientOptions options;
        options.live = true;
        options.secrets = &store;
        options.preferences = &prefs;
        options.hostName = name;
        client = std::make_unique<DeskClient>(options);
        client->endpoint = endpoint;
        client->consentPrompt = std::make_shared<PromptDouble>();
        client->controlHandlers[QStringLiteral("probe")] = [this](DeskClient&, Json message) -> QCoro::Task<void> {
            received << message;
            co_return;
        };
    }
    DeskClient* operator->() { return client.get(); }
    bool online()
    {
        startDetached(client->connect());
        return fvtest::waitUntil([this] { return client->isOnline; }, kLimitMs);
    }
    bool channelsOpen() const
    {
        return client->controlOpen() && client->filesChannel && client->filesChannel->readyState() == RtcDataChannelState::Open;
    }
};

int sessionConnectedFrom(const dev::DevService& service, const QString& deviceId)
{
    int count = 0;
    for (const auto& f : service.frames())
        if (f.incoming && f.deviceId == deviceId && f.frame.is_object() && f.frame.value("type", std::string()) == "session.connected")
            ++count;
    return count;
}

} // namespace

TEST(PeerService, SessionConnectsShowsThePictureAndCloses)
{
    CaptureDouble capture;
    dev::DevService service;
    ASSERT_NE(service.start(), 0);
    Desk host(service.endpoint(), QStringLiteral("Studio"));
    Desk controller(service.endpoint(), QStringLiteral("Laptop"));
    ASSERT_TRUE(host.online());
    ASSERT_TRUE(controller.online());

    fvtest::await(controller->request(host->publicId));
    ASSERT_TRUE(fvtest::waitUntil([&] { return host->_peer && controller->_peer; }, kLimitMs))
        << host->notice.toStdString() << " / " << controller->notice.toStdString();
    EXPECT_EQ(host->renderer->sourceId(), capture.streamId);

    ASSERT_TRUE(fvtest::waitUntil([&] { return host->peerConnected && controller->peerConnected; }, kLimitMs));
    ASSERT_TRUE(fvtest::waitUntil([&] { return host.channelsOpen() && controller.channelsOpen(); }, kLimitMs));
    EXPECT_EQ(host->controlChannel->label(), QStringLiteral("farolivent.control.v1"));
    EXPECT_EQ(host->filesChannel->label(), QStringLiteral("farolivent.files.v1"));
    ASSERT_TRUE(fvtest::waitUntil([&] { return controller->renderer->hasPicture(); }, kLimitMs));
    EXPECT_EQ(controller->renderer->frameSize(), QSize(320, 240));
    EXPECT_EQ(controller->renderer->sourceId(), capture.streamId);

    controller->sendControl(Json{{"v", 1}, {"type", "probe"}, {"from", "controller"}});
    host->sendControl(Json{{"v", 1}, {"type", "probe"}, {"from", "host"}});
    ASSERT_TRUE(fvtest::waitUntil([&] { return !host.received.isEmpty() && !controller.received.isEmpty(); }, kLimitMs));
    EXPECT_EQ(host.received.front()["from"], "controller");
    EXPECT_EQ(controller.received.front()["from"], "host");
    ASSERT_TRUE(fvtest::waitUntil([&] { return controller->_controlSeq > 0; }, kLimitMs));
    EXPECT_EQ(sessionConnectedFrom(service, host->deviceId), 1);
    EXPECT_EQ(sessionConnectedFrom(service, controller->deviceId), 1);

    const auto hostPeer = host->_peer;
    const auto controllerPeer = controller->_peer;
    const auto hostFiles = host->filesChannel;
    const auto controllerControl = controller->controlChannel;
    fvtest::await(controller->end(QStringLiteral("controller_stopped")), kLimitMs);
    ASSERT_TRUE(fvtest::waitUntil([&] { return !host->currentSession; }, kLimitMs));
    ASSERT_TRUE(fvtest::waitUntil([&] {
        return hostPeer->connectionState() == RtcPeerConnectionState::Closed
            && controllerPeer->connectionState() == RtcPeerConnectionState::Closed && !host->renderer->source();
    }, kLimitMs));
    for (Desk* desk : {&host, &controller}) {
        EXPECT_FALSE((*desk)->_peer || (*desk)->controlChannel || (*desk)->filesChannel || (*desk)->_remoteStream);
        EXPECT_FALSE((*desk)->renderer->source());
        EXPECT_FALSE((*desk)->peerConnected);
    }
    EXPECT_EQ(hostFiles->readyState(), RtcDataChannelState::Closed);
    EXPECT_EQ(controllerControl->readyState(), RtcDataChannelState::Closed);
    EXPECT_FALSE(host->captureStream);
    EXPECT_FALSE(LocalStreams::instance().stream(capture.streamId));
    EXPECT_EQ(host->endReason, QStringLiteral("controller_stopped"));
}
