// The engine's in-memory double behaves like the real pair for what the session code relies on.
#include "support/memory_rtc.h"
#include "support/async_test.h"

#include <gtest/gtest.h>

using namespace fv;

TEST(MemoryRtc, OfferAndAnswerConnectThePairWithChannelsAndVideo)
{
    MemoryRtcEngine engine;
    auto controller = engine.createPeerConnection({});
    auto host = engine.createPeerConnection({});
    auto screen = engine.createLocalVideoTrack();
    auto stream = engine.createMediaStream(QStringLiteral("screen"));
    host->addTrack(screen, {stream});
    // The controller sends no video, but its offer must ask for some so that the host's track has
    // a place in the answer.
    controller->addTransceiver(MediaKind::Video, {RtcRtpTransceiverDirection::RecvOnly, {}});
    auto control = controller->createDataChannel(QStringLiteral("farolivent.control.v1"), {});
    std::vector<std::shared_ptr<RtcDataChannel>> hostChannels;
    // Both listeners are connected before negotiation starts, since the signals may fire while the
    // descriptions are being applied.
    QObject::connect(host.get(), &RtcPeerConnection::dataChannel, host.get(),
                     [&](const auto& c) { hostChannels.push_back(c); });
    std::vector<RtcTrackEvent> tracks;
    QObject::connect(controller.get(), &RtcPeerConnection::track, controller.get(),
                     [&](const RtcTrackEvent& e) { tracks.push_back(e); });

    // The lambda's captures stay valid because await finishes the coroutine within this full
    // expression, before the temporary lambda is destroyed.
    fvtest::await([&]() -> QCoro::Task<void> {
        auto offer = co_await controller->createOffer();
        co_await controller->setLocalDescription(offer);
        co_await host->setRemoteDescription(offer);
        auto answer = co_await host->createAnswer();
        co_await host->setLocalDescription(answer);
        co_await controller->setRemoteDescription(answer);
    }());
    // The track must have been announced by the time the answer is applied, so this is checked
    // without waiting, whereas the channel may still need turns of the event loop to open.
    ASSERT_EQ(tracks.size(), 1u);
    EXPECT_EQ(tracks[0].streams.at(0)->id(), QStringLiteral("screen"));
    ASSERT_TRUE(fvtest::waitUntil(
        [&] { return hostChannels.size() == 1 && hostChannels[0]->readyState() == RtcDataChannelState::Open; }));
    EXPECT_EQ(controller->connectionState(), RtcPeerConnectionState::Connected);

    std::vector<QString> got;
    QObject::connect(hostChannels[0].get(), &RtcDataChannel::message, hostChannels[0].get(),
                     [&](const auto& m) { got.push_back(m.text()); });
    control->send(QStringLiteral("one"));
    control->send(QStringLiteral("two"));
    // One byte over the limit throws at the sender. The exact comparison of received texts below
    // shows that nothing of it arrives and that the channel still works afterwards.
    EXPECT_THROW(control->send(QByteArray(kMaxDataChannelMessageBytes + 1, 'x')), RtcError);
    // 16 pixels of 4 bytes make a stride of 64, and 8 rows make 512 bytes.
    VideoFrame frame{QByteArray(16 * 4 * 8, char(1)), 16, 8, 64, 1};
    screen->pushFrame(frame);
    auto remote = std::dynamic_pointer_cast<VideoTrack>(tracks[0].track);
    ASSERT_TRUE(fvtest::waitUntil([&] { return got.size() == 2 && remote->framesDelivered() == 1; }));
    EXPECT_EQ(got, (std::vector<QString>{QStringLiteral("one"), QStringLiteral("two")}));
    EXPECT_EQ(remote->frameSize(), QSize(16, 8));
}

TEST(MemoryRtc, ChannelPairHoldsSendsAsBufferedUntilReleased)
{
    auto channels = MemoryDataChannel::pair(QStringLiteral("farolivent.files.v1"));
    auto& a = channels.first;
    auto& b = channels.second;
    EXPECT_THROW(a->send(QStringLiteral("early")), RtcError); // not open before the event loop turns
    ASSERT_TRUE(fvtest::waitUntil([&] { return a->readyState() == RtcDataChannelState::Open; }));
    int received = 0;
    QObject::connect(b.get(), &RtcDataChannel::message, b.get(), [&](const auto&) { ++received; });
    // While sends are held, the message counts towards bufferedAmount, which lets a test imitate a
    // slow link. Releasing empties the count at once, but delivery to the other end is waited for.
    a->holdSends(true);
    a->send(QByteArray(16384, 'x'));
    EXPECT_EQ(a->bufferedAmount(), 16384u);
    a->releaseBuffered();
    EXPECT_EQ(a->bufferedAmount(), 0u);
    ASSERT_TRUE(fvtest::waitUntil([&] { return received == 1; }));
    // Closing one end must also close the other, which is waited for rather than expected at once.
    a->close();
    ASSERT_TRUE(fvtest::waitUntil([&] { return b->readyState() == RtcDataChannelState::Closed; }));
}
